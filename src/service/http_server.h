// The HTTP/1.1 listener of the service (Boost.Beast on Boost.Asio).
//
// One io_context is run by `threads` worker threads. Every request is read, handed to the
// handler and answered on one of them; the handler is called synchronously and may block, so
// at most `threads` requests are handled at once and further ones wait (in the socket and the
// listen queue) until a worker is free. Idle keep-alive connections hold no thread.
//
// The layer itself answers what never reaches the handler: malformed requests (400), header
// blocks over `headerLimit` (431), bodies over `bodyLimit` (413). A client that takes longer
// than `readTimeout` to send a request's header (or, separately, its body) or to take a reply
// is disconnected; so is an idle keep-alive connection after `readTimeout`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "service/request_context.h"

namespace tolvanor::service {

struct THTTPServerOptions {
  std::uint16_t port = 8082;  // 0 picks a free port (see Port())
  int threads = 32;
  std::size_t headerLimit = 16 * 1024;
  std::size_t bodyLimit = 64 * 1024 * 1024;
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  // How long Stop() lets connections finish the request they are in before the workers are
  // stopped (a handler already running is always waited for).
  std::chrono::milliseconds shutdownTimeout{std::chrono::seconds(10)};
};

class TVORADIHTTPServer {
 public:
  // Listens on every interface (IPv6 and IPv4) and starts the workers. Throws
  // std::runtime_error with the network library's message (for example "bind: Address already
  // in use") when it cannot listen.
  TVORADIHTTPServer(const THTTPServerOptions& options, RequestHandler handler);
  TVORADIHTTPServer(const TVORADIHTTPServer&) = delete;
  TVORADIHTTPServer& operator=(const TVORADIHTTPServer&) = delete;
  // Stops listening (see Stop).
  ~TVORADIHTTPServer();

  std::uint16_t Port() const;

  // Closes the listener, closes idle connections, lets requests in progress finish (up to
  // shutdownTimeout for their replies to go out), then stops and joins the workers.
  // Idempotent; must not be called from a handler.
  void Stop();

  // Security and caching header lines the layer puts into every reply's extra headers.
  static const char* const kStandardHeaders;

  struct Impl;  // the listener's internals (http_server.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvanor::service
