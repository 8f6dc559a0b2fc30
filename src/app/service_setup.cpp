#include "app/service_setup.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "metrics/metrics.h"
#include "orders/dm_rdw.h"
#include "orders/event_table.h"
#include "pooler/audit_log.h"
#include "pooler/pooler_service_methods.h"
#include "service/server_events.h"

namespace tolvanor::app {
namespace {

// The names a request is counted under: every pooler method and every orders event.
void DeclareMetricsEvents() {
  service::TDWEventList events;
  orders::DeclareOrdersEvents(events);
  std::vector<std::string_view> names;
  for (const pooler::TPoolerMethod& method : pooler::PoolerMethods()) names.push_back(method.name);
  for (int i = 0; i < events.Count(); ++i) names.push_back(std::as_const(events).Items(i).Name());
  metrics::DeclareEvents(names);
}

}  // namespace

std::vector<std::string> DefaultPasswordWarnings(const Settings& settings) {
  std::vector<std::string> warnings;
  unsigned char v4[4];
  unsigned char v6[16];
  const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if ((inet_pton(AF_INET, settings.address.c_str(), v4) == 1 && v4[0] == 127) ||
      (inet_pton(AF_INET6, settings.address.c_str(), v6) == 1 && std::memcmp(v6, loopback6, 16) == 0)) {
    return warnings;
  }
  const Settings defaults;
  const std::string where = settings.address.empty() ? "every interface" : settings.address;
  auto warn = [&](const char* setting, const char* what) {
    warnings.push_back(std::string("tolvanor: warning: ") + setting + " is the built-in " + what +
                       " password, which is public, and the service port listens on " + where +
                       ": set a password of your own");
  };
  if (settings.authPassword == defaults.authPassword) warn("TOLVANOR_AUTH_PASSWORD", "device");
  if (settings.dbPassword == defaults.dbPassword) warn("TOLVANOR_DB_PASSWORD", "database");
  return warnings;
}

db::ConnectionSettings DatabaseSettings(const Settings& settings) {
  return db::ConnectionSettings{
      .host = settings.dbHost,
      .port = static_cast<unsigned>(settings.dbPort),
      .socket = settings.dbSocket,
      .database = settings.dbName,
      .user = settings.dbUser,
      .password = settings.dbPassword,
      .readWriteTimeoutSeconds = static_cast<unsigned>(settings.dbTimeout),
  };
}

std::shared_ptr<db::ConnectionPool> ConfigureService(service::TVORADIServiceSynPooler& service,
                                                     const Settings& settings) {
  service.Name = "RESTServicePooler";
  service.ServicePort = settings.port;
  service.ServiceAddress = settings.address;
  service.ServerThreadPoolCount = settings.threads;
  service.AuthenticationOptions.OptionParams.Username = settings.authUser;
  service.AuthenticationOptions.OptionParams.Password = settings.authPassword;
  service.CORS = settings.cors;
  service.RootPath = settings.rootPath;
  service.CriptOptions.Key = settings.cryptKey;  // used only by requests that ask for it
  service.FilesDirectory = settings.filesDir;
  service.NeverServedFiles = settings.settingsFiles;
  service.HeaderLimit = settings.headerLimit;
  service.BodyLimit = settings.bodyLimit;
  service.ReadTimeout = std::chrono::seconds(settings.readTimeout);
  service.ShutdownTimeout = std::chrono::seconds(settings.shutdownTimeout);
  service.MaxConnections = settings.maxConnections;
  service.UseSSL = !settings.tlsCert.empty();  // the settings have both files or neither
  service.TLSCertFile = settings.tlsCert;
  service.TLSKeyFile = settings.tlsKey;
  service.AccessLog = settings.accessLog;
  service.TrustedProxyList = service::TrustedProxies::Parse(settings.trustedProxies);  // checked when loaded
  service.AuthThrottling = service::AuthThrottleSettings{
      .basicPerAddress = {static_cast<std::uint32_t>(settings.authFailuresPerMinute), std::chrono::minutes(1)},
      .loginPerAccount = {static_cast<std::uint32_t>(settings.loginFailuresPerHour), std::chrono::hours(1)},
      .loginPerAddress = {static_cast<std::uint32_t>(settings.loginAddressFailuresPerHour), std::chrono::hours(1)},
      .maxDelay = std::chrono::seconds(settings.authMaxDelay),
  };
  // Every request gets its own orders data module (TDM_RDW) with its own database connection,
  // borrowed from the pool (or opened anew) on the first statement; the dispatcher finds pooler
  // methods and server events in it. Size 0 keeps no connection: every request connects anew.
  const int poolSize = settings.dbPoolSize.value_or(settings.threads);
  auto pool = std::make_shared<db::ConnectionPool>(DatabaseSettings(settings), static_cast<std::size_t>(poolSize));
  // Remote SQL with an account of its own borrows from a pool of its own, no larger than the
  // calls it may run at once.
  const int maxConcurrent = PoolerMaxConcurrent(settings);
  std::shared_ptr<db::ConnectionPool> poolerPool;
  if (settings.poolerDbUser) {
    db::ConnectionSettings own = DatabaseSettings(settings);
    own.user = *settings.poolerDbUser;
    own.password = settings.poolerDbPassword.value_or(std::string());
    poolerPool = std::make_shared<db::ConnectionPool>(
        std::move(own), static_cast<std::size_t>(std::min(poolSize, maxConcurrent)));
  }
  service.SetServerMethod(orders::DM_RDWClass(pool, poolerPool));
  pooler::TServiceMethodsOptions options{.ForceWelcomeAccess = service.ForceWelcomeAccess,
                                         .ConnectionDefsHosts = settings.connDefsHosts};
  if (settings.poolerAuthUser) {
    options.RemoteSqlCredential = pooler::TCredential{*settings.poolerAuthUser, *settings.poolerAuthPassword};
  }
  options.MaxConcurrentSql = static_cast<std::size_t>(maxConcurrent);
  options.ReadOnly = settings.poolerReadOnly;
  options.ResultLimit = settings.resultLimit;
  options.ReplyBudget = settings.replyBudget;
  if (!settings.auditLog.empty()) {
    options.Audit = std::make_shared<pooler::TAuditLog>(settings.auditLog);
    pooler::InstallAuditLog(options.Audit);
  }
  service.SetServiceMethods(std::make_shared<pooler::TPoolerServiceMethods>(std::move(options)));
  DeclareMetricsEvents();
  service.Loaded();
  return pool;
}

}  // namespace tolvanor::app
