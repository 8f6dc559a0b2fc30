#include "app/service_setup.h"

namespace tolvanor::app {

void ConfigureService(service::TVORADIServiceSynPooler& service, const Settings& settings) {
  service.Name = "RESTServicePooler";
  service.ServicePort = settings.port;
  service.ServerThreadPoolCount = settings.threads;
  service.AuthenticationOptions.OptionParams.Username = settings.authUser;
  service.AuthenticationOptions.OptionParams.Password = settings.authPassword;
  service.CORS = settings.cors;
  service.RootPath = settings.rootPath;
  service.CriptOptions.Key = settings.cryptKey;  // used only by requests that ask for it
  service.FilesDirectory = settings.filesDir;
  service.HeaderLimit = settings.headerLimit;
  service.BodyLimit = settings.bodyLimit;
  service.ReadTimeout = std::chrono::seconds(settings.readTimeout);
  service.ShutdownTimeout = std::chrono::seconds(settings.shutdownTimeout);
  // The orders data module (TDM_RDW), built with the database settings, becomes the
  // ServerMethodClass here once it exists; until then requests are answered by the interim
  // home-page intake.
  service.Loaded();
}

}  // namespace tolvanor::app
