// Running without a window: start at once, serve until SIGINT or SIGTERM.
#pragma once

#include <ostream>

#include "service/service_host.h"

namespace tolvanor::app {

// Blocks SIGINT and SIGTERM (before the workers start, so that they inherit it), starts the
// service and logs one line when it listens; on a signal stops it (requests in progress
// finish, bounded by the service's ShutdownTimeout) and returns 0. Started by systemd, it
// sends READY=1 once the port listens and STOPPING=1 when a stop begins (service_manager.h). When the start fails, logs
// the error's message and returns 1. Call it from the main thread before any other thread runs.
int RunHeadless(service::TVORADIServiceSynPooler& service, std::ostream& log);

}  // namespace tolvanor::app
