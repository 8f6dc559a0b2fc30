#include "service/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>  // before Asio: Boost 1.74 misses it for std::exchange under C++20
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "wire/ascii.h"
#include "wire/crlf_lines.h"

namespace tolvanor::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

const char* const TVORADIHTTPServer::kStandardHeaders =
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store";

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::chrono::milliseconds kLingerLimit{2000};

// RFC 7231 date, built by hand: the process locale (which GTK sets from the environment)
// must not turn "Mon" into "seg".
std::string_view HttpDate() {
  struct Cache {
    std::time_t second = -1;
    std::array<char, 40> text{};
    std::size_t size = 0;
  };
  thread_local Cache cache;
  std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n = std::snprintf(cache.text.data(), cache.text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                          tm.tm_min, tm.tm_sec);
    cache.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    cache.second = now;
  }
  return {cache.text.data(), cache.size};
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view Beast(std::string_view s) { return {s.data(), s.size()}; }

// Adds the handler's extra header lines. Lines that would not be one well-formed header
// (and could otherwise split the reply) and the framing headers the layer owns are dropped.
template <class Fields>
void AddHeaderLines(Fields& fields, std::string_view lines) {
  std::string_view line;
  for (wire::CrLfLines each(lines); each.Next(line);) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = wire::TrimSpacesAndTabs(line.substr(0, colon));
    std::string_view value = wire::TrimSpacesAndTabs(line.substr(colon + 1));
    if (name.empty()) continue;
    bool ok = true;
    for (char c : name) ok = ok && IsTokenChar(c);
    for (char c : value) ok = ok && c != '\r' && c != '\n' && c != '\0';
    if (!ok || wire::EqualsIgnoringCase(name, "Content-Length") || wire::EqualsIgnoringCase(name, "Transfer-Encoding")) continue;
    fields.insert(beast::string_view(name.data(), name.size()), beast::string_view(value.data(), value.size()));
  }
}

std::string PlainAddress(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

bool IsHttpParseError(const error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_target).category();
}

class Session;

}  // namespace

struct TVORADIHTTPServer::Impl {
  Impl(const THTTPServerOptions& o, RequestHandler h) : options(o), handler(std::move(h)) {}

  void Listen();
  void DoAccept();
  void Sweep();
  void OnAccept(const error_code& ec, tcp::socket socket);
  bool Register(std::uint64_t id, const std::shared_ptr<Session>& session);
  void Unregister(std::uint64_t id);
  void Stop();

  const THTTPServerOptions options;
  const RequestHandler handler;
  std::atomic<std::uint64_t> lastRequestId{0};
  std::atomic<bool> stopping{false};

