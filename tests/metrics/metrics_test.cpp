// The counters and their Prometheus text, read back with a strict reader of the format.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/metrics.h"
#include "support/exposition_reader.h"

namespace tolvanor::testing {
namespace {

using namespace std::chrono_literals;

// Every test declares the same names: the first declaration of the process is the one kept.
void Declare() {
  const std::vector<std::string_view> names{"Configuracao", "PedidosItens", "pedidositens", "GETEVENTS",
                                            "Odd\"Na\\me"};
  metrics::DeclareEvents(names);
}

TEST(Metrics, NamesAreDeclaredOnceAndFoundIgnoringCase) {
  Declare();
  const metrics::EventId login = metrics::FindEvent("configuracao");
  ASSERT_NE(login, metrics::kUnknownEvent);
  EXPECT_EQ(metrics::FindEvent("CONFIGURACAO"), login);
  EXPECT_EQ(metrics::EventName(login), "Configuracao");
  EXPECT_EQ(metrics::EventName(metrics::FindEvent("PEDIDOSITENS")), "PedidosItens");  // the first spelling
  EXPECT_EQ(metrics::EventCount(), 5u);  // unknown and four names: the repeated one is kept once
  for (std::string_view other : {"", "Configuracao2", "Configura", "nosuchevent", "unknown"}) {
    EXPECT_EQ(metrics::FindEvent(other), metrics::kUnknownEvent) << other;
  }
  EXPECT_EQ(metrics::EventName(metrics::kUnknownEvent), "unknown");
  const std::vector<std::string_view> later{"Later"};
  metrics::DeclareEvents(later);
  EXPECT_EQ(metrics::FindEvent("Later"), metrics::kUnknownEvent);
  EXPECT_EQ(metrics::EventCount(), 5u);
}

TEST(Metrics, TheTextHasEveryFamilyAndMovesWithTheCounts) {
  Declare();
  const Exposition before = ReadExposition(metrics::Exposition());
  const metrics::EventId login = metrics::FindEvent("Configuracao");
  const metrics::EventId odd = metrics::FindEvent("odd\"na\\me");
  metrics::CountRequest(login, 200);
  metrics::CountRequest(login, 200);
  metrics::CountRequest(login, 401);
  metrics::CountRequest(metrics::kUnknownEvent, 404);
  metrics::CountRequest(odd, 42);  // not an HTTP status: counted as the 500 it would be
  metrics::ObserveDuration(login, 3ms);     // above the 2.5 ms bound, within 5 ms
  metrics::ObserveDuration(login, 2500ms);  // exactly on a bound: within it
  metrics::ObserveDuration(login, 60s);     // only in +Inf
  metrics::OrdersStored().Add(2);
  metrics::OrderItemsStored().Add(5);
  metrics::StockShortages().Add(1);
  metrics::ConnectionsOpen().Add(3);
  metrics::DbConnectionsBusy().Add(1);
  const std::string text = metrics::Exposition();
  const Exposition after = ReadExposition(text);
  auto delta = [&](const std::string& key) { return after.Get(key) - before.Get(key); };

  const std::map<std::string, std::string> families{
      {"tolvanor_requests_total", "counter"},          {"tolvanor_request_duration_seconds", "histogram"},
      {"tolvanor_requests_in_flight", "gauge"},        {"tolvanor_connections_open", "gauge"},
      {"tolvanor_db_connections", "gauge"},            {"tolvanor_orders_stored_total", "counter"},
      {"tolvanor_order_items_stored_total", "counter"}, {"tolvanor_stock_shortages_total", "counter"},
      {"tolvanor_db_statements_stopped_total", "counter"}, {"tolvanor_remote_sql_refused_total", "counter"},
      {"tolvanor_pending_reply_bytes", "gauge"},
      {"process_resident_memory_bytes", "gauge"},      {"process_start_time_seconds", "gauge"},
  };
  EXPECT_EQ(after.types, families);
  for (const auto& [family, type] : families) EXPECT_TRUE(after.helps.contains(family)) << family;

  EXPECT_EQ(delta("tolvanor_requests_total{event=\"Configuracao\",code=\"200\"}"), 2);
  EXPECT_EQ(delta("tolvanor_requests_total{event=\"Configuracao\",code=\"401\"}"), 1);
  EXPECT_EQ(delta("tolvanor_requests_total{event=\"unknown\",code=\"404\"}"), 1);
  EXPECT_EQ(delta("tolvanor_requests_total{event=\"Odd\"Na\\me\",code=\"500\"}"), 1);
  const std::string bucket = "tolvanor_request_duration_seconds_bucket{event=\"Configuracao\",le=";
  EXPECT_EQ(delta(bucket + "\"0.0025\"}"), 0);
  EXPECT_EQ(delta(bucket + "\"0.005\"}"), 1);
  EXPECT_EQ(delta(bucket + "\"2.5\"}"), 2);
  EXPECT_EQ(delta(bucket + "\"30\"}"), 2);
  EXPECT_EQ(delta(bucket + "\"+Inf\"}"), 3);
  EXPECT_EQ(after.Get(bucket + "\"+Inf\"}"), after.Get("tolvanor_request_duration_seconds_count{event=\"Configuracao\"}"));
  EXPECT_NEAR(delta("tolvanor_request_duration_seconds_sum{event=\"Configuracao\"}"), 62.503, 1e-9);
  double previous = 0;  // buckets are cumulative
  for (std::string_view le : metrics::kDurationBucketLabels) {
    const double count = after.Get(bucket + "\"" + std::string(le) + "\"}");
    EXPECT_GE(count, previous) << le;
    previous = count;
  }

  EXPECT_EQ(delta("tolvanor_orders_stored_total"), 2);
  EXPECT_EQ(delta("tolvanor_order_items_stored_total"), 5);
  EXPECT_EQ(delta("tolvanor_stock_shortages_total"), 1);
  EXPECT_EQ(delta("tolvanor_connections_open"), 3);
  EXPECT_EQ(delta("tolvanor_db_connections{state=\"busy\"}"), 1);
  EXPECT_TRUE(after.Has("tolvanor_db_connections{state=\"idle\"}"));
  EXPECT_TRUE(after.Has("tolvanor_requests_in_flight"));
  EXPECT_GT(after.Get("process_resident_memory_bytes"), 1e6);
  const double started = after.Get("process_start_time_seconds");
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(started, now - 3600);  // this test process started within the hour
  EXPECT_LE(started, now + 1);
  metrics::ConnectionsOpen().Add(-3);
  metrics::DbConnectionsBusy().Add(-1);
}

}  // namespace
}  // namespace tolvanor::testing
