// The process's own figures, as Prometheus' process collector names them, and the program's
// version. Read from /proc and getrusage when asked (a scrape, a page view), never counted.
#pragma once

#include <string_view>

namespace tolvanor::metrics {

// The project's version ("0.1.0"), the one --version, /metrics, the status page and the
// package show.
std::string_view Version() noexcept;

struct ProcessFigures {
  double cpuSeconds = 0;         // process_cpu_seconds_total: user and system time
  long long openFds = 0;         // process_open_fds
  double maxFds = 0;             // process_max_fds: the soft descriptor limit
  long long virtualBytes = 0;    // process_virtual_memory_bytes
  long long residentBytes = 0;   // process_resident_memory_bytes
  double startTimeSeconds = 0;   // process_start_time_seconds, since the epoch
};

// A figure that cannot be read is 0.
ProcessFigures ReadProcessFigures();

}  // namespace tolvanor::metrics
