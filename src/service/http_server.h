// The HTTP/1.1 listener of the service (Boost.Beast on Boost.Asio).
//
// Connections are spread over one thread per core (a lane), which reads them, runs the
// handler for their requests and writes the replies. The handler is called synchronously and
// may block: a lane whose thread has been inside a handler for a millisecond goes to a spare
// thread, so the other connections go on. At most `threads` requests are in a handler (or the
// header check) at once; a further one waits until one of them ends. Idle keep-alive
// connections hold no thread.
//
// The layer itself answers what never reaches the handler: malformed requests (400), header
// blocks over `headerLimit` (431), bodies over `bodyLimit` (413), chunk-size lines or trailers
// that do not fit the read buffer (413). A connection buffers at most about `headerLimit`
// bytes until its request's header has passed `headerCheck`; only then is a body read (and an
// "Expect: 100-continue" granted). A client that takes longer than `readTimeout` to send a
// request's header (or, separately, its body) or to take a reply is disconnected; so is an idle
// keep-alive connection after `readTimeout`.
//
// At most `maxConnections` connections are open at once. When a new one arrives at the cap,
// the connections that have waited longest for their client (idle keep-alive ones, and ones
// that have not finished sending a request) are closed to make room; only when none can be
// closed does accepting pause. The soft descriptor limit is raised to fit the cap where the
// hard limit allows; where it does not, the cap is lowered to fit (see MaxConnections()).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "service/request_context.h"
#include "service/trusted_proxies.h"

namespace tolvanor::service {

struct THTTPServerOptions {
  std::uint16_t port = 8082;  // 0 picks a free port (see Port())
  // The address to listen on ("127.0.0.1", "::1"); empty: every interface, IPv6 and IPv4.
  std::string address;
  int threads = 32;  // requests handled at once (and spare threads to keep the lanes going)
  std::size_t headerLimit = 16 * 1024;
  std::size_t bodyLimit = 64 * 1024 * 1024;
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  // How long Stop() lets connections finish the request they are in before the workers are
  // stopped (a handler already running is always waited for).
  // A handler stuck past it (for example in a database call) is left behind: Stop() returns
  // shortly after shutdownTimeout whatever the handlers do.
  std::chrono::milliseconds shutdownTimeout{std::chrono::seconds(10)};
  std::size_t maxConnections = 10000;
  // Called on a server thread once a request's header is in and before its body is read
  // (requests without a body go straight to the handler). The context holds everything but
  // the body. Returning 0 lets the request go on (its body is read, then the handler runs);
  // any other value is the status of the reply the check left in the context: it is sent with
  // "Connection: close", the body is not read, and the connection closes. An exception counts
  // as 0. Empty: every request goes on. What the check leaves in the context's
  // headerCheckNote reaches the handler of the same request, and no later one.
  RequestHandler headerCheck;
  // Peers that may name the client of a connection (trusted_proxies.h): a PROXY protocol header
  // (v1 or v2) at the start of their connection, X-Forwarded-For in their requests. The address
  // they name is the request's remoteIP (and the access log's); from any other peer neither
  // counts, and a PROXY header is refused (400, as any request that is not HTTP). Empty: none.
  TrustedProxies trustedProxies;
  // PEM files of the certificate (chain) and its private key. Both set: the port speaks TLS
  // (1.2 and 1.3, the server's cipher order, no renegotiation) and nothing else; both empty:
  // plain HTTP. One alone, or files that cannot be loaded, fail the start.
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // One line per answered request on stderr, once its reply went out (or failed to):
  //   2026-05-04T10:20:30.123Z 203.0.113.7 GET /path 200 1234 0.004
  // time (UTC), client address, method, path without the query (a login sends its password
  // there), status, reply body bytes, seconds from the request's header to the reply's end.
  // Headers are never logged; bytes outside printable ASCII in the path show as '?'.
  bool accessLog = false;
  // Count into the process's metrics: connections open, and the replies the layer gives itself
  // (400, 413, 431) as requests of no known name. The handler counts the rest.
  bool countMetrics = false;
};

class TVORADIHTTPServer {
 public:
  // Listens (on every interface unless options.address names one) and starts the workers. Throws
  // std::runtime_error with the network library's message (for example "bind: Address already
  // in use") when it cannot listen, and one naming the file when the TLS certificate or key
  // cannot be loaded.
  TVORADIHTTPServer(const THTTPServerOptions& options, RequestHandler handler);
  TVORADIHTTPServer(const TVORADIHTTPServer&) = delete;
  TVORADIHTTPServer& operator=(const TVORADIHTTPServer&) = delete;
  // Stops listening (see Stop).
  ~TVORADIHTTPServer();

  std::uint16_t Port() const;

  // The connection cap in force.
  std::size_t MaxConnections() const;
  // Requests read and waiting for a handler slot (all `threads` are inside handlers).
  std::size_t Waiting() const;

  // Reads the TLS certificate and key files again: connections accepted from then on get the
  // new pair, open ones keep theirs. Throws std::runtime_error as the start does when the files
  // cannot be loaded or do not belong together; the pair in force then stays. False (nothing
  // read) when the port does not speak TLS. Thread-safe.
  bool ReloadTls();

  // Closes the listener, closes idle connections, lets requests in progress finish (up to
  // shutdownTimeout for their replies to go out), then stops the workers. Returns within
  // shutdownTimeout and a moment: a worker still inside a handler then is left running on its
  // own (see Finished). Idempotent; must not be called from a handler.
  void Stop();
  // After Stop: true once no worker runs any more (no handler is still inside the code that
  // installed it). WaitFinished waits for that, without a limit.
  bool Finished() const;
  void WaitFinished() const;

  // Security and caching header lines the layer puts into every reply's extra headers.
  static const char* const kStandardHeaders;

  struct Impl;  // the listener's internals (http_server.cpp)

 private:
  std::shared_ptr<Impl> impl_;  // shared with the workers: one left behind by Stop keeps it
};

}  // namespace tolvanor::service
