#include "service/http_session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>
#include <ctime>
#include <cstdio>
#include <unistd.h>
#include <stdexcept>
#include <string>

#include "metrics/metrics.h"
#include "wire/ascii.h"
#include "wire/crlf_lines.h"
#include "wire/log_line.h"

namespace tolvanor::service::http_detail {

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

constexpr std::array<bool, 256> MakeTokenChars() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  }
  return table;
}
constexpr auto kTokenChars = MakeTokenChars();

bool IsTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

struct ReplyField {
  std::string_view name;
  std::string_view value;
};

// The fields of a reply in the order they go out. A field whose name (ignoring case) is already
// there goes right after the last field of that name; any other goes last.
class ReplyFields {
 public:
  explicit ReplyFields(std::vector<ReplyField>& storage) : fields_(storage) { fields_.clear(); }

  void Add(std::string_view name, std::string_view value) {
    for (std::size_t i = fields_.size(); i-- > 0;) {
      if (wire::EqualsIgnoringCase(fields_[i].name, name)) {
        fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(i) + 1, {name, value});
        return;
      }
    }
    fields_.push_back({name, value});
  }

  // Removes every field of the name; the value of the first one, or nothing.
  std::optional<std::string_view> Take(std::string_view name) {
    std::optional<std::string_view> first;
    std::erase_if(fields_, [&](const ReplyField& f) {
      if (!wire::EqualsIgnoringCase(f.name, name)) return false;
      if (!first) first = f.value;
      return true;
    });
    return first;
  }

  const std::vector<ReplyField>& All() const { return fields_; }

 private:
  std::vector<ReplyField>& fields_;
};

// Adds the handler's extra header lines. Lines that would not be one well-formed header
// (and could otherwise split the reply) and the framing headers the layer owns are dropped.
void AddHeaderLines(ReplyFields& fields, std::string_view lines) {
  std::string_view line;
  for (wire::CrLfLines each(lines); each.Next(line);) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = wire::TrimSpacesAndTabs(line.substr(0, colon));
    std::string_view value = wire::TrimSpacesAndTabs(line.substr(colon + 1));
    if (name.empty()) continue;
    bool ok = true;
    for (char c : name) ok &= IsTokenChar(c);
    for (char c : value) ok &= (c != '\r') & (c != '\n') & (c != '\0');
    if (!ok || wire::EqualsIgnoringCase(name, "Content-Length") || wire::EqualsIgnoringCase(name, "Transfer-Encoding")) continue;
    fields.Add(name, value);
  }
}

// The Connection value a reply carries: the handler's own value (first of its lines) with the
// "close" and "keep-alive" tokens made to match the connection's fate, or the token the HTTP
// version needs; empty for none.
std::string ConnectionValue(std::optional<std::string_view> handlerValue, unsigned version, bool keepAlive) {
  if (!handlerValue) {
    if (version < 11) return keepAlive ? "keep-alive" : "";
    return keepAlive ? "" : "close";
  }
  // Rare: the token list is edited by the HTTP library's own rules.
  http::response<http::empty_body> edited;
  edited.version(version);
  edited.set(http::field::connection, beast::string_view(handlerValue->data(), handlerValue->size()));
  edited.keep_alive(keepAlive);
  auto it = edited.find(http::field::connection);
  return it == edited.end() ? std::string() : std::string(View(it->value()));
}

// The header lines of a reply between Date and Content-Length, rendered: the fields a reply's
// head is put together from, less the first (Date) and the last (Content-Length).
void RenderMiddleFields(std::string& middle, unsigned version, std::string_view contentType,
                        std::string_view handlerLines, bool keepAlive) {
  thread_local std::vector<ReplyField> storage;
  ReplyFields fields(storage);
  fields.Add("Date", "");
  if (!contentType.empty()) fields.Add("Content-Type", wire::TrimSpacesAndTabs(contentType));
  AddHeaderLines(fields, handlerLines);
  const std::string connection = ConnectionValue(fields.Take("Connection"), version, keepAlive);
  if (!connection.empty()) fields.Add("Connection", connection);
  // Date is first (a handler's Date lines go right after it); Content-Length, which handlers
  // cannot set, comes last.
  middle.clear();
  for (std::size_t i = 1; i < fields.All().size(); ++i) {
    const ReplyField& f = fields.All()[i];
    middle.append(f.name).append(": ").append(f.value).append("\r\n");
  }
}

