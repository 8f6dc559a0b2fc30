/*
 * Converts day counts since 1899-12-30 to whole seconds and to text, and back. DateTimeToText and
 * TextToDateTime both count from kDayZero with the chrono calendar. Both read a negative count as
 * its whole day toward zero plus the time as a positive fraction, so they agree on values before
 * that day.
 */
#include "wire/date_value.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "wire/ascii.h"
#include "wire/errors.h"
#include "wire/float_text.h"

namespace tolvanor::wire {
namespace {

[[noreturn]] void ThrowNotDate(std::string_view text) {
  throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
}

const std::chrono::sys_days kDayZero{std::chrono::year{1899} / 12 / 30};

}  // namespace

std::int64_t DateTimeToUnix(double dayCount) {
  double seconds = RoundHalfEven(dayCount * 86400.0);
  // The negated test also rejects NaN. The bounds lie inside the int64 range, so the cast below is
  // defined.
  if (!(seconds > -9.2e18 && seconds < 9.2e18)) {
    throw ConversionError("date-time value out of range");
  }
  return static_cast<std::int64_t>(seconds);
}

double UnixToDateTime(std::int64_t seconds) { return static_cast<double>(seconds) / 86400.0; }

std::string DateTimeToText(double dayCount) {
  using namespace std::chrono;
  // NaN, infinities and magnitudes of three million days or more are written as plain numbers.
  if (!(std::fabs(dayCount) < 3.0e6)) return FloatToText(dayCount);
  // Day counts before the epoch keep the time of day as a positive fraction: -1.25 is
  // 1899-12-29 06:00.
  double whole = std::trunc(dayCount);
  auto secondsOfDay = static_cast<long>(RoundHalfEven(std::fabs(dayCount - whole) * 86400.0));
  auto day = static_cast<long>(whole);
  // Rounding can reach a full day: 0.9999999 days is 86399.99 s, which rounds to 86400, so the day
  // moves on and the time becomes 00:00:00.
  if (secondsOfDay >= 86400) {
    secondsOfDay -= 86400;
    day += 1;
  }
  year_month_day ymd{kDayZero + days{day}};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                secondsOfDay / 3600, secondsOfDay / 60 % 60, secondsOfDay % 60);
  return buf;
}

double TextToDateTime(std::string_view text) {
  using namespace std::chrono;
  std::string_view t = TrimControlsAndSpaces(text);
  // A text with no '/' and no '-' after its first character is read as a day count, so "-1.25"
  // gives -1.25.
  if (t.find('-', 1) == std::string_view::npos && t.find('/') == std::string_view::npos) {
    try {
      return TextToFloat(t);
    } catch (const ConversionError&) {
      ThrowNotDate(text);
    }
  }
  int y = 0;
  unsigned mo = 0;
  unsigned d = 0;
  int h = 0;
  int mi = 0;
  int s = 0;
  int consumed = 0;
  std::string s0(t);
  bool iso = std::sscanf(s0.c_str(), "%4d-%2u-%2u%n", &y, &mo, &d, &consumed) == 3;
  if (!iso && std::sscanf(s0.c_str(), "%2u/%2u/%4d%n", &d, &mo, &y, &consumed) != 3) ThrowNotDate(text);
  std::string_view rest = t.substr(static_cast<std::size_t>(consumed));
  if (!rest.empty()) {
    std::string r(rest);
    int used = 0;
    // used is set after the minutes and again after the seconds, so the rest must be a whole time:
    // " 10:30" passes, " 10:30x" fails.
    int fields = std::sscanf(r.c_str(), " %2d:%2d%n:%2d%n", &h, &mi, &used, &s, &used);
    if (fields < 2 || static_cast<std::size_t>(used) != r.size()) ThrowNotDate(text);
  }
  year_month_day ymd{year{y}, month{mo}, day{d}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) ThrowNotDate(text);
  double dayNumber = static_cast<double>((sys_days{ymd} - kDayZero).count());
  double fraction = (h * 3600 + mi * 60 + s) / 86400.0;
  // For negative days the time is subtracted, so it stays a positive fraction of that day.
  return dayNumber >= 0 ? dayNumber + fraction : dayNumber - fraction;
}

}  // namespace tolvanor::wire