  // Live connections, so that Stop() can close them. Declared before the io_context: sessions
  // still queued in it unregister themselves when it is destroyed.
  std::mutex mutex;
  std::condition_variable allClosed;
  std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::uint64_t lastSessionId = 0;

  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor{net::make_strand(ioc)};
  net::steady_timer acceptRetry{acceptor.get_executor()};
  net::steady_timer sweeper{net::make_strand(ioc)};
  std::uint16_t port = 0;
  std::vector<std::thread> workers;
  bool stopped = false;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, TVORADIHTTPServer::Impl& server) : socket_(std::move(socket)), server_(server) {
    error_code ec;
    auto endpoint = socket_.remote_endpoint(ec);
    if (!ec) remoteIP_ = PlainAddress(endpoint.address());
  }
  ~Session() {
    if (id_ != 0) server_.Unregister(id_);
  }

  void Start(std::uint64_t id) {
    id_ = id;
    if (!server_.Register(id_, shared_from_this())) {
      id_ = 0;
      return;  // the server is stopping: the socket closes with this object
    }
    net::dispatch(socket_.get_executor(), beast::bind_front_handler(&Session::DoRead, shared_from_this()));
  }

  net::any_io_executor Executor() { return socket_.get_executor(); }

  // The sweeper's view: the connection has been waiting on its client for too long.
  bool Overdue(Clock::rep now) const {
    auto deadline = deadline_.load(std::memory_order_relaxed);
    return deadline != 0 && deadline < now;
  }

  // On the session's strand, after the sweeper found it overdue.
  void OnDeadline() {
    if (Overdue(Clock::now().time_since_epoch().count())) Close();
  }

  // On the session's strand: a connection waiting for (or receiving) a request is closed now;
  // one whose request is being handled or answered closes after its reply.
  void BeginShutdown() {
    stopping_ = true;
    if (state_ != State::handling && state_ != State::writing) Close();
  }

  // Only when no worker runs: the server is gone, drop the connection.
  void ForceClose() { Close(); }

 private:
  // Deadlines are plain numbers checked by the server's sweeper: arming a timer for every
  // read and write would cost more than the request itself.
  void ExpiresAfter(std::chrono::milliseconds limit) {
    deadline_.store((Clock::now() + limit).time_since_epoch().count(), std::memory_order_relaxed);
  }
  void ExpiresNever() { deadline_.store(0, std::memory_order_relaxed); }

  enum class State { idle, reading, handling, writing, lingering, closed };

  void DoRead() {
    if (stopping_ || server_.stopping) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(server_.options.headerLimit, UINT32_MAX)));
    parser_->body_limit(server_.options.bodyLimit);
    state_ = State::reading;
    ExpiresAfter(server_.options.readTimeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(error_code ec, std::size_t) {
    if (ec) return OnReadError(ec);
    if (stopping_) return Close();
    auto& req = parser_->get();
    if (parser_->is_done()) return Handle();
    if (req.version() >= 11 && wire::EqualsIgnoringCase(View(req[http::field::expect]), "100-continue")) {
      state_ = State::writing;
      net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                       beast::bind_front_handler(&Session::OnContinueSent, shared_from_this()));
      return;
    }
    ReadBody();
  }

  void OnContinueSent(error_code ec, std::size_t) {
    if (ec || stopping_) return Close();
    ReadBody();
  }

  void ReadBody() {
    state_ = State::reading;
    ExpiresAfter(server_.options.readTimeout);
    http::async_read(socket_, buffer_, *parser_, beast::bind_front_handler(&Session::OnBody, shared_from_this()));
  }

  void OnBody(error_code ec, std::size_t) {
    if (ec) return OnReadError(ec);
    if (stopping_) return Close();
    Handle();
  }

  void OnReadError(const error_code& ec) {
    if (ec == http::error::header_limit) return ReplyError(431, "Request Header Fields Too Large");
    if (ec == http::error::body_limit) return ReplyError(413, "Payload Too Large");
    // A partial message means the client went away; parse errors on a live connection get a 400.
    if (IsHttpParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return ReplyError(400, "Bad Request");
    }
    Close();  // end of stream, timeout, reset, shutdown
  }

  void Handle() {
    state_ = State::handling;
    ExpiresNever();
    auto& req = parser_->get();
    const bool head = req.method() == http::verb::head;
    const bool keepAlive = req.keep_alive();
    const unsigned version = req.version();

    RequestContext ctx;
    ctx.url.assign(req.target().data(), req.target().size());
    ctx.method.assign(req.method_string().data(), req.method_string().size());
    for (const auto& field : req) {
      if (!ctx.headers.empty()) ctx.headers += "\r\n";
      ctx.headers.append(field.name_string().data(), field.name_string().size());
      ctx.headers += ": ";
      ctx.headers.append(field.value().data(), field.value().size());
    }
    auto contentType = req[http::field::content_type];
    ctx.contentType.assign(contentType.data(), contentType.size());
    ctx.body = std::move(req.body());
    ctx.remoteIP = remoteIP_;
    ctx.requestId = ++server_.lastRequestId;
    ctx.outHeaders = TVORADIHTTPServer::kStandardHeaders;
    parser_.reset();

    int status = 500;
    try {
      status = server_.handler(ctx);
      if (status < 200 || status > 999) {
        throw std::runtime_error("invalid reply status " + std::to_string(status));
      }
    } catch (const std::exception& e) {
      status = 500;
      ctx.outBody = e.what();
      ctx.outContentType = "text/plain; charset=utf-8";
      ctx.outHeaders = TVORADIHTTPServer::kStandardHeaders;
    } catch (...) {
      status = 500;
      ctx.outBody = "unknown error";
      ctx.outContentType = "text/plain; charset=utf-8";
      ctx.outHeaders = TVORADIHTTPServer::kStandardHeaders;
    }

    res_ = {};
    res_.version(version);
    res_.result(static_cast<unsigned>(status));
    res_.set(http::field::date, Beast(HttpDate()));
    if (!ctx.outContentType.empty()) res_.set(http::field::content_type, ctx.outContentType);
    AddHeaderLines(res_, ctx.outHeaders);
    res_.keep_alive(keepAlive && !stopping_ && !server_.stopping);
    if (status == 204 || status == 304) ctx.outBody.clear();
    res_.body() = std::move(ctx.outBody);
    res_.prepare_payload();
    if (head) res_.body().clear();  // Content-Length still tells the size a GET would get
    Write(!res_.keep_alive());
  }

  // A reply of the layer itself, after which the connection is closed.
  void ReplyError(unsigned status, std::string_view text) {
    res_ = {};
    res_.version(11);
    res_.result(status);
    res_.set(http::field::date, Beast(HttpDate()));
    res_.set(http::field::content_type, "text/plain; charset=utf-8");
    AddHeaderLines(res_, TVORADIHTTPServer::kStandardHeaders);
    res_.keep_alive(false);
    res_.body() = std::string(text);
    res_.prepare_payload();
    parser_.reset();
    lingerAfterWrite_ = true;
    Write(true);
  }

  void Write(bool closeAfter) {
    state_ = State::writing;
    closeAfterWrite_ = closeAfter;
    ExpiresAfter(server_.options.readTimeout);  // a client that never reads is dropped too
    http::async_write(socket_, res_, beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
  }

  void OnWrite(error_code ec, std::size_t) {
    res_ = {};
    if (ec) return Close();
    if (lingerAfterWrite_) return Linger();
    if (closeAfterWrite_ || stopping_) {
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      return Close();
    }
    DoRead();
  }

  // After an error reply the client may still be sending the request it started; closing
  // with unread data would reset the connection and could destroy the reply before the
  // client reads it. So stop sending, drain for a short while, then close.
  void Linger() {
    state_ = State::lingering;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    ExpiresAfter(std::min(server_.options.readTimeout, kLingerLimit));
    DoDrain();
  }

  void DoDrain() {
    socket_.async_read_some(net::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec || self->stopping_) return self->Close();
      self->DoDrain();
    });
  }

  void Close() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    ExpiresNever();
    error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  TVORADIHTTPServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::string remoteIP_;
  std::uint64_t id_ = 0;
  State state_ = State::idle;
  bool stopping_ = false;
  bool closeAfterWrite_ = false;
  bool lingerAfterWrite_ = false;
  std::array<char, 4096> drain_{};
  std::atomic<Clock::rep> deadline_{0};  // steady-clock ticks; 0 while the server, not the client, is due
};

}  // namespace

