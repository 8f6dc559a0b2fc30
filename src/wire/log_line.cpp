#include "wire/log_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace tolvanor::wire {

std::string UtcLogTime(std::chrono::system_clock::time_point t, bool milliseconds) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[96];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (milliseconds) {
    std::snprintf(text, sizeof text, ".%03dZ", static_cast<int>(((ms % 1000) + 1000) % 1000));
    out += text;
  } else {
    out += 'Z';
  }
  return out;
}

void WriteLogLine(int fd, std::string_view line) noexcept {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tolvanor::wire
