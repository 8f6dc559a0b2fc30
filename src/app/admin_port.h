// The admin port as the settings ask for it: /live, /ready and /metrics for machines and the
// status page for people, on TOLVANOR_ADMIN_ADDRESS and TOLVANOR_ADMIN_PORT
// (service/admin_server.h).
#pragma once

#include <memory>

#include "app/settings.h"
#include "service/admin_server.h"
#include "service/service_host.h"

namespace tolvanor::app {

// Listening, or nothing when the port setting is 0. /ready passes while the service is active
// and the database answers a ping (connect and answer limited to a second each) on the one
// connection the check keeps; /metrics adds the Galera conflict counters of the database node
// when it is one (galera_metrics.h). Its threads never take SIGINT, SIGTERM or SIGHUP: headless
// mode waits for those on the main thread. `service`
// must outlive what this returns. Throws std::runtime_error when it cannot listen.
std::unique_ptr<service::TAdminServer> StartAdminPort(const Settings& settings,
                                                      const service::TVORADIServiceSynPooler& service);

}  // namespace tolvanor::app
