// Start and stop notices for systemd (a unit of Type=notify): one datagram to the socket that
// the service manager names in NOTIFY_SOCKET, in its "NAME=value" lines form.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::app {

// Sends `state` ("READY=1", "STOPPING=1"...) to the socket named by `socketName`: a path
// ("/run/systemd/notify") or an abstract name written with a leading '@'. An empty name (the
// variable unset: not started by a service manager) sends nothing and succeeds. Returns an
// empty text on success, else why the notice could not be sent.
std::string NotifyServiceManager(std::string_view socketName, std::string_view state);

// The same, to the socket named by this process's NOTIFY_SOCKET.
std::string NotifyServiceManager(std::string_view state);

}  // namespace tolvanor::app
