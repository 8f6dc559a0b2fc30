// The last hour of the counters, for the admin port's status page: a ring of fixed size, one
// point per step (10 s), each holding what happened in its step. A timer takes the points
// (Record) from the counters of metrics.h: the device path does no work for it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/metrics.h"

namespace tolvanor::metrics {

// The events whose upload latency the history keeps, in this order.
inline constexpr std::array<std::string_view, 2> kLatencyEvents{"Pedidos", "PedidosItens"};

struct HistoryPoint {
  std::int64_t unixMillis = 0;  // when the point was taken (its step's end)
  double seconds = 0;           // length of its step
  std::array<std::uint32_t, kMaxEvents + 1> requests{};  // answered in the step, by event id
  std::uint32_t clientErrors = 0;       // 4xx replies
  std::uint32_t serverErrors = 0;       // 5xx replies
  std::uint32_t failedCredentials = 0;  // 401 replies
  std::uint32_t orders = 0, orderItems = 0, stockShortages = 0;
  // p50, p95, p99 in seconds of each of kLatencyEvents' requests in the step; negative when
  // there were none. Estimated from the duration histogram as Prometheus' histogram_quantile
  // does (linear within a bucket).
  std::array<std::array<float, 3>, kLatencyEvents.size()> latency{};
  // Gauges at the point's time.
  std::int32_t dbBusy = 0, dbIdle = 0, connectionsOpen = 0;
};

class History {
 public:
  // `capacity` points; the first Record only sets where counting starts.
  explicit History(std::size_t capacity = 360);

  // Takes a point: what the counters moved since the previous one.
  void Record(std::chrono::system_clock::time_point now);
  // The stored points, oldest first, and (when `withLive`) the point Record would take now,
  // which is not stored: a page shows the last seconds too.
  std::vector<HistoryPoint> Points(std::chrono::system_clock::time_point now, bool withLive) const;

  std::size_t Capacity() const { return capacity_; }

 private:
  // Running totals of the counters, as last read.
  struct Totals {
    std::int64_t unixMillis = 0;
    std::array<std::uint64_t, kMaxEvents + 1> requests{};
    std::uint64_t clientErrors = 0, serverErrors = 0, failedCredentials = 0;
    std::uint64_t orders = 0, orderItems = 0, stockShortages = 0;
    std::array<std::array<std::uint64_t, kDurationBuckets.size() + 1>, kLatencyEvents.size()> buckets{};
  };
  static Totals Read(std::chrono::system_clock::time_point now);
  static HistoryPoint Between(const Totals& before, const Totals& after);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<HistoryPoint> ring_;  // capacity_ points, allocated once
  std::size_t next_ = 0;            // where the next point goes
  std::size_t size_ = 0;
  bool started_ = false;
  Totals last_;
};

// The q-quantile (0..1) of a histogram's per-bucket counts (last: +Inf) over
// kDurationBuckets, in seconds; negative when the counts are all 0.
double Quantile(double q, const std::array<std::uint64_t, kDurationBuckets.size() + 1>& buckets);

}  // namespace tolvanor::metrics
