#include "app/service_setup.h"

#include "service/server_method_data_module.h"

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
  // ServerMethodClass here, and its dispatcher is installed with SetServiceMethods, once they
  // exist. Until then the bare data module serves: the home page answers, every other name
  // is unknown (404).
  service.SetServerMethod(service::TComponentClass::Of<service::TServerMethodDataModule>(
      [] { return std::make_unique<service::TServerMethodDataModule>(); }));
  service.Loaded();
}

}  // namespace tolvanor::app
