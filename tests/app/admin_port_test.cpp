// The admin port as the program starts it: off with port 0, and /ready following the service's
// switch and the database.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/admin_port.h"
#include "service/test_client.h"
#include "support/scratch_database.h"
#include "support/test_database.h"

namespace tolvanor::testing {
namespace {

class AdminPortTest : public DatabaseTest {
 protected:
  app::Settings SettingsFor(const std::string& dbSocket) {
    app::Settings s;
    const db::ConnectionSettings db = TestDatabaseSettings();
    s.dbSocket = dbSocket;
    s.dbUser = db.user;
    s.dbPassword = db.password;
    s.dbName = db.database;
    s.adminPort = FreePort();
    return s;
  }
};

TEST_F(AdminPortTest, ReadyWhenTheServiceIsOnAndTheDatabaseAnswers) {
  service::TVORADIServiceSynPooler service;
  service.ServicePort = FreePort();
  service.ServerThreadPoolCount = 1;
  const auto admin = app::StartAdminPort(SettingsFor(TestDatabaseSettings().socket), service);
  ASSERT_NE(admin, nullptr);
  const auto missing = app::StartAdminPort(SettingsFor("/nonexistent/mysqld.sock"), service);
  ASSERT_NE(missing, nullptr);

  Reply r = Get(admin->Port(), "/ready");
  EXPECT_EQ(r.result_int(), 503);
  EXPECT_EQ(r.body(), "the service is not active\n");
  EXPECT_EQ(Get(admin->Port(), "/live").result_int(), 200);  // live all the same

  service.SetActive(true);
  r = Get(admin->Port(), "/ready");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), "ok\n");
  r = Get(missing->Port(), "/ready");
  EXPECT_EQ(r.result_int(), 503);
  EXPECT_TRUE(r.body().starts_with("the database does not answer: ")) << r.body();
  EXPECT_EQ(r.body().find('\n'), r.body().size() - 1) << r.body();  // one line
}

// /ready keeps one connection for its checks and asks the database at most once a second; a
// kept connection the database ended is replaced within the same call.
class ReadyConnectionTest : public ScratchDatabaseTest {
 protected:
  ReadyConnectionTest() : ScratchDatabaseTest("ready", {}) {}
  // Ids of the connections to this test's database other than the fixture's own.
  std::string Others() {
    return Scalar("SELECT GROUP_CONCAT(ID ORDER BY ID) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                  "AND ID <> CONNECTION_ID()");
  }
};

TEST_F(ReadyConnectionTest, OneKeptConnectionAnswersEveryCall) {
  app::Settings s;
  s.dbSocket = Settings().socket;
  s.dbUser = Settings().user;
  s.dbPassword = Settings().password;
  s.dbName = Settings().database;
  s.adminPort = FreePort();
  service::TVORADIServiceSynPooler service;
  service.ServicePort = FreePort();
  service.ServerThreadPoolCount = 1;
  service.SetActive(true);
  const auto admin = app::StartAdminPort(s, service);
  ASSERT_NE(admin, nullptr);

  ASSERT_EQ(Get(admin->Port(), "/ready").result_int(), 200);
  const std::string kept = Others();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.find(','), std::string::npos) << kept;  // one connection
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int calls = 0;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(Get(admin->Port(), "/ready").result_int(), 200);
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(calls, 20);
  EXPECT_EQ(Others(), kept);  // still the same one

  Exec("KILL " + kept);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the last result's second
  EXPECT_EQ(Get(admin->Port(), "/ready").result_int(), 200);
  const std::string replaced = Others();
  EXPECT_FALSE(replaced.empty());
  EXPECT_NE(replaced, kept);
  EXPECT_EQ(replaced.find(','), std::string::npos) << replaced;

  // Switched off, it says so at once, within the second too.
  service.SetActive(false);
  EXPECT_EQ(Get(admin->Port(), "/ready").body(), "the service is not active\n");
}

TEST(AdminPort, TheStatusPageShowsNoSecret) {
  app::Settings s;
  s.authPassword = "auth-Secret-1";
  s.dbPassword = "db-Secret-2";
  s.cryptKey = "crypt-Secret-3";
  s.authUser = "shown-user";
  std::string all;
  for (const auto& [name, value] : app::SettingsShown(s)) all += name + "=" + value + "\n";
  for (const char* secret : {"auth-Secret-1", "db-Secret-2", "crypt-Secret-3"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(all.find("auth_user=shown-user\n"), std::string::npos) << all;
  EXPECT_NE(all.find("db_password=(set, not shown)\n"), std::string::npos) << all;
  s.cryptKey.clear();
  all.clear();
  for (const auto& [name, value] : app::SettingsShown(s)) all += name + "=" + value + "\n";
  EXPECT_NE(all.find("crypt_key=(empty)\n"), std::string::npos) << all;
  // Every setting is there.
  EXPECT_EQ(app::SettingsShown(s).size(), app::SettingKeys().size());
}

TEST(AdminPort, PortZeroTurnsItOff) {
  app::Settings s;
  s.adminPort = 0;
  service::TVORADIServiceSynPooler service;
  EXPECT_EQ(app::StartAdminPort(s, service), nullptr);
}

}  // namespace
}  // namespace tolvanor::testing