// The status line and header block of a reply into `head`: Date, Content-Type (when there is
// one), the handler's lines, Connection (when needed) and Content-Length. Replies on a thread
// nearly always carry the same lines as the one before; what lies between Date and
// Content-Length is kept for the next reply with the same inputs.
void WriteReplyHead(std::string& head, unsigned version, unsigned status, std::string_view contentType,
                    std::string_view handlerLines, bool keepAlive, std::size_t contentLength) {
  struct Kept {
    bool valid = false;
    unsigned version = 0;
    bool keepAlive = false;
    std::string contentType;
    std::string handlerLines;
    std::string middle;
  };
  constexpr std::size_t kKeptMax = 1024;
  thread_local Kept kept;
  if (!kept.valid || kept.version != version || kept.keepAlive != keepAlive || kept.contentType != contentType ||
      kept.handlerLines != handlerLines) {
    RenderMiddleFields(kept.middle, version, contentType, handlerLines, keepAlive);
    const bool keep = contentType.size() + handlerLines.size() <= kKeptMax;
    kept.valid = keep;
    kept.version = version;
    kept.keepAlive = keepAlive;
    kept.contentType.assign(keep ? contentType : std::string_view());
    kept.handlerLines.assign(keep ? handlerLines : std::string_view());
  }
  const std::string_view date = HttpDate();
  char lengthText[24];
  const auto lengthEnd = std::to_chars(std::begin(lengthText), std::end(lengthText), contentLength).ptr;
  const std::string_view length(lengthText, static_cast<std::size_t>(lengthEnd - lengthText));

  const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  const char statusLine[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                             static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + status / 100),
                             static_cast<char>('0' + status / 10 % 10), static_cast<char>('0' + status % 10), ' '};
  constexpr std::string_view kDate = "Date: ";
  constexpr std::string_view kLength = "Content-Length: ";
  // Sized once, then copied piece by piece.
  head.resize(sizeof statusLine + reason.size() + 2 + kDate.size() + date.size() + 2 + kept.middle.size() +
              kLength.size() + length.size() + 4);
  char* out = head.data();
  auto put = [&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  };
  put(std::string_view(statusLine, sizeof statusLine));
  put(std::string_view(reason.data(), reason.size()));
  put("\r\n");
  put(kDate);
  put(date);
  put("\r\n");
  put(kept.middle);
  put(kLength);
  put(length);
  put("\r\n\r\n");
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

}  // namespace

Session::Session(TcpSocket&& socket, TVORADIHTTPServer::Impl& server)
    : stream_(std::move(socket), server.CurrentTls()),
      server_(server),
      buffer_(server.options.headerLimit + kReadSlack) {
  error_code ec;
  auto endpoint = stream_.Socket().remote_endpoint(ec);
  if (!ec) remoteIP_ = PlainAddress(endpoint.address());
}

Session::~Session() {
  metrics::PendingReplyBytes().Add(-static_cast<std::int64_t>(pending_));
  if (id_ != 0) server_.Unregister(id_);
}

void Session::Start(std::uint64_t id) {
  id_ = id;
  if (!server_.Register(id_, shared_from_this())) {
    id_ = 0;
    return;  // the server is stopping: the socket closes with this object
  }
  if (server_.options.trustedProxies.Contains(remoteIP_)) {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // The header counts as the client's time to send a request.
      self->state_ = State::reading;
      self->Waiting(true);
      self->ExpiresAfter(self->server_.options.readTimeout);
      self->ReadProxyHeader();
    });
    return;
  }
  AfterProxyHeader();
}

// A trusted proxy's connection may start with a PROXY header (below TLS, when there is one).
void Session::ReadProxyHeader() {
  stream_.Socket().async_read_some(buffer_.prepare(kProxyHeaderMax),
                                   beast::bind_front_handler(&Session::OnProxyBytes, shared_from_this()));
}

void Session::OnProxyBytes(error_code ec, std::size_t bytes) {
  if (ec || stopping_) return Close();
  buffer_.commit(bytes);
  const auto data = buffer_.data();
  const ProxyHeader header =
      ParseProxyHeader(std::string_view(static_cast<const char*>(data.data()), data.size()));
  switch (header.kind) {
    case ProxyHeader::Kind::incomplete:
      return ReadProxyHeader();
    case ProxyHeader::Kind::malformed:
      return Close();
    case ProxyHeader::Kind::proxy:
      buffer_.consume(header.length);
      if (header.client) remoteIP_ = *header.client;
      break;
    case ProxyHeader::Kind::none:
      break;
  }
  namesClients_ = server_.options.trustedProxies.Contains(remoteIP_);
  if (!stream_.Tls()) return DoRead();
  // What came after the header is the start of the TLS handshake.
  stream_.TlsStream().async_handshake(net::ssl::stream_base::server, buffer_.data(),
                                      [self = shared_from_this()](error_code e, std::size_t used) {
                                        self->buffer_.consume(used);
                                        // Bytes past the client's first flight were sent before
                                        // the server answered: not a TLS client.
                                        if (self->buffer_.size() != 0) return self->Close();
                                        self->OnHandshake(e);
                                      });
}

