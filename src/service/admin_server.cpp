#include "service/admin_server.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "metrics/exposition.h"
#include "service/http_server.h"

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

int AnswerAdminRequest(RequestContext& context, const TReadinessCheck& ready, const TMoreMetrics& more) {
  const std::string_view url = context.url;
  const std::string_view path = url.substr(0, url.find('?'));
  if (path != "/live" && path != "/ready" && path != "/metrics") return Text(context, 404, "not found");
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
  context.outBody = metrics::Exposition();
  if (more) context.outBody += more();
  context.outContentType = metrics::kExpositionContentType;
  return 200;
}

TAdminServer::TAdminServer(const TAdminOptions& options, TReadinessCheck ready, TMoreMetrics more)
    : ready_(std::move(ready)), more_(std::move(more)) {
  server_ = std::make_unique<TVORADIHTTPServer>(ListenerOptions(options), [this](RequestContext& context) {
    return AnswerAdminRequest(context, [this] { return Readiness(); }, more_);
  });
}

// A worker still in a readiness check uses this object: wait for it (the check's database
// timeouts bound the wait).
TAdminServer::~TAdminServer() {
  server_->Stop();
  server_->WaitFinished();
}

std::uint16_t TAdminServer::Port() const { return server_->Port(); }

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

}  // namespace tolvanor::service
