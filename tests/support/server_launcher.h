// The real executable as a test starts it: its environment (nothing of the test's own but the
// sanitizer options and the time zone, a small worker pool, the settings the test gives), and a
// headless server on a port of the test's choice that is known to listen before it is used.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "support/process.h"

namespace tolvanor::testing {

// "PATH", "TOLVANOR_THREADS=4" and "TOLVANOR_ADMIN_PORT=0" (no admin port: tests run side by
// side, and one that wants it names a free port), then `settings` ("NAME=value"; a name given
// there replaces the default), then ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS and TZ
// as the test has them.
inline std::vector<std::string> ServerEnvironment(const std::vector<std::string>& settings = {}) {
  auto named = [&settings](std::string_view name) {
    for (const std::string& s : settings) {
      if (s.size() > name.size() && s.compare(0, name.size(), name) == 0 && s[name.size()] == '=') return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (std::string_view fallback : {"PATH=/usr/bin:/bin", "TOLVANOR_THREADS=4", "TOLVANOR_ADMIN_PORT=0"}) {
    if (!named(fallback.substr(0, fallback.find('=')))) env.emplace_back(fallback);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "TZ"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  return env;
}

// The settings that point the server at a database.
inline std::vector<std::string> DatabaseSettings(const db::ConnectionSettings& db) {
  return {"TOLVANOR_DB_SOCKET=" + db.socket, "TOLVANOR_DB_NAME=" + db.database, "TOLVANOR_DB_USER=" + db.user,
          "TOLVANOR_DB_PASSWORD=" + db.password};
}

#ifdef TOLVANOR_EXE
// The executable in headless mode on `port` with ServerEnvironment(settings), once it said it
// listens there. Throws std::runtime_error with its standard error when it does not.
inline std::unique_ptr<Process> StartHeadlessServer(std::uint16_t port, std::vector<std::string> settings) {
  settings.push_back("TOLVANOR_PORT=" + std::to_string(port));
  auto server = std::make_unique<Process>(TOLVANOR_EXE, std::vector<std::string>{"--headless"},
                                          ServerEnvironment(settings));
  if (!server->WaitForLine("listening on port " + std::to_string(port))) {
    throw std::runtime_error("the server did not start: " + server->Errors());
  }
  return server;
}
#endif

}  // namespace tolvanor::testing