void Session::AfterProxyHeader() {
  if (!stream_.Tls()) {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::DoRead, shared_from_this()));
    return;
  }
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    // The handshake counts as the client's time to send a request.
    self->state_ = State::reading;
    self->Waiting(true);
    self->ExpiresAfter(self->server_.options.readTimeout);
    self->stream_.TlsStream().async_handshake(net::ssl::stream_base::server,
                                              beast::bind_front_handler(&Session::OnHandshake, self));
  });
}

void Session::OnHandshake(error_code ec) {
  if (ec || stopping_) return Close();  // not TLS (plain HTTP, say), or the client went away
  DoRead();
}

void Session::OnDeadline() {
  if (Overdue(Clock::now().time_since_epoch().count())) Close();
}

void Session::CloseIfWaiting() {
  if (WaitingSince() != 0 && (state_ == State::idle || state_ == State::reading)) Close();
}

void Session::BeginShutdown() {
  stopping_ = true;
  if (state_ != State::handling && state_ != State::writing) Close();
}

void Session::ExpiresAfter(std::chrono::milliseconds limit) {
  deadline_.store((Clock::now() + limit).time_since_epoch().count(), std::memory_order_relaxed);
}

void Session::Waiting(bool waiting) {
  waitingSince_.store(waiting ? std::max<Clock::rep>(1, Clock::now().time_since_epoch().count()) : 0,
                      std::memory_order_relaxed);
}

void Session::DoRead() {
  if (stopping_ || server_.stopping) return Close();
  parser_.emplace();
  ctx_.headerCheckNote.clear();  // a new request: nothing of the last one's header check
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(server_.options.headerLimit, UINT32_MAX)));
  parser_->body_limit(server_.options.bodyLimit);
  state_ = State::reading;
  Waiting(true);
  ExpiresAfter(server_.options.readTimeout);
  http::async_read_header(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
}

void Session::OnHeader(error_code ec, std::size_t) {
  if (server_.options.accessLog) started_ = Clock::now();
  if (ec) return OnReadError(ec);
  if (stopping_) return Close();
  if (parser_->is_done()) return Handle();
  // A body is coming: it is only read (and a 100 Continue only granted) once the header
  // check lets the request in.
  if (server_.options.headerCheck) return ToWorker(true);
  ContinueToBody();
}

void Session::ContinueToBody() {
  auto& req = parser_->get();
  if (req.version() >= 11 && wire::EqualsIgnoringCase(View(req[http::field::expect]), "100-continue")) {
    state_ = State::writing;
    Waiting(false);
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     beast::bind_front_handler(&Session::OnContinueSent, shared_from_this()));
    return;
  }
  ReadBody();
}

// Hands the request on: its header to the header check (the body not read yet), or the whole
// request to the handler.
void Session::ToWorker(bool headerCheck) {
  state_ = State::handling;
  Waiting(false);
  ExpiresNever();
  auto& req = parser_->get();
  version_ = req.version();
  head_ = req.method() == http::verb::head;
  keepAlive_ = req.keep_alive();
  headerCheck_ = headerCheck;
  FillContext();
  if (!headerCheck) {
    ctx_.body = std::move(req.body());
    parser_.reset();
  }
  server_.Dispatch(shared_from_this());
}

void Session::Work() {
  inHandler_ = true;
  if (headerCheck_) {
    // A check that fails counts as passed: the handler will meet the same problem and answer it.
    try {
      status_ = server_.options.headerCheck(ctx_);
    } catch (...) {
      status_ = 0;
    }
    if (status_ != 0 && (status_ < 200 || status_ > 999)) status_ = 500;
  } else {
    try {
      status_ = server_.handler(ctx_);
      if (status_ < 200 || status_ > 999) {
        throw std::runtime_error("invalid reply status " + std::to_string(status_));
      }
    } catch (const std::exception& e) {
      status_ = 500;
      ctx_.outBody = e.what();
      ctx_.outContentType = "text/plain; charset=utf-8";
      ctx_.outHeaders = TVORADIHTTPServer::kStandardHeaders;
    } catch (...) {
      status_ = 500;
      ctx_.outBody = "unknown error";
      ctx_.outContentType = "text/plain; charset=utf-8";
      ctx_.outHeaders = TVORADIHTTPServer::kStandardHeaders;
    }
  }
  inHandler_ = false;
}

