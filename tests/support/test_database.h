// The tests' own database, started by scripts/test, and scratch tables with names of their own
// so that tests can run in parallel against it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/connection.h"

namespace tolvanor::testing {

// Settings from the variables scripts/test exports; nullopt-like empty socket when unset.
inline db::ConnectionSettings TestDatabaseSettings() {
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return std::string(v ? v : fallback);
  };
  db::ConnectionSettings s;
  s.socket = env("TOLVANOR_DB_SOCKET", "");
  s.user = env("TOLVANOR_DB_USER", "root");
  s.password = env("TOLVANOR_DB_PASSWORD", "");
  s.database = env("TOLVANOR_DB_NAME", "vedaza");
  return s;
}

// The loopback TCP port the test database also listens on (scripts/test sets it); 0 when unset.
inline unsigned TestDatabaseTcpPort() {
  const char* v = std::getenv("TOLVANOR_TEST_DB_PORT");
  return v != nullptr ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 0;
}

// A fixture with a connection to the test database that drops, after the test, every table
// and view it named with Scratch().
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestDatabaseSettings().socket.empty()) {
      GTEST_FAIL() << "TOLVANOR_DB_SOCKET is not set: run the tests through scripts/test";
    }
  }

  void TearDown() override {
    if (TestDatabaseSettings().socket.empty()) return;
    for (auto it = scratch_.rbegin(); it != scratch_.rend(); ++it) {
      try {
        conn.Execute("DROP VIEW IF EXISTS " + *it);
        conn.Execute("DROP TABLE IF EXISTS " + *it);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "could not drop " << *it << ": " << e.what();
      }
    }
  }

  // A name no other test process uses at the same time.
  std::string Scratch(const std::string& stem) {
    static std::atomic<int> counter{0};
    std::string name = "t_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    scratch_.push_back(name);
    return name;
  }

  db::Connection conn{TestDatabaseSettings()};

 private:
  std::vector<std::string> scratch_;
};

}  // namespace tolvanor::testing
