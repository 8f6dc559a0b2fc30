// One connection of the HTTP listener: reads requests (with the layer's limits), asks the
// header check, hands each request to the handler on a worker thread, writes the reply, and
// keeps the connection for the next request while the client wants it. Everything but the
// header check and the handler runs on the connection's I/O thread; while a worker has the
// request, the I/O thread leaves the request and its reply alone.
//
// Memory held for a client is bounded before any handler runs: the read buffer holds at most
// the header limit plus a little (request line, headers, chunk-size lines and trailers all pass
// through it), and a body is only stored once the header check let it in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "service/http_server_impl.h"

namespace tolvanor::service::http_detail {

namespace beast = boost::beast;
namespace http = beast::http;

// Bytes the read buffer may hold beyond the header limit: one network read's worth, so a
// header block right at the limit still fits.
inline constexpr std::size_t kReadSlack = 8 * 1024;

// A connection's byte stream: the plain socket, or TLS over it when the server has a
// certificate. Reads and writes of the HTTP layer go through it either way.
class Stream {
 public:
  using executor_type = TcpSocket::executor_type;

  // `tls`: the server's TLS context when the connection came in; the connection keeps it for
  // its life, whatever a reload puts in its place for later connections.
  Stream(TcpSocket&& socket, std::shared_ptr<net::ssl::context> tls)
      : plain_(std::move(socket)), context_(std::move(tls)) {
    if (context_) tls_.emplace(std::move(plain_), *context_);
  }

  executor_type get_executor() { return Socket().get_executor(); }
  TcpSocket& Socket() { return tls_ ? tls_->next_layer() : plain_; }
  bool Tls() const { return tls_.has_value(); }
  beast::ssl_stream<TcpSocket>& TlsStream() { return *tls_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      plain_.async_read_some(buffers, std::forward<Handler>(handler));
    }
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_write_some(buffers, std::forward<Handler>(handler));
    } else {
      plain_.async_write_some(buffers, std::forward<Handler>(handler));
    }
  }

 private:
  TcpSocket plain_;  // moved into tls_ when there is one
  std::shared_ptr<net::ssl::context> context_;
  std::optional<beast::ssl_stream<TcpSocket>> tls_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(TcpSocket&& socket, TVORADIHTTPServer::Impl& server);
  ~Session();

  void Start(std::uint64_t id);

  Stream::executor_type Executor() { return stream_.get_executor(); }

  // Runs the header check or the handler, whichever the request is due for; touches nothing
  // but the request and its reply, so it may run while the lane runs the connection's other
  // steps (a deadline, the stop). Then, on the lane's thread: AfterWork sends the reply (or
  // reads the body the header check let in); Finish queues AfterWork there from any thread.
  void Work();
  void AfterWork();
  void Finish();

  // The sweeper's view: the connection has been waiting on its client for too long.
  bool Overdue(Clock::rep now) const {
    auto deadline = deadline_.load(std::memory_order_relaxed);
    return deadline != 0 && deadline < now;
  }
  // On the session's lane (posted to its io_context), after the sweeper found it overdue.
  void OnDeadline();

  // Since when the connection has been waiting for its client to send (the rest of) a request,
  // in steady-clock ticks; 0 while it is not (a request is being handled or answered). Such a
  // connection may be closed to make room for a new one.
  Clock::rep WaitingSince() const { return waitingSince_.load(std::memory_order_relaxed); }
  // On the session's lane: closes the connection if it is still waiting for its client.
  void CloseIfWaiting();

  // On the session's lane: a connection waiting for (or receiving) a request is closed now;
  // one whose request is being handled or answered closes after its reply.
  void BeginShutdown();

  // Only when no worker runs this session: the server is gone, drop the connection.
  bool InHandler() const { return inHandler_.load(); }
  void ForceClose() { Close(); }

 private:
  enum class State { idle, reading, handling, writing, lingering, closed };

  // Deadlines are plain numbers checked by the server's sweeper: arming a timer for every
  // read and write would cost more than the request itself.
  void ExpiresAfter(std::chrono::milliseconds limit);
  void ExpiresNever() { deadline_.store(0, std::memory_order_relaxed); }
  void Waiting(bool waiting);

  void ReadProxyHeader();
  void OnProxyBytes(error_code ec, std::size_t bytes);
  void AfterProxyHeader();
  void OnHandshake(error_code ec);
  void DoRead();
  void OnHeader(error_code ec, std::size_t);
  void ToWorker(bool headerCheck);
  void ContinueToBody();
  void OnContinueSent(error_code ec, std::size_t);
  void ReadBody();
  void OnBody(error_code ec, std::size_t);
  void OnReadError(const error_code& ec);
  void FillContext();
  void Handle();
  void Reply(int status, bool keepAlive);
  void ReplyError(unsigned status, std::string_view text);
  void Write(bool closeAfter);
  void OnWrite(error_code ec, std::size_t);
  void EndAfterReply();
  void NoteForLog(std::string_view client, std::string_view method, std::string_view target, unsigned status,
                  std::size_t bytes);
  void WriteLogLine();
  void Linger();
  void DoDrain();
  void Close();

  Stream stream_;
  TVORADIHTTPServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string replyHead_;  // status line and header block of the reply being written
  std::size_t pending_ = 0;  // bytes of it counted in metrics::PendingReplyBytes
  // The request handed to a worker, and what the worker made of it. Kept between requests,
  // so that its texts keep their room.
  RequestContext ctx_;
  bool headerCheck_ = false;  // the worker is to run the header check, not the handler
  int status_ = 0;
  unsigned version_ = 11;
  bool head_ = false;
  bool keepAlive_ = false;
  std::string remoteIP_;  // the peer, or the client its PROXY header named
  bool namesClients_ = false;  // remoteIP_ is a trusted proxy: its requests' X-Forwarded-For counts
  std::uint64_t id_ = 0;
  State state_ = State::idle;
  bool stopping_ = false;
  bool closeAfterWrite_ = false;
  bool lingerAfterWrite_ = false;
  // Where Linger drops what the client still sends; made only then, so an ordinary connection
  // does not carry it.
  std::unique_ptr<std::array<char, 4096>> drain_;
  // The access log line of the reply being written (only with options.accessLog).
  Clock::time_point started_{};
  std::string logLine_;
  std::atomic<Clock::rep> deadline_{0};  // steady-clock ticks; 0 while the server, not the client, is due
  std::atomic<Clock::rep> waitingSince_{0};
  std::atomic<bool> inHandler_{false};
};

}  // namespace tolvanor::service::http_detail