void Session::Finish() {
  net::post(Executor(), [self = shared_from_this()] { self->AfterWork(); });
}

void Session::AfterWork() {
  if (!headerCheck_) return Reply(status_, keepAlive_);
  if (status_ == 0) {  // let in: read the body
    if (stopping_) return Close();
    return ContinueToBody();
  }
  // Refused: the reply goes out and the connection closes without the body being read.
  parser_.reset();
  lingerAfterWrite_ = true;
  Reply(status_, false);
}

void Session::OnContinueSent(error_code ec, std::size_t) {
  if (ec || stopping_) return Close();
  ReadBody();
}

void Session::ReadBody() {
  state_ = State::reading;
  Waiting(true);
  ExpiresAfter(server_.options.readTimeout);
  http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnBody, shared_from_this()));
}

void Session::OnBody(error_code ec, std::size_t) {
  if (ec) return OnReadError(ec);
  if (stopping_) return Close();
  Handle();
}

void Session::OnReadError(const error_code& ec) {
  if (ec == http::error::header_limit) return ReplyError(431, "Request Header Fields Too Large");
  if (ec == http::error::body_limit) return ReplyError(413, "Payload Too Large");
  if (ec == http::error::buffer_overflow) {
    // A chunk-size line or a trailer that does not fit the read buffer.
    if (parser_ && parser_->is_header_done()) return ReplyError(413, "Payload Too Large");
    return ReplyError(431, "Request Header Fields Too Large");
  }
  // A partial message means the client went away; parse errors on a live connection get a 400.
  if (IsHttpParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return ReplyError(400, "Bad Request");
  }
  Close();  // end of stream, timeout, reset, shutdown
}

void Session::FillContext() {
  auto& req = parser_->get();
  RequestContext& ctx = ctx_;
  ctx.url.assign(req.target().data(), req.target().size());
  ctx.method.assign(req.method_string().data(), req.method_string().size());
  ctx.headers.clear();
  for (const auto& field : req) {
    if (!ctx.headers.empty()) ctx.headers += "\r\n";
    ctx.headers.append(field.name_string().data(), field.name_string().size());
    ctx.headers += ": ";
    ctx.headers.append(field.value().data(), field.value().size());
  }
  ctx.body.clear();
  if (auto length = parser_->content_length()) {
    ctx.bodyLength = *length;
  } else if (parser_->chunked()) {
    ctx.bodyLength.reset();
  } else {
    ctx.bodyLength = 0;
  }
  auto contentType = req[http::field::content_type];
  ctx.contentType.assign(contentType.data(), contentType.size());
  if (namesClients_) {
    ctx.remoteIP = ForwardedClient(remoteIP_, ctx.headers, server_.options.trustedProxies);
  } else {
    ctx.remoteIP = remoteIP_;
  }
  ctx.requestId = ++server_.lastRequestId;
  ctx.outBody.clear();
  ctx.outContentType.clear();
  ctx.outHeaders = TVORADIHTTPServer::kStandardHeaders;
}

void Session::Handle() { ToWorker(false); }

void Session::Reply(int status, bool keepAlive) {
  RequestContext& ctx = ctx_;
  keepAlive = keepAlive && !stopping_ && !server_.stopping;
  if (status == 204 || status == 304) ctx.outBody.clear();
  WriteReplyHead(replyHead_, version_, static_cast<unsigned>(status), ctx.outContentType, ctx.outHeaders, keepAlive,
                 ctx.outBody.size());
  if (head_) ctx.outBody.clear();  // Content-Length still tells the size a GET would get
  if (server_.options.accessLog) {
    NoteForLog(ctx.remoteIP, ctx.method, ctx.url, static_cast<unsigned>(status), ctx.outBody.size());
  }
  // A large request body is not kept for the next request.
  if (ctx.body.capacity() > kReadSlack) std::string().swap(ctx.body);
  Write(!keepAlive);
}

