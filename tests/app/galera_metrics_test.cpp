// The Galera conflict counters on /metrics: shown only for a Galera node, and read from the
// database at most once per period however often Prometheus (or anybody) scrapes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/admin_port.h"
#include "app/galera_metrics.h"
#include "service/test_client.h"
#include "support/test_database.h"

namespace tolvanor::testing {
namespace {

using namespace std::chrono_literals;

TEST(GaleraMetrics, AStormOfScrapesReadsTheNodeOncePerPeriod) {
  std::atomic<int> reads = 0;
  app::GaleraMetrics metrics(
      [&] {
        ++reads;
        return app::GaleraCounters{.node = "db\"1", .certFailures = 7, .bruteForceAborts = 2};
      },
      1h);
  std::vector<std::thread> scrapers;
  std::atomic<int> complete = 0;
  for (int t = 0; t < 8; ++t) {
    scrapers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const std::string text = metrics.Exposition();
        // A scrape that met the first read under way may find nothing yet; none finds half.
        if (!text.empty()) {
          EXPECT_NE(text.find("tolvanor_galera_cert_failures_total{node=\"db\\\"1\"} 7\n"), std::string::npos) << text;
          EXPECT_NE(text.find("tolvanor_galera_bf_aborts_total{node=\"db\\\"1\"} 2\n"), std::string::npos) << text;
          ++complete;
        }
      }
    });
  }
  for (auto& t : scrapers) t.join();
  EXPECT_EQ(reads, 1);
  EXPECT_GT(complete, 0);

  app::GaleraMetrics everyTime([&] { ++reads; return app::GaleraCounters{}; }, 0s);
  everyTime.Exposition();
  everyTime.Exposition();
  EXPECT_EQ(reads, 3);
}

TEST(GaleraMetrics, NotAGaleraNodeShowsNoFamilyAndIsNotAskedAgainWithinThePeriod) {
  int reads = 0;
  app::GaleraMetrics metrics([&]() -> std::optional<app::GaleraCounters> { ++reads; return std::nullopt; }, 1h);
  EXPECT_EQ(metrics.Exposition(), "");
  EXPECT_EQ(metrics.Exposition(), "");
  EXPECT_EQ(reads, 1);
}

// The test database is a plain MariaDB (wsrep off) and the other one does not answer: neither
// has counters, and /metrics is whole without them.
class GaleraMetricsDatabaseTest : public DatabaseTest {};

TEST_F(GaleraMetricsDatabaseTest, APlainServerOrNoServerHasNoCounters) {
  EXPECT_FALSE(app::ReadGaleraCounters(TestDatabaseSettings()).has_value());
  db::ConnectionSettings missing = TestDatabaseSettings();
  missing.socket = "/nonexistent/mysqld.sock";
  EXPECT_FALSE(app::ReadGaleraCounters(missing).has_value());

  app::Settings s;
  const db::ConnectionSettings db = TestDatabaseSettings();
  s.dbSocket = db.socket;
  s.dbUser = db.user;
  s.dbPassword = db.password;
  s.dbName = db.database;
  s.adminPort = FreePort();
  service::TVORADIServiceSynPooler service;
  const auto admin = app::StartAdminPort(s, service);
  ASSERT_NE(admin, nullptr);
  const Reply r = Get(admin->Port(), "/metrics");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_NE(r.body().find("process_start_time_seconds "), std::string::npos);
  EXPECT_EQ(r.body().find("tolvanor_galera_"), std::string::npos) << r.body();
}

}  // namespace
}  // namespace tolvanor::testing
