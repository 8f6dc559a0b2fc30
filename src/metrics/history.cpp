#include "metrics/history.h"

namespace tolvanor::metrics {

double Quantile(double q, const std::array<std::uint64_t, kDurationBuckets.size() + 1>& buckets) {
  std::uint64_t total = 0;
  for (std::uint64_t b : buckets) total += b;
  if (total == 0) return -1;
  const double rank = q * static_cast<double>(total);
  std::uint64_t below = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    if (static_cast<double>(below + buckets[i]) >= rank && buckets[i] > 0) {
      if (i == kDurationBuckets.size()) return kDurationBuckets.back();  // +Inf: the highest bound
      const double lower = i == 0 ? 0 : kDurationBuckets[i - 1];
      const double upper = kDurationBuckets[i];
      return lower + (upper - lower) * (rank - static_cast<double>(below)) / static_cast<double>(buckets[i]);
    }
    below += buckets[i];
  }
  return kDurationBuckets.back();
}

History::History(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity), ring_(capacity_) {}

History::Totals History::Read(std::chrono::system_clock::time_point now) {
  Totals t;
  t.unixMillis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::size_t events = std::min(EventCount(), t.requests.size());
  for (std::size_t id = 0; id < events; ++id) {
    const EventSnapshot s = SnapshotOf(static_cast<EventId>(id));
    for (std::size_t i = 0; i < s.byStatus.size(); ++i) {
      const std::uint64_t n = s.byStatus[i];
      if (n == 0) continue;
      const int status = static_cast<int>(i) + EventSnapshot::kFirstStatus;
      t.requests[id] += n;
      if (status >= 400 && status < 500) t.clientErrors += n;
      if (status >= 500 && status < 600) t.serverErrors += n;
      if (status == 401) t.failedCredentials += n;
    }
  }
  for (std::size_t e = 0; e < kLatencyEvents.size(); ++e) {
    const EventId id = FindEvent(kLatencyEvents[e]);
    if (id != kUnknownEvent) t.buckets[e] = SnapshotOf(id).buckets;
  }
  t.orders = OrdersStored().Value();
  t.orderItems = OrderItemsStored().Value();
  t.stockShortages = StockShortages().Value();
  return t;
}

HistoryPoint History::Between(const Totals& before, const Totals& after) {
  auto delta = [](std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>(b >= a ? b - a : 0); };
  HistoryPoint p;
  p.unixMillis = after.unixMillis;
  p.seconds = static_cast<double>(after.unixMillis - before.unixMillis) / 1000.0;
  for (std::size_t id = 0; id < p.requests.size(); ++id) p.requests[id] = delta(before.requests[id], after.requests[id]);
  p.clientErrors = delta(before.clientErrors, after.clientErrors);
  p.serverErrors = delta(before.serverErrors, after.serverErrors);
  p.failedCredentials = delta(before.failedCredentials, after.failedCredentials);
  p.orders = delta(before.orders, after.orders);
  p.orderItems = delta(before.orderItems, after.orderItems);
  p.stockShortages = delta(before.stockShortages, after.stockShortages);
  for (std::size_t e = 0; e < kLatencyEvents.size(); ++e) {
    std::array<std::uint64_t, kDurationBuckets.size() + 1> step{};
    for (std::size_t b = 0; b < step.size(); ++b) step[b] = delta(before.buckets[e][b], after.buckets[e][b]);
    const double qs[3] = {0.5, 0.95, 0.99};
    for (int q = 0; q < 3; ++q) p.latency[e][q] = static_cast<float>(Quantile(qs[q], step));
  }
  p.dbBusy = static_cast<std::int32_t>(DbConnectionsBusy().Value());
  p.dbIdle = static_cast<std::int32_t>(DbConnectionsIdle().Value());
  p.connectionsOpen = static_cast<std::int32_t>(ConnectionsOpen().Value());
  return p;
}

void History::Record(std::chrono::system_clock::time_point now) {
  const Totals totals = Read(now);
  std::lock_guard lock(mutex_);
  if (started_) {
    ring_[next_] = Between(last_, totals);
    next_ = (next_ + 1) % capacity_;
    size_ = std::min(size_ + 1, capacity_);
  }
  started_ = true;
  last_ = totals;
}

std::vector<HistoryPoint> History::Points(std::chrono::system_clock::time_point now, bool withLive) const {
  const Totals totals = withLive ? Read(now) : Totals{};
  std::lock_guard lock(mutex_);
  std::vector<HistoryPoint> points;
  points.reserve(size_ + 1);
  for (std::size_t i = 0; i < size_; ++i) points.push_back(ring_[(next_ + capacity_ - size_ + i) % capacity_]);
  if (withLive && started_ && totals.unixMillis > last_.unixMillis) points.push_back(Between(last_, totals));
  return points;
}

}  // namespace tolvanor::metrics