void TVORADIHTTPServer::Impl::Listen() {
  auto fail = [](std::string_view what, const error_code& ec) {
    throw std::runtime_error(std::string(what) + ": " + ec.message());
  };
  error_code ec;
  tcp::endpoint endpoint(net::ip::address_v6::any(), options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) {  // a kernel without IPv6: listen on IPv4 only
    endpoint = tcp::endpoint(net::ip::address_v4::any(), options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) fail("open", ec);
  } else {
    acceptor.set_option(net::ip::v6_only(false), ec);  // dual stack: IPv4 clients too
  }
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) fail("bind", ec);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) fail("listen", ec);
  port = acceptor.local_endpoint().port();
}

void TVORADIHTTPServer::Impl::DoAccept() {
  acceptor.async_accept(net::make_strand(ioc), [this](const error_code& ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void TVORADIHTTPServer::Impl::OnAccept(const error_code& ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor.is_open() || stopping) return;
  if (ec) {
    // Out of descriptors or memory: try again shortly instead of spinning.
    acceptRetry.expires_after(std::chrono::milliseconds(100));
    acceptRetry.async_wait([this](const error_code& e) {
      if (!e) DoAccept();
    });
    return;
  }
  std::uint64_t id;
  {
    std::lock_guard lock(mutex);
    id = ++lastSessionId;
  }
  std::make_shared<Session>(std::move(socket), *this)->Start(id);
  DoAccept();
}

// Closes connections whose client has kept them waiting past their deadline. Runs a few
// times per read timeout, never less often than every quarter second.
void TVORADIHTTPServer::Impl::Sweep() {
  auto tick = std::clamp(options.readTimeout / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  sweeper.expires_after(tick);
  sweeper.async_wait([this](const error_code& ec) {
    if (ec || stopping) return;
    const auto now = Clock::now().time_since_epoch().count();
    std::vector<std::shared_ptr<Session>> overdue;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, weak] : sessions) {
        auto s = weak.lock();
        if (s && s->Overdue(now)) overdue.push_back(std::move(s));
      }
    }
    for (auto& s : overdue) net::post(s->Executor(), [s] { s->OnDeadline(); });
    overdue.clear();
    Sweep();
  });
}

