// TVORADIServiceSynPooler: the component that makes the program an HTTP service. It holds the
// service's settings, starts and stops the HTTP listener (SetActive), and installs one request
// intake that the HTTP layer calls on a worker thread for every request.
//
// The intake is pluggable: SetRequestIntake installs a callable that receives the service
// itself (read-only: its settings, ServerMethodClass, data routes, dispatcher) and the request
// context. It takes effect at the next start. The default is the request intake aCommandGet
// (intake.h), which parses, authenticates and answers every request and reaches the data
// module only through the dispatcher installed with SetServiceMethods.
//
// Threads: SetActive and every setter run on the caller's (GUI) thread; requests only read the
// settings, which must not change while the service is active.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/auth_options.h"
#include "service/auth_throttle.h"
#include "service/component_class.h"
#include "service/data_route.h"
#include "service/request_context.h"
#include "service/service_methods.h"
#include "service/trusted_proxies.h"
#include "wire/types.h"

namespace tolvanor::service {

class TVORADIHTTPServer;
class TVORADIServiceSynPooler;

using TRequestIntake = std::function<int(const TVORADIServiceSynPooler& service, RequestContext& context)>;

struct TProxyOptions {  // declared only; the server never uses a proxy
  std::string Server;
  std::string Login;
  std::string Password;
  int Port = 8888;
};

struct TCriptOptions {
  bool Use = false;
  std::string Key;  // key text of the payload cipher; a secret, never logged or shown
};

class TVORADIServiceSynPooler : public TComponent {
 public:
  TVORADIServiceSynPooler();
  // Stops the listener first.
  ~TVORADIServiceSynPooler() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Runs OnCreate (when assigned) once the settings have been given.
  void Loaded();

  // Safe to ask from any thread (the admin port's readiness check does).
  bool Active() const { return active_.load(); }
  // true: listen on ServicePort with ServerThreadPoolCount workers (nothing happens when
  // already active). A failure leaves the service inactive and throws std::runtime_error
  // with the HTTP library's message. false: stop listening (harmless when inactive); returns
  // within ShutdownTimeout and a moment even when requests are stuck in their handlers (see
  // RequestsLeftRunning).
  void SetActive(bool value);
  // True while a request that a stop left behind is still inside its handler (for example in
  // a database call). The service must outlive it: its destructor waits for it; a program
  // that ends has to end without destroying the service (std::_Exit).
  bool RequestsLeftRunning() const;
  // The port actually listened on while active (ServicePort, or the free port chosen for 0).
  std::uint16_t ListeningPort() const;
  // Reads TLSCertFile and TLSKeyFile again for the connections to come (TVORADIHTTPServer::
  // ReloadTls); false when the service is off or not on TLS. Throws when the files fail.
  bool ReloadTls();

  // Accepts TServerMethodDataModule and classes derived from it; any other class is ignored
  // and the previous class stays.
  void SetServerMethod(const TComponentClass& cls);
  const std::optional<TComponentClass>& ServerMethodClass() const { return serverMethodClass_; }

  // Stored lower-cased.
  void SetServerContext(std::string_view context);
  const std::string& ServerContext() const { return serverContext_; }

  // Replace the own list line by line.
  void SetCORSCustomHeader(const std::vector<std::string>& lines) { corsCustomHeaders_ = lines; }
  const std::vector<std::string>& CORS_CustomHeaders() const { return corsCustomHeaders_; }
  void SetDefaultPage(const std::vector<std::string>& lines) { defaultPage_ = lines; }
  const std::vector<std::string>& DefaultPage() const { return defaultPage_; }

  void AddDataRoute(std::string_view routeName, const TComponentClass& cls);
  void ClearDataRoute() { routes_.Clear(); }
  const TVORADIDataRouteList& DataRouteList() const { return routes_; }

  // The throttling of password guessing, made from AuthThrottling at each start; none while
  // the service has never been started.
  AuthThrottle* Throttle() const { return throttle_.get(); }

