// The admin port as the program starts it: off with port 0, and /ready following the service's
// switch and the database.
#include <gtest/gtest.h>

#include <string>

#include "app/admin_port.h"
#include "service/test_client.h"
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

TEST(AdminPort, PortZeroTurnsItOff) {
  app::Settings s;
  s.adminPort = 0;
  service::TVORADIServiceSynPooler service;
  EXPECT_EQ(app::StartAdminPort(s, service), nullptr);
}

}  // namespace
}  // namespace tolvanor::testing
