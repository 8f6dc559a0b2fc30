#include "app/admin_port.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "app/galera_metrics.h"
#include "app/service_setup.h"
#include "db/connection.h"
#include "db/result_set.h"

namespace tolvanor::app {

std::unique_ptr<service::TAdminServer> StartAdminPort(const Settings& settings,
                                                      const service::TVORADIServiceSynPooler& service) {
  if (settings.adminPort == 0) return nullptr;
  db::ConnectionSettings database = DatabaseSettings(settings);
  database.connectTimeoutSeconds = 1;
  database.readWriteTimeoutSeconds = 1;
  auto ready = [&service, database]() -> std::string {
    if (!service.Active()) return "the service is not active";
    try {
      db::Connection connection(database);
      connection.Ping();
      // A node of a Galera cluster answers before it serves: while it copies the data of another
      // node, and while it is cut off from most of its cluster it refuses every statement.
      db::ResultSet galera = connection.Query("SHOW GLOBAL VARIABLES LIKE 'wsrep_on'");
      if (!galera.First() || galera.FieldByName("Value").AsString() != "ON") return {};
      db::ResultSet node = connection.Query("SHOW GLOBAL STATUS LIKE 'wsrep_ready'");
      if (node.First() && node.FieldByName("Value").AsString() != "ON") {
        return "the database node is not in service in its cluster (wsrep_ready " +
               node.FieldByName("Value").AsString() + ")";
      }
      return {};
    } catch (const std::exception& e) {
      return std::string("the database does not answer: ") + e.what();
    }
  };

  // The conflict counters of the node the server uses, read at most every 5 s.
  auto galera = std::make_shared<GaleraMetrics>([database] { return ReadGaleraCounters(database); },
                                                std::chrono::seconds(5));
  auto more = [galera] { return galera->Exposition(); };

  // Started with the stop signals blocked, which its threads inherit.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  std::unique_ptr<service::TAdminServer> admin;
  try {
    admin = std::make_unique<service::TAdminServer>(
        service::TAdminOptions{.address = settings.adminAddress, .port = static_cast<std::uint16_t>(settings.adminPort)},
        std::move(ready), std::move(more));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return admin;
}

}  // namespace tolvanor::app
