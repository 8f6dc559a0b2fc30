// What a reload (SIGHUP, systemctl reload) renews without a restart. A part that reads a file
// at start and can take it anew registers a hook here once (the TLS pair; a log file to open
// again after rotation); headless mode runs every hook on SIGHUP, in the order they came.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace tolvanor::app {

// `what` names the part in the log ("the TLS certificate and key"). The hook throws
// std::exception to say it could not renew it, leaving what it had in force.
void OnReload(std::string what, std::function<void()> hook);

// Runs every hook; logs one line per hook: "tolvanor: reloaded WHAT" or "tolvanor: cannot
// reload WHAT (what was in force stays): WHY". Returns how many failed.
int RunReloadHooks(std::ostream& log);

}  // namespace tolvanor::app
