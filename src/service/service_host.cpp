#include "service/service_host.h"

#include <chrono>
#include <stdexcept>

#include "metrics/metrics.h"
#include "service/http_server.h"
#include "service/intake.h"
#include "service/server_method_data_module.h"
#include "wire/ascii.h"

namespace tolvanor::service {
namespace {

// One request in the process's metrics: in flight while the intake (or the header check) has
// it, then counted with its status and duration under the name the intake found. A request
// the intake could not answer (an exception) counts as the 500 it gets.
class CountedRequest {
 public:
  explicit CountedRequest(const RequestContext& context) : context_(context) { metrics::RequestsInFlight().Add(1); }
  CountedRequest(const CountedRequest&) = delete;
  CountedRequest& operator=(const CountedRequest&) = delete;
  ~CountedRequest() {
    metrics::RequestsInFlight().Add(-1);
    if (status_ == 0) return;
    metrics::CountRequest(context_.event, status_);
    metrics::ObserveDuration(context_.event, std::chrono::steady_clock::now() - started_);
  }
  // The reply's status; 0: none yet, count nothing (a header check that lets the request go on).
  void Answered(int status) { status_ = status; }

 private:
  const RequestContext& context_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  int status_ = 500;
};

}  // namespace

TVORADIServiceSynPooler::TVORADIServiceSynPooler()
    : corsCustomHeaders_{"Access-Control-Allow-Origin=*",
                         "Access-Control-Allow-Methods=GET, POST, PATCH, PUT, DELETE, OPTIONS",
                         "Access-Control-Allow-Headers=Content-Type, Origin, Accept, Authorization, X-CUSTOM-HEADER"},
      intake_(aCommandGet),
      headerCheck_(aCheckRequestHeader) {}

TVORADIServiceSynPooler::~TVORADIServiceSynPooler() {
  SetActive(false);
  for (auto& server : leftRunning_) server->WaitFinished();  // their handlers still use this object
}

const TClassInfo& TVORADIServiceSynPooler::StaticClassInfo() {
  static const TClassInfo info{"TVORADIServiceSynPooler", &TComponent::StaticClassInfo()};
  return info;
}

void TVORADIServiceSynPooler::Loaded() {
  if (OnCreate) OnCreate(*this);
}

void TVORADIServiceSynPooler::SetActive(bool value) {
  if (!value) {
    if (!server_) return;
    active_ = false;
    server_->Stop();
    std::erase_if(leftRunning_, [](const auto& server) { return server->Finished(); });
    if (!server_->Finished()) leftRunning_.push_back(std::move(server_));
    server_.reset();
    return;
  }
  if (server_) return;
  try {
    if (ServicePort < 0 || ServicePort > 65535) {
      throw std::runtime_error("invalid port " + std::to_string(ServicePort));
    }
    if (UseSSL && (TLSCertFile.empty() || TLSKeyFile.empty())) {
      throw std::runtime_error("TLS needs both a certificate and a private key file");
    }
    // A request a stop left running may still hold the one before.
    if (throttle_ && RequestsLeftRunning()) retiredThrottles_.push_back(std::move(throttle_));
    throttle_ = std::make_shared<AuthThrottle>(AuthThrottling);
    THTTPServerOptions options;
    if (UseSSL) {
      options.tlsCertFile = TLSCertFile;
      options.tlsKeyFile = TLSKeyFile;
    }
    options.port = static_cast<std::uint16_t>(ServicePort);
    options.address = ServiceAddress;
    options.threads = ServerThreadPoolCount;
    options.headerLimit = HeaderLimit;
    options.bodyLimit = BodyLimit;
    options.readTimeout = ReadTimeout;
    options.shutdownTimeout = ShutdownTimeout;
    options.maxConnections = MaxConnections;
    options.accessLog = AccessLog;
    options.trustedProxies = TrustedProxyList;
    options.countMetrics = true;
    if (headerCheck_) {
      options.headerCheck = [this, check = headerCheck_](RequestContext& context) {
        CountedRequest counted(context);
        counted.Answered(0);  // an exception lets the request go on, as 0 does
        const int status = check(*this, context);
        counted.Answered(status);
        return status;
      };
    }
    server_ = std::make_unique<TVORADIHTTPServer>(options, [this, intake = intake_](RequestContext& context) {
      CountedRequest counted(context);
      const int status = intake(*this, context);
      counted.Answered(status);
      return status;
    });
    active_ = true;
  } catch (const std::exception& e) {
    server_.reset();
    throw std::runtime_error(e.what());
  }
}

bool TVORADIServiceSynPooler::RequestsLeftRunning() const {
  for (const auto& server : leftRunning_) {
    if (!server->Finished()) return true;
  }
  return false;
}

std::uint16_t TVORADIServiceSynPooler::ListeningPort() const { return server_ ? server_->Port() : 0; }

bool TVORADIServiceSynPooler::ReloadTls() { return server_ && server_->ReloadTls(); }

void TVORADIServiceSynPooler::SetServerMethod(const TComponentClass& cls) {
  if (cls.InheritsFrom(TServerMethodDataModule::StaticClassInfo())) serverMethodClass_ = cls;
}

void TVORADIServiceSynPooler::SetServerContext(std::string_view context) { serverContext_ = wire::LowerAscii(context); }

void TVORADIServiceSynPooler::AddDataRoute(std::string_view routeName, const TComponentClass& cls) {
  routes_.Add(TVORADIDataRoute{std::string(routeName), cls});
}

}  // namespace tolvanor::service
