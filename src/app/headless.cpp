#include "app/headless.h"

#include <pthread.h>
#include <signal.h>

#include <string>
#include <string_view>

#include "app/service_manager.h"
#include "pooler/audit_log.h"

namespace tolvanor::app {

namespace {

// Under systemd (Type=notify) the manager waits for READY=1 before it counts the service as
// started, and STOPPING=1 tells it that the stop it sees is ours. Outside it, nothing is sent.
void Notify(std::string_view state, std::ostream& log) {
  const std::string error = NotifyServiceManager(state);
  if (!error.empty()) log << "tolvanor: cannot tell the service manager " << state << ": " << error << std::endl;
}

}  // namespace

int RunHeadless(service::TVORADIServiceSynPooler& service, std::ostream& log) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);  // reopens the audit log (logrotate)
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    service.SetActive(true);
  } catch (const std::exception& e) {
    log << "tolvanor: cannot start the service: " << e.what() << std::endl;
    return 1;
  }
  log << "tolvanor: listening on port " << service.ListeningPort() << " (" << service.ServerThreadPoolCount
      << " worker threads)" << std::endl;
  Notify("READY=1", log);

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0 || signal == SIGHUP) {
    if (signal != SIGHUP) continue;
    if (const std::string error = pooler::ReopenAuditLog(); !error.empty()) log << "tolvanor: " << error << std::endl;
    signal = 0;
  }
  log << "tolvanor: " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << " received, stopping" << std::endl;
  Notify("STOPPING=1", log);
  service.SetActive(false);
  log << "tolvanor: stopped" << std::endl;
  return 0;
}

}  // namespace tolvanor::app
