#include "app/admin_port.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "app/galera_metrics.h"
#include "app/service_setup.h"
#include "db/connection.h"
#include "db/result_set.h"
#include "metrics/metrics.h"

namespace tolvanor::app {
namespace {

// The readiness check's one database connection, kept between checks (the admin server runs
// one check at a time). A check within a second of the last database check answers with its
// result, so a busy caller costs the database one check a second; whether the service is
// switched on is looked at every time. A check that fails closes the connection; the next one
// connects anew. While no check runs it is not counted as busy: it serves no request.
class ReadinessProbe {
 public:
  ReadinessProbe(const service::TVORADIServiceSynPooler& service, db::ConnectionSettings database)
      : service_(service), connection_(std::move(database)) {}

  std::string Check() {
    if (!service_.Active()) return "the service is not active";
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (checked_ && now - lastCheck_ < kFresh) return lastReason_;
    if (connection_.Connected()) metrics::DbConnectionsBusy().Add(1);
    std::string reason;
    // A kept connection the database ended since (a restart, its idle timeout) gets one more
    // try on a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool kept = connection_.Connected();
      try {
        reason = CheckConnection();
        break;
      } catch (const std::exception& e) {
        connection_.Close();
        reason = std::string("the database does not answer: ") + e.what();
        if (!kept) break;
      }
    }
    if (connection_.Connected()) metrics::DbConnectionsBusy().Add(-1);
    checked_ = true;
    lastCheck_ = std::chrono::steady_clock::now();
    lastReason_ = reason;
    return reason;
  }

  std::string DatabaseVersion() {
    std::lock_guard lock(versionMutex_);
    return version_;
  }

 private:
  std::string CheckConnection() {
    const bool fresh = !connection_.Connected();
    connection_.Ping();
    if (fresh) {
      db::ResultSet version = connection_.Query("SELECT VERSION() AS v");
      std::lock_guard lock(versionMutex_);
      version_ = version.First() ? version.FieldByName("v").AsString() : std::string();
    }
    // A node of a Galera cluster answers before it serves: while it copies the data of another
    // node, and while it is cut off from most of its cluster it refuses every statement.
    db::ResultSet galera = connection_.Query("SHOW GLOBAL VARIABLES LIKE 'wsrep_on'");
    if (!galera.First() || galera.FieldByName("Value").AsString() != "ON") return {};
    db::ResultSet node = connection_.Query("SHOW GLOBAL STATUS LIKE 'wsrep_ready'");
    if (node.First() && node.FieldByName("Value").AsString() != "ON") {
      return "the database node is not in service in its cluster (wsrep_ready " +
             node.FieldByName("Value").AsString() + ")";
    }
    return {};
  }

  static constexpr std::chrono::seconds kFresh{1};

  const service::TVORADIServiceSynPooler& service_;
  std::mutex mutex_;
  db::Connection connection_;
  bool checked_ = false;
  std::chrono::steady_clock::time_point lastCheck_;
  std::string lastReason_;
  std::mutex versionMutex_;
  std::string version_;
};

}  // namespace

std::unique_ptr<service::TAdminServer> StartAdminPort(const Settings& settings,
                                                      const service::TVORADIServiceSynPooler& service) {
  if (settings.adminPort == 0) return nullptr;
  db::ConnectionSettings database = DatabaseSettings(settings);
  database.connectTimeoutSeconds = 1;
  database.readWriteTimeoutSeconds = 1;
  auto probe = std::make_shared<ReadinessProbe>(service, database);
  service::TStatusSource status{.tls = !settings.tlsCert.empty() && !settings.tlsKey.empty(),
                                .settings = SettingsShown(settings),
                                .databaseVersion = [probe] { return probe->DatabaseVersion(); }};

  // The conflict counters of the node the server uses, read at most every 5 s.
  auto galera = std::make_shared<GaleraMetrics>([database] { return ReadGaleraCounters(database); },
                                                std::chrono::seconds(5));
  auto more = [galera] { return galera->Exposition(); };

  // Started with the stop and reload signals blocked, which its threads inherit: headless mode
  // waits for those on the main thread.
  sigset_t signals, previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  std::unique_ptr<service::TAdminServer> admin;
  try {
    admin = std::make_unique<service::TAdminServer>(
        service::TAdminOptions{.address = settings.adminAddress, .port = static_cast<std::uint16_t>(settings.adminPort)},
        [probe] { return probe->Check(); }, std::move(more), std::move(status));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return admin;
}

}  // namespace tolvanor::app
