#include "service/admin_server.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "metrics/exposition.h"
#include "metrics/process.h"
#include "service/http_server.h"
#include "service/status_page.h"

namespace tolvanor::service {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

int Text(RequestContext& context, int status, std::string_view line) {
  context.outBody.assign(line);
  context.outBody += '\n';
  context.outContentType = kPlainText;
  return status;
}

// Small on purpose: the admin port answers a handful of callers on this machine.
THTTPServerOptions ListenerOptions(const TAdminOptions& admin) {
  THTTPServerOptions options;
  options.address = admin.address;
  options.port = admin.port;
  options.threads = 2;
  options.headerLimit = 4096;
  options.bodyLimit = 0;
  options.readTimeout = std::chrono::seconds(5);
  options.shutdownTimeout = std::chrono::seconds(1);
  options.maxConnections = 16;
  return options;
}

}  // namespace

int AnswerAdminRequest(RequestContext& context, const TReadinessCheck& ready, const TMoreMetrics& more,
                       const std::function<std::string()>& page) {
  const std::string_view url = context.url;
  const std::string_view path = url.substr(0, url.find('?'));
  const bool status = page && (path == "/" || path == "/status");
  if (path != "/live" && path != "/ready" && path != "/metrics" && !status) return Text(context, 404, "not found");
  if (context.method != "GET" && context.method != "HEAD") {
    context.outHeaders += "\r\nAllow: GET, HEAD";
    return Text(context, 405, "method not allowed");
  }
  if (path == "/live") return Text(context, 200, "ok");
  if (path == "/ready") {
    std::string reason = ready ? ready() : std::string();
    if (reason.empty()) return Text(context, 200, "ok");
    for (char& c : reason) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    return Text(context, 503, reason);
  }
  if (status) {
    context.outBody = page();
    context.outContentType = "text/html; charset=utf-8";
    // Nothing but the page itself: no script, no request to anywhere.
    context.outHeaders += "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'";
    return 200;
  }
  context.outBody = metrics::Exposition();
  if (more) context.outBody += more();
  context.outContentType = metrics::kExpositionContentType;
  return 200;
}

TAdminServer::TAdminServer(const TAdminOptions& options, TReadinessCheck ready, TMoreMetrics more,
                           TStatusSource status)
    : ready_(std::move(ready)),
      more_(std::move(more)),
      status_(std::move(status)),
      history_(options.historyPoints),
      historyStep_(options.historyStep) {
  history_.Record(std::chrono::system_clock::now());  // where counting starts
  sampler_ = std::thread([this] { TakePoints(); });
  try {
    server_ = std::make_unique<TVORADIHTTPServer>(ListenerOptions(options), [this](RequestContext& context) {
      return AnswerAdminRequest(
          context, [this] { return Readiness(); }, more_, [this] { return StatusPage(); });
    });
  } catch (...) {
    {
      std::lock_guard lock(samplerMutex_);
      stopping_ = true;
    }
    samplerWake_.notify_all();
    sampler_.join();
    throw;
  }
}

// A worker still in a readiness check uses this object: wait for it (the check's database
// timeouts bound the wait).
TAdminServer::~TAdminServer() {
  server_->Stop();
  server_->WaitFinished();
  {
    std::lock_guard lock(samplerMutex_);
    stopping_ = true;
  }
  samplerWake_.notify_all();
  sampler_.join();
}

std::uint16_t TAdminServer::Port() const { return server_->Port(); }

// Points on a fixed beat: a late wake-up does not shift the ones after it.
void TAdminServer::TakePoints() {
  auto next = std::chrono::steady_clock::now() + historyStep_;
  std::unique_lock lock(samplerMutex_);
  while (!samplerWake_.wait_until(lock, next, [this] { return stopping_; })) {
    history_.Record(std::chrono::system_clock::now());
    next += historyStep_;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + historyStep_;  // the machine slept: start the beat anew
  }
}

std::string TAdminServer::Readiness() {
  std::unique_lock checking(checking_, std::try_to_lock);
  if (!checking) {
    std::lock_guard lock(lastMutex_);
    return last_;
  }
  std::string reason = ready_ ? ready_() : std::string();
  std::lock_guard lock(lastMutex_);
  last_ = reason;
  return reason;
}

std::string TAdminServer::StatusPage() {
  TStatusFigures figures;
  const auto now = std::chrono::system_clock::now();
  figures.nowUnixMillis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const double start = metrics::ReadProcessFigures().startTimeSeconds;
  figures.uptimeSeconds = start > 0 ? static_cast<double>(figures.nowUnixMillis) / 1000.0 - start : 0;
  figures.version = metrics::Version();
  figures.readiness = Readiness();
  if (status_.databaseVersion) figures.databaseVersion = status_.databaseVersion();
  figures.tls = status_.tls;
  figures.refreshSeconds = static_cast<int>(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(historyStep_).count()));
  figures.settings = status_.settings;
  return RenderStatusPage(history_.Points(now, true), figures);
}

}  // namespace tolvanor::service
