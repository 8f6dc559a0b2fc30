#include "app/headless.h"

#include <pthread.h>
#include <signal.h>

namespace tolvanor::app {

int RunHeadless(service::TVORADIServiceSynPooler& service, std::ostream& log) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    service.SetActive(true);
  } catch (const std::exception& e) {
    log << "tolvanor: cannot start the service: " << e.what() << std::endl;
    return 1;
  }
  log << "tolvanor: listening on port " << service.ListeningPort() << " (" << service.ServerThreadPoolCount
      << " worker threads)" << std::endl;

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  log << "tolvanor: " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << " received, stopping" << std::endl;
  service.SetActive(false);
  log << "tolvanor: stopped" << std::endl;
  return 0;
}

}  // namespace tolvanor::app
