// Puts the service together as the main window declares it, with the operator's settings.
#pragma once

#include "app/settings.h"
#include "service/service_host.h"

namespace tolvanor::app {

// Port, threads, credentials, CORS, root path, cipher key, files directory and the HTTP
// layer's limits from the settings; everything else keeps the component's defaults, which are
// the values the window declares. The service stays inactive.
void ConfigureService(service::TVORADIServiceSynPooler& service, const Settings& settings);

}  // namespace tolvanor::app