  // The intake, and the check the HTTP layer runs on a request's header before its body is
  // read (THTTPServerOptions::headerCheck; empty: none). The default pair is aCommandGet and
  // aCheckRequestHeader (intake.h): credentials are checked before a body is read.
  void SetRequestIntake(TRequestIntake intake, TRequestIntake headerCheck = {}) {
    intake_ = std::move(intake);
    headerCheck_ = std::move(headerCheck);
  }

  // The dispatcher that answers requests by method name (pooler methods, "GETEVENTS", server
  // events). Without one, every name is answered like an unknown one (404, fallback file).
  void SetServiceMethods(std::shared_ptr<TServiceMethods> methods) { serviceMethods_ = std::move(methods); }
  TServiceMethods* GetServiceMethods() const { return serviceMethods_.get(); }

  // --- settings, with the component's defaults ---
  int ServicePort = 8082;            // 0 listens on a free port (tests)
  std::string ServiceAddress;        // the one numeric address to listen on; empty: every interface
  int ServerThreadPoolCount = 32;
  int RequestTimeout = -1;           // declared only; nothing reads it (see ReadTimeout)
  bool UseSSL = false;               // TLS on the port; needs TLSCertFile and TLSKeyFile
  bool CORS = false;
  TProxyOptions ProxyOptions;
  TRDWServerAuthOptionParams AuthenticationOptions;
  // Limits on failed credential checks (auth_throttle.h); a limit of 0 failures is off.
  AuthThrottleSettings AuthThrottling;
  std::string RootPath = "/";
  std::string RootUser = "root";
  wire::TEncodeSelect Encoding = wire::TEncodeSelect::esUtf8;
  bool ForceWelcomeAccess = false;
  bool MultiCORE = false;
  TCriptOptions CriptOptions;
  std::function<void(const std::string&)> OnLastRequest;
  std::function<void(const std::string&)> OnLastResponse;
  std::function<void(TVORADIServiceSynPooler&)> OnCreate;

  // --- settings of the HTTP layer on this platform ---
  std::string TLSCertFile;                     // PEM certificate (chain) used when UseSSL is on
  std::string TLSKeyFile;                      // PEM private key of that certificate
  bool AccessLog = false;                      // one line per request on stderr (see http_server.h)
  TrustedProxies TrustedProxyList;             // peers that may name the client (see http_server.h)
  std::size_t HeaderLimit = 16 * 1024;         // bytes of the request line and header block (431 above)
  std::size_t BodyLimit = 64 * 1024 * 1024;    // bytes of a request body (413 above)
  std::chrono::milliseconds ReadTimeout{std::chrono::seconds(30)};      // see http_server.h
  std::chrono::milliseconds ShutdownTimeout{std::chrono::seconds(10)};  // bounded wait when stopping
  std::size_t MaxConnections = 10000;          // open connections at once (see http_server.h)
  std::string FilesDirectory;                  // where fallback files are served from; empty: none are
  // Files never served, fallback or early static, even from inside those folders or through a
  // link (the settings file, which holds passwords).
  std::vector<std::string> NeverServedFiles;

 private:
  std::unique_ptr<TVORADIHTTPServer> server_;
  std::shared_ptr<AuthThrottle> throttle_;
  std::vector<std::shared_ptr<AuthThrottle>> retiredThrottles_;  // of starts a request is still left running from
  std::atomic<bool> active_{false};  // server_ is set
  std::vector<std::unique_ptr<TVORADIHTTPServer>> leftRunning_;  // stopped, with a handler still running
  std::optional<TComponentClass> serverMethodClass_;
  std::string serverContext_;
  std::vector<std::string> corsCustomHeaders_;
  std::vector<std::string> defaultPage_;
  TVORADIDataRouteList routes_;
  TRequestIntake intake_;
  TRequestIntake headerCheck_;
  std::shared_ptr<TServiceMethods> serviceMethods_;
};

}  // namespace tolvanor::service