// A reply of the layer itself, after which the connection is closed.
void Session::ReplyError(unsigned status, std::string_view text) {
  ctx_.outBody.assign(text);
  WriteReplyHead(replyHead_, 11, status, "text/plain; charset=utf-8", TVORADIHTTPServer::kStandardHeaders, false,
                 ctx_.outBody.size());
  if (server_.options.countMetrics) metrics::CountRequest(metrics::kUnknownEvent, static_cast<int>(status));
  if (server_.options.accessLog) {
    const bool known = parser_ && parser_->is_header_done();
    NoteForLog(remoteIP_, known ? View(parser_->get().method_string()) : "-", known ? View(parser_->get().target()) : "-", status,
               ctx_.outBody.size());
  }
  parser_.reset();
  lingerAfterWrite_ = true;
  Write(true);
}

// Sends the reply head and ctx_.outBody.
void Session::Write(bool closeAfter) {
  state_ = State::writing;
  Waiting(false);
  closeAfterWrite_ = closeAfter;
  ExpiresAfter(server_.options.readTimeout);  // a client that never reads is dropped too
  const std::array<net::const_buffer, 2> reply{net::buffer(replyHead_), net::buffer(ctx_.outBody)};
  pending_ = replyHead_.size() + ctx_.outBody.size();
  metrics::PendingReplyBytes().Add(static_cast<std::int64_t>(pending_));
  net::async_write(stream_, reply, beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
}

void Session::OnWrite(error_code ec, std::size_t) {
  metrics::PendingReplyBytes().Add(-static_cast<std::int64_t>(std::exchange(pending_, 0)));
  // A large reply is not kept for the next request either.
  if (ctx_.outBody.capacity() > kReadSlack) std::string().swap(ctx_.outBody);
  if (!logLine_.empty()) WriteLogLine();
  if (ec) return Close();
  if (lingerAfterWrite_) return Linger();
  if (closeAfterWrite_ || stopping_) return EndAfterReply();
  DoRead();
}

// The reply was the last one: a TLS connection says so (close_notify, waiting a short while for
// the client's), a plain one stops sending; then the connection closes.
void Session::EndAfterReply() {
  if (!stream_.Tls()) {
    error_code ignored;
    stream_.Socket().shutdown(TcpSocket::shutdown_send, ignored);
    return Close();
  }
  state_ = State::lingering;
  ExpiresAfter(std::min(server_.options.readTimeout, kLingerLimit));
  stream_.TlsStream().async_shutdown([self = shared_from_this()](error_code) { self->Close(); });
}

// Everything of the line but its duration, which is known once the reply is out.
void Session::NoteForLog(std::string_view client, std::string_view method, std::string_view target, unsigned status,
                         std::size_t bytes) {
  constexpr std::size_t kPathMax = 512;
  const std::string time = wire::UtcLogTime(std::chrono::system_clock::now());
  const std::string_view path = target.substr(0, std::min(target.find('?'), kPathMax));
  logLine_.clear();
  logLine_.append(time).append(" ").append(client.empty() ? "-" : client).append(" ");
  auto printable = [this](std::string_view text) {
    for (char c : text) logLine_ += c > ' ' && c < 0x7f ? c : '?';
  };
  printable(method);
  logLine_ += ' ';
  printable(path);
  logLine_ += ' ' + std::to_string(status) + ' ' + std::to_string(bytes) + ' ';
  if (started_ == Clock::time_point{}) started_ = Clock::now();
}

void Session::WriteLogLine() {
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f\n", seconds);
  logLine_ += duration;
  wire::WriteLogLine(STDERR_FILENO, logLine_);
  logLine_.clear();
  started_ = {};
}

// After a reply that ends the connection early the client may still be sending the request
// it started; closing with unread data would reset the connection and could destroy the reply
// before the client reads it. So stop sending, drain (and drop) for a short while, then close.
void Session::Linger() {
  state_ = State::lingering;
  error_code ignored;
  stream_.Socket().shutdown(TcpSocket::shutdown_send, ignored);
  ExpiresAfter(std::min(server_.options.readTimeout, kLingerLimit));
  DoDrain();
}

void Session::DoDrain() {
  // Below TLS when there is one: what is dropped need not be decrypted.
  if (!drain_) drain_ = std::make_unique<std::array<char, 4096>>();
  stream_.Socket().async_read_some(net::buffer(*drain_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec || self->stopping_) return self->Close();
    self->DoDrain();
  });
}

void Session::Close() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  Waiting(false);
  ExpiresNever();
  error_code ignored;
  stream_.Socket().close(ignored);
}

}  // namespace tolvanor::service::http_detail
