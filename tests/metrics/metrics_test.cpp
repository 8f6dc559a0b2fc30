// The counters and their Prometheus text, read back with a strict reader of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/history.h"
#include "metrics/metrics.h"
#include "metrics/process.h"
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
  metrics::AuthFailures(metrics::AuthKind::basic).Add(4);
  metrics::AuthThrottled(metrics::AuthKind::login).Add(2);
  const std::string text = metrics::Exposition();
  const Exposition after = ReadExposition(text);
  auto delta = [&](const std::string& key) { return after.Get(key) - before.Get(key); };

  const std::map<std::string, std::string> families{
      {"tolvanor_requests_total", "counter"},          {"tolvanor_request_duration_seconds", "histogram"},
      {"tolvanor_requests_in_flight", "gauge"},        {"tolvanor_connections_open", "gauge"},
      {"tolvanor_db_connections", "gauge"},            {"tolvanor_orders_stored_total", "counter"},
      {"tolvanor_order_items_stored_total", "counter"}, {"tolvanor_stock_shortages_total", "counter"},
      {"tolvanor_build_info", "gauge"},                {"process_cpu_seconds_total", "counter"},
      {"process_open_fds", "gauge"},                   {"process_max_fds", "gauge"},
      {"process_virtual_memory_bytes", "gauge"},       {"process_resident_memory_bytes", "gauge"},
      {"process_start_time_seconds", "gauge"},
      {"tolvanor_auth_failures_total", "counter"},     {"tolvanor_auth_throttled_total", "counter"},
      {"tolvanor_db_statements_stopped_total", "counter"}, {"tolvanor_remote_sql_refused_total", "counter"},
      {"tolvanor_pending_reply_bytes", "gauge"},
  };
  EXPECT_EQ(after.types, families);
  for (const auto& [family, type] : families) EXPECT_TRUE(after.helps.contains(family)) << family;

  EXPECT_EQ(delta("tolvanor_auth_failures_total{kind=\"basic\"}"), 4);
  EXPECT_EQ(delta("tolvanor_auth_failures_total{kind=\"login\"}"), 0);
  EXPECT_EQ(delta("tolvanor_auth_throttled_total{kind=\"login\"}"), 2);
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
  EXPECT_EQ(after.Get("tolvanor_build_info{version=\"" + std::string(metrics::Version()) + "\"}"), 1);
  EXPECT_TRUE(std::string(metrics::Version()).find('.') != std::string::npos) << metrics::Version();
  EXPECT_GT(after.Get("process_resident_memory_bytes"), 1e6);
  EXPECT_GE(after.Get("process_virtual_memory_bytes"), after.Get("process_resident_memory_bytes"));
  EXPECT_GT(after.Get("process_cpu_seconds_total"), 0);
  EXPECT_GE(after.Get("process_open_fds"), 3);  // standard input, output and error at least
  EXPECT_GE(after.Get("process_max_fds"), after.Get("process_open_fds"));
  const double started = after.Get("process_start_time_seconds");
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(started, now - 3600);  // this test process started within the hour
  EXPECT_LE(started, now + 1);
  metrics::ConnectionsOpen().Add(-3);
  metrics::DbConnectionsBusy().Add(-1);
}

// The quantiles the status page draws, from per-bucket counts as Prometheus'
// histogram_quantile estimates them (buckets 0.5 ms, 1 ms, 2.5 ms, ...).
TEST(Metrics, QuantilesOfADurationHistogram) {
  using Buckets = std::array<std::uint64_t, metrics::kDurationBuckets.size() + 1>;
  struct Case {
    const char* what;
    Buckets buckets;
    double q;
    double expected;
  } cases[] = {
      {"nothing counted", Buckets{}, 0.5, -1},
      {"all in the first bucket: linear from 0", Buckets{10}, 0.5, 0.00025},
      {"halfway into the second bucket", Buckets{10, 10}, 0.75, 0.00075},
      {"upper bound of the first bucket", Buckets{10, 10}, 0.5, 0.0005},
      {"empty buckets in between are skipped", Buckets{1, 0, 0, 1}, 0.99, 0.005 - 0.0025 * 0.02},
      {"only +Inf: the highest bound", [] { Buckets b{}; b.back() = 3; return b; }(), 0.5, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(metrics::Quantile(c.q, c.buckets), c.expected, 1e-9);
  }
}

// A point holds what the counters moved in its step; the ring keeps the newest points.
TEST(Metrics, HistoryKeepsTheStepsOfTheLastPoints) {
  Declare();
  const metrics::EventId items = metrics::FindEvent("PedidosItens");
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  metrics::History history(3);
  history.Record(t0);  // the start: no point
  EXPECT_TRUE(history.Points(t0, false).empty());
  for (int step = 1; step <= 4; ++step) {
    for (int i = 0; i < step; ++i) metrics::CountRequest(items, i == 0 ? 401 : 200);
    metrics::ObserveDuration(items, std::chrono::milliseconds(3 * step));
    metrics::OrderItemsStored().Add(step);
    history.Record(t0 + std::chrono::seconds(10 * step));
  }
  const auto points = history.Points(t0 + std::chrono::seconds(40), false);
  ASSERT_EQ(points.size(), 3u);  // the first of four went
  for (int i = 0; i < 3; ++i) {
    const int step = i + 2;
    SCOPED_TRACE(step);
    const auto& p = points[static_cast<std::size_t>(i)];
    EXPECT_EQ(p.unixMillis, (1'700'000'000LL + 10 * step) * 1000);
    EXPECT_DOUBLE_EQ(p.seconds, 10);
    EXPECT_EQ(p.requests[items], static_cast<std::uint32_t>(step));
    EXPECT_EQ(p.clientErrors, 1u);
    EXPECT_EQ(p.failedCredentials, 1u);
    EXPECT_EQ(p.orderItems, static_cast<std::uint32_t>(step));
    // One request of 3*step ms: the quantile lies inside its bucket.
    const double seconds = 0.003 * step;
    const auto upper = std::lower_bound(metrics::kDurationBuckets.begin(), metrics::kDurationBuckets.end(), seconds);
    EXPECT_GT(p.latency[1][1], *(upper - 1));
    EXPECT_LE(p.latency[1][1], *upper + 1e-7);
    EXPECT_LT(p.latency[0][0], 0);  // no Pedidos requests: no quantile
  }
  // The live point: what moved since the last one, not stored.
  metrics::CountRequest(items, 200);
  const auto live = history.Points(t0 + std::chrono::seconds(45), true);
  ASSERT_EQ(live.size(), 4u);
  EXPECT_EQ(live.back().requests[items], 1u);
  EXPECT_DOUBLE_EQ(live.back().seconds, 5);
  EXPECT_EQ(history.Points(t0 + std::chrono::seconds(45), false).size(), 3u);
}

}  // namespace
}  // namespace tolvanor::testing