bool TVORADIHTTPServer::Impl::Register(std::uint64_t id, const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  sessions.emplace(id, session);
  return true;
}

void TVORADIHTTPServer::Impl::Unregister(std::uint64_t id) {
  std::lock_guard lock(mutex);
  sessions.erase(id);
  if (sessions.empty()) allClosed.notify_all();
}

void TVORADIHTTPServer::Impl::Stop() {
  if (stopped) return;
  stopped = true;
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mutex);
    stopping = true;
    for (auto& [id, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  net::post(acceptor.get_executor(), [this] {
    error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
  });
  net::post(sweeper.get_executor(), [this] { sweeper.cancel(); });
  for (auto& s : live) net::post(s->Executor(), [s] { s->BeginShutdown(); });
  live.clear();
  {
    std::unique_lock lock(mutex);
    allClosed.wait_for(lock, options.shutdownTimeout, [this] { return sessions.empty(); });
  }
  work.reset();
  ioc.stop();
  for (auto& t : workers) t.join();
  workers.clear();
  // No worker runs any more: whatever is left can be closed from here.
  error_code ignored;
  acceptor.close(ignored);
  {
    std::lock_guard lock(mutex);
    for (auto& [id, weak] : sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) s->ForceClose();
  live.clear();  // outside the lock: a session that goes away here unregisters itself
}

TVORADIHTTPServer::TVORADIHTTPServer(const THTTPServerOptions& options, RequestHandler handler)
    : impl_(std::make_unique<Impl>(options, std::move(handler))) {
  if (options.threads < 1) throw std::runtime_error("the server needs at least one worker thread");
  if (!impl_->handler) throw std::runtime_error("no request handler");
  impl_->Listen();
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->DoAccept();
  impl_->Sweep();
  Impl* impl = impl_.get();
  try {
    for (int i = 0; i < options.threads; ++i) {
      impl_->workers.emplace_back([impl] {
        for (;;) {
          try {
            impl->ioc.run();
            return;
          } catch (...) {
            // Handlers catch what they raise; keep the worker alive whatever slipped through.
          }
        }
      });
    }
  } catch (...) {
    impl_->Stop();
    throw;
  }
}

TVORADIHTTPServer::~TVORADIHTTPServer() { impl_->Stop(); }

std::uint16_t TVORADIHTTPServer::Port() const { return impl_->port; }

void TVORADIHTTPServer::Stop() { impl_->Stop(); }

}  // namespace tolvanor::service
