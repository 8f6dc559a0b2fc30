// tolvanor [--headless] [--config FILE] [--version] [--help]
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "app/admin_port.h"
#include "app/headless.h"
#include "app/reload.h"
#include "app/service_setup.h"
#include "app/settings.h"
#include "db/connection.h"
#include "metrics/process.h"
#include "pooler/audit_log.h"
#include "service/service_host.h"
#ifdef TOLVANOR_WITH_WINDOW
#include "app/main_window.h"
#endif

int main(int argc, char** argv) {
  using namespace tolvanor;

  CLI::App cli{"Tolvanor order server: HTTP service on port 8082 with a window, or headless."};
  bool headless = false;
  bool version = false;
  std::optional<std::string> configFile;
  cli.add_flag("--headless", headless, "run without a window");
  cli.add_option("--config", configFile, "settings file (TOML)");
  cli.add_flag("--version", version, "print the version and exit");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << cli.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "tolvanor: " << e.what() << " (see tolvanor --help)" << std::endl;
    return 2;
  }
  if (version) {
    std::cout << "tolvanor " << metrics::Version() << std::endl;
    return 0;
  }

  app::Settings settings;
  try {
    settings = app::LoadSettings(configFile, app::ProcessEnvironment(), app::ExecutableDirectory());
  } catch (const app::SettingsError& e) {
    std::cerr << "tolvanor: " << e.what() << std::endl;
    return 2;
  }

  service::TVORADIServiceSynPooler service;
  try {
    app::ConfigureService(service, settings);
  } catch (const std::exception& e) {  // the audit log cannot be opened
    std::cerr << "tolvanor: " << e.what() << std::endl;
    return 1;
  }
  for (const std::string& warning : app::DefaultPasswordWarnings(settings)) std::cerr << warning << std::endl;
  if (!settings.auditLog.empty() && settings.auditLog != "stderr") {
    app::OnReload("the audit log", [] {
      if (const std::string error = pooler::ReopenAuditLog(); !error.empty()) throw std::runtime_error(error);
    });
  }
  if (service.UseSSL) {
    app::OnReload("the TLS certificate and key", [&service] {
      if (!service.ReloadTls()) throw std::runtime_error("the service port is not listening");
    });
  }
  // For machines, whether the service is switched on or not; stopped before the service goes.
  std::unique_ptr<service::TAdminServer> admin;
  try {
    admin = app::StartAdminPort(settings, service);
  } catch (const std::exception& e) {
    std::cerr << "tolvanor: cannot start the admin port: " << e.what() << std::endl;
    return 1;
  }
  if (admin) {
    std::cerr << "tolvanor: admin port " << admin->Port() << " on " << settings.adminAddress
              << " (/live, /ready, /metrics; the status page at /)" << std::endl;
  }

  int status = -1;
#ifdef TOLVANOR_WITH_WINDOW
  if (!headless) {
    if (app::DisplayAvailable()) {
      status = app::RunWindow(service);
    } else {
      std::cerr << "tolvanor: no display found, running headless" << std::endl;
    }
  }
#else
  if (!headless) std::cerr << "tolvanor: built without the window, running headless" << std::endl;
#endif
  if (status < 0) status = app::RunHeadless(service, std::cerr);
  if (service.RequestsLeftRunning()) {
    // A request is still stuck (in the database, say) after the stop gave up on it: end now,
    // without destroying what it still uses. The database drops its unfinished work.
    std::cerr << "tolvanor: requests still running were abandoned" << std::endl;
    // Their statements would go on in the database with their locks: they are ended there.
    const std::size_t stopped = db::StopOpenConnectionsOnServer();
    if (stopped > 0) std::cerr << "tolvanor: " << stopped << " database statements of theirs were stopped" << std::endl;
    std::cout.flush();
    std::_Exit(status);
  }
  return status;
}
