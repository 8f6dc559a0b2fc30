#include "metrics/process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#ifndef TOLVANOR_VERSION
#error "TOLVANOR_VERSION comes from the project's version (src/metrics/CMakeLists.txt)"
#endif

namespace tolvanor::metrics {
namespace {

// Start of the process in seconds since the epoch: its start in clock ticks after boot
// (/proc/self/stat, field 22) plus the boot time (/proc/stat, "btime"); 0 when unknown.
double StartTimeSeconds() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const double ticks = std::strtod(field.c_str(), nullptr);
  std::ifstream procStat("/proc/stat");
  std::string key;
  long long bootTime = 0;
  while (procStat >> key) {
    if (key == "btime") {
      procStat >> bootTime;
      break;
    }
  }
  const long hz = sysconf(_SC_CLK_TCK);
  if (bootTime == 0 || hz <= 0) return 0;
  return static_cast<double>(bootTime) + ticks / static_cast<double>(hz);
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

std::string_view Version() noexcept { return TOLVANOR_VERSION; }

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  static const double startTime = StartTimeSeconds();  // it never changes
  f.startTimeSeconds = startTime;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) f.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    f.maxFds = static_cast<double>(limit.rlim_cur);  // RLIM_INFINITY shows as 2^64-1, as other exporters show it
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++f.openFds;
  }
  if (f.openFds > 0) --f.openFds;  // the one the listing itself held open
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  if (statm >> size >> resident) {
    const long long page = sysconf(_SC_PAGESIZE);
    f.virtualBytes = size * page;
    f.residentBytes = resident * page;
  }
  return f;
}

}  // namespace tolvanor::metrics
