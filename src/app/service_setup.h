// Puts the service together as the main window declares it, with the operator's settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "db/connection_pool.h"
#include "service/service_host.h"

namespace tolvanor::app {

// Port, threads, credentials, CORS, root path, cipher key, files directory and the HTTP
// layer's limits from the settings; everything else keeps the component's defaults, which are
// the values the window declares. The service stays inactive. Returns the pool the requests'
// database connections are borrowed from (for its figures).
// Also fixes the names the metrics count requests under: the orders events and the pooler
// methods.
std::shared_ptr<db::ConnectionPool> ConfigureService(service::TVORADIServiceSynPooler& service,
                                                     const Settings& settings);

// The warnings to log at start: one for each password that is still the built-in (public)
// value, naming its setting, when the service port listens beyond loopback; none otherwise.
std::vector<std::string> DefaultPasswordWarnings(const Settings& settings);

// Where and how the requests' data modules connect to the business database.
db::ConnectionSettings DatabaseSettings(const Settings& settings);

}  // namespace tolvanor::app
