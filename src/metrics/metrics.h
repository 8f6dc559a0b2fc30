// Process-wide counters of the service, read by the admin port's /metrics (exposition.h).
//
// Counting sits on the device path, so it costs a few relaxed atomic additions and nothing
// else: no lock, no allocation, no map. The names a request may be counted under are fixed
// once at start (DeclareEvents); a name the server does not know is counted as "unknown", so
// callers can never make new label values.
//
// Where each count is made:
//   requests, their duration, requests in flight  the service host, around the intake
//   connections open                              the HTTP listener of the service port
//   database connections                          db::Connection (open = busy, no idle ones
//                                                 while every request opens its own)
//   orders, order items, stock shortages          the orders handlers, once committed
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvanor::metrics {

class Counter {
 public:
  void Add(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(std::int64_t n) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(std::int64_t n) noexcept { value_.store(n, std::memory_order_relaxed); }
  std::int64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// tolvanor_orders_stored_total, tolvanor_order_items_stored_total, tolvanor_stock_shortages_total
Counter& OrdersStored();
Counter& OrderItemsStored();
Counter& StockShortages();
// tolvanor_auth_failures_total{kind} and tolvanor_auth_throttled_total{kind}: failed credential
// checks, and attempts refused unchecked because their client or account was throttled; by
// kind of check only (never by user or address).
enum class AuthKind { basic, login };
inline constexpr std::array<std::string_view, 2> kAuthKindNames{"basic", "login"};
Counter& AuthFailures(AuthKind kind);
Counter& AuthThrottled(AuthKind kind);
// tolvanor_db_statements_stopped_total: server connections ended from a side connection
// because the server gave up on their statement (timeout, abandoned at a stop).
Counter& DbStatementsStopped();
// tolvanor_remote_sql_refused_total{reason}: remote SQL calls refused before running:
// "busy" (the concurrency cap), "conndefs" (connection definitions naming a host that is not
// admitted or that could not be reached), "result_limit" (a result over TOLVANOR_RESULT_LIMIT),
// "replies" (replies waiting for their readers over TOLVANOR_REPLY_BUDGET).
Counter& RemoteSqlBusy();
Counter& RepliesBusy();
Counter& ConnDefsRefused();
Counter& ResultLimitRefused();
// tolvanor_pending_reply_bytes: bytes of replies handed to the network and not yet taken by
// their clients (slow readers); remote SQL waits while they pass TOLVANOR_REPLY_BUDGET.
Gauge& PendingReplyBytes();
// tolvanor_requests_in_flight, tolvanor_connections_open
Gauge& RequestsInFlight();
Gauge& ConnectionsOpen();
// tolvanor_db_connections{state="busy"} and {state="idle"}: a connection pool sets both; while
// every request opens its own connection, busy is the connections open and idle stays 0.
Gauge& DbConnectionsBusy();
Gauge& DbConnectionsIdle();

// --- requests by event or method name ---

// Index of a name in the declared table; 0 is "unknown".
using EventId = std::uint16_t;
inline constexpr EventId kUnknownEvent = 0;
// Names the table can hold besides "unknown".
inline constexpr std::size_t kMaxEvents = 63;

// Fixes the names requests are counted under (the server events and pooler methods, as
// declared). The first call wins, for the life of the process: later calls change nothing.
// Names are compared ignoring ASCII case; a repeated name is kept once. Throws
// std::length_error for more than kMaxEvents names. Call it before requests are served.
void DeclareEvents(std::span<const std::string_view> names);

// The declared name equal to `name` ignoring case, or kUnknownEvent. No allocation.
EventId FindEvent(std::string_view name) noexcept;
// The name an id is shown as ("unknown" for kUnknownEvent and ids out of the table).
std::string_view EventName(EventId id) noexcept;
// Ids 0 (unknown) to EventCount()-1 are in use.
std::size_t EventCount() noexcept;

// tolvanor_requests_total{event,code}: one reply with HTTP status `status` (100-999; others
// count as 500).
void CountRequest(EventId event, int status) noexcept;
// tolvanor_request_duration_seconds{event}: how long one request took.
void ObserveDuration(EventId event, std::chrono::nanoseconds duration) noexcept;

// Upper bounds of the duration histogram's buckets, in seconds, and as the "le" labels show
// them; a last bucket "+Inf" takes everything.
inline constexpr std::array<double, 15> kDurationBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                         0.25,   0.5,   1,      2.5,   5,     10,   30};
inline constexpr std::array<std::string_view, 15> kDurationBucketLabels{
    "0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10", "30"};

// A copy of one event's counts, for the exposition and tests.
struct EventSnapshot {
  static constexpr int kFirstStatus = 100;
  static constexpr int kLastStatus = 999;
  std::array<std::uint64_t, kLastStatus - kFirstStatus + 1> byStatus{};
  std::array<std::uint64_t, kDurationBuckets.size() + 1> buckets{};  // per bucket, not cumulative; last: +Inf
  std::uint64_t durationCount = 0;
  double durationSum = 0;  // seconds
};
EventSnapshot SnapshotOf(EventId event) noexcept;

}  // namespace tolvanor::metrics
