#include "metrics/metrics.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "wire/ascii.h"

namespace tolvanor::metrics {
namespace {

constexpr std::string_view kUnknown = "unknown";

struct EventStats {
  std::array<std::atomic<std::uint64_t>, EventSnapshot::kLastStatus - EventSnapshot::kFirstStatus + 1> byStatus{};
  std::array<std::atomic<std::uint64_t>, kDurationBuckets.size() + 1> buckets{};
  std::atomic<std::uint64_t> sumNanos{0};
};

// Counts of every event, "unknown" first. Static storage: nothing is allocated, and pages of
// events never counted are never touched.
std::array<EventStats, kMaxEvents + 1> gStats;

// The bucket bounds in nanoseconds, so that a request's duration is placed without floats.
constexpr std::array<std::int64_t, kDurationBuckets.size()> kBucketNanos = [] {
  std::array<std::int64_t, kDurationBuckets.size()> nanos{};
  for (std::size_t i = 0; i < nanos.size(); ++i) nanos[i] = static_cast<std::int64_t>(kDurationBuckets[i] * 1e9 + 0.5);
  return nanos;
}();

// Case-insensitive order, for the look-up of names.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return wire::LowerAsciiChar(x) < wire::LowerAsciiChar(y);
  });
}

struct EventTable {
  std::vector<std::string> names;              // by id - 1, as declared
  std::vector<std::pair<std::string_view, EventId>> sorted;  // for FindEvent
};

EventTable gTable;
std::once_flag gDeclared;
std::atomic<bool> gReady{false};  // gTable is complete and never changes again

}  // namespace

Counter& OrdersStored() { static Counter c; return c; }
Counter& OrderItemsStored() { static Counter c; return c; }
Counter& StockShortages() { static Counter c; return c; }
Counter& AuthFailures(AuthKind kind) {
  static std::array<Counter, kAuthKindNames.size()> c;
  return c[static_cast<std::size_t>(kind) % c.size()];
}
Counter& AuthThrottled(AuthKind kind) {
  static std::array<Counter, kAuthKindNames.size()> c;
  return c[static_cast<std::size_t>(kind) % c.size()];
}
Counter& DbStatementsStopped() { static Counter c; return c; }
Gauge& PendingReplyBytes() { static Gauge g; return g; }
Counter& RemoteSqlBusy() { static Counter c; return c; }
Counter& RepliesBusy() { static Counter c; return c; }
Counter& ConnDefsRefused() { static Counter c; return c; }
Counter& ResultLimitRefused() { static Counter c; return c; }
Gauge& RequestsInFlight() { static Gauge g; return g; }
Gauge& ConnectionsOpen() { static Gauge g; return g; }
Gauge& DbConnectionsBusy() { static Gauge g; return g; }
Gauge& DbConnectionsIdle() { static Gauge g; return g; }

void DeclareEvents(std::span<const std::string_view> names) {
  std::call_once(gDeclared, [names] {
    EventTable table;
    for (std::string_view name : names) {
      const bool repeated = std::any_of(table.names.begin(), table.names.end(),
                                        [name](const std::string& n) { return wire::EqualsIgnoringCase(n, name); });
      if (name.empty() || repeated) continue;
      if (table.names.size() == kMaxEvents) throw std::length_error("more event names than the metrics can count");
      table.names.emplace_back(name);
    }
    for (std::size_t i = 0; i < table.names.size(); ++i) {
      table.sorted.emplace_back(table.names[i], static_cast<EventId>(i + 1));
    }
    std::sort(table.sorted.begin(), table.sorted.end(),
              [](const auto& a, const auto& b) { return LessIgnoringCase(a.first, b.first); });
    gTable = std::move(table);  // the views in `sorted` point into the strings, which move along
    gReady.store(true, std::memory_order_release);
  });
}

EventId FindEvent(std::string_view name) noexcept {
  if (!gReady.load(std::memory_order_acquire)) return kUnknownEvent;
  const auto& sorted = gTable.sorted;
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const auto& entry, std::string_view n) { return LessIgnoringCase(entry.first, n); });
  if (it == sorted.end() || !wire::EqualsIgnoringCase(it->first, name)) return kUnknownEvent;
  return it->second;
}

std::string_view EventName(EventId id) noexcept {
  if (id == kUnknownEvent || !gReady.load(std::memory_order_acquire) || id > gTable.names.size()) return kUnknown;
  return gTable.names[id - 1];
}

std::size_t EventCount() noexcept {
  return 1 + (gReady.load(std::memory_order_acquire) ? gTable.names.size() : 0);
}

void CountRequest(EventId event, int status) noexcept {
  if (event >= gStats.size()) event = kUnknownEvent;
  if (status < EventSnapshot::kFirstStatus || status > EventSnapshot::kLastStatus) status = 500;
  gStats[event].byStatus[static_cast<std::size_t>(status - EventSnapshot::kFirstStatus)].fetch_add(
      1, std::memory_order_relaxed);
}

void ObserveDuration(EventId event, std::chrono::nanoseconds duration) noexcept {
  if (event >= gStats.size()) event = kUnknownEvent;
  const std::int64_t nanos = std::max<std::int64_t>(duration.count(), 0);
  std::size_t bucket = 0;
  while (bucket < kBucketNanos.size() && nanos > kBucketNanos[bucket]) ++bucket;
  EventStats& stats = gStats[event];
  stats.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  stats.sumNanos.fetch_add(static_cast<std::uint64_t>(nanos), std::memory_order_relaxed);
}

EventSnapshot SnapshotOf(EventId event) noexcept {
  EventSnapshot snapshot;
  if (event >= gStats.size()) return snapshot;
  const EventStats& stats = gStats[event];
  for (std::size_t i = 0; i < snapshot.byStatus.size(); ++i) {
    snapshot.byStatus[i] = stats.byStatus[i].load(std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < snapshot.buckets.size(); ++i) {
    snapshot.buckets[i] = stats.buckets[i].load(std::memory_order_relaxed);
    snapshot.durationCount += snapshot.buckets[i];
  }
  snapshot.durationSum = static_cast<double>(stats.sumNanos.load(std::memory_order_relaxed)) / 1e9;
  return snapshot;
}

}  // namespace tolvanor::metrics
