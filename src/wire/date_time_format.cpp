#include "wire/date_time_format.h"

#include <cmath>
#include <cstdint>

#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Day counts of 0001-01-01 and of the day after 9999-12-31.
constexpr double kFirstDay = -693'593.0;
constexpr double kEndDay = 2'958'466.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 25'569;

bool ContainsAnyIgnoringCase(std::string_view text, std::string_view chars) {
  for (char c : text) {
    if (chars.find(LowerAsciiChar(c)) != std::string_view::npos) return true;
  }
  return false;
}

std::string RemoveIgnoringCase(std::string_view text, std::string_view chars) {
  std::string out;
  for (char c : text) {
    if (chars.find(LowerAsciiChar(c)) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

bool IsM(char c) { return c == 'm' || c == 'M'; }

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second, milli;
};

Civil Decode(double dayCount) {
  if (!std::isfinite(dayCount) || dayCount < kFirstDay || dayCount >= kEndDay) {
    throw ConversionError("date-time value is outside the years 1 to 9999");
  }
  // Whole milliseconds, halves to even; the date is the whole part toward zero and the time
  // of day the absolute fraction, as day counts have always been read (-1.25 is 29 December
  // 1899 06:00).
  auto ms = static_cast<std::int64_t>(std::nearbyint(dayCount * static_cast<double>(kMsPerDay)));
  std::int64_t days = ms / kMsPerDay;
  std::int64_t time = (ms < 0 ? -ms : ms) % kMsPerDay;

  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  std::int64_t z = days - kUnixEpochDay + 719'468;
  std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  auto doe = static_cast<std::uint64_t>(z - era * 146'097);
  std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::uint64_t mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<std::int64_t>(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<unsigned>(time / 3'600'000);
  c.minute = static_cast<unsigned>(time / 60'000 % 60);
  c.second = static_cast<unsigned>(time / 1000 % 60);
  c.milli = static_cast<unsigned>(time % 1000);
  return c;
}

void AppendNumber(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

[[noreturn]] void Unsupported(std::string_view what) {
  throw WireError("date-time format: " + std::string(what) + " is not supported");
}

}  // namespace

std::string FormatDateTime(std::string_view format, double dayCount) {
  const Civil c = Decode(dayCount);
  std::string out;
  bool afterHour = false;  // an "m" right after an hour pattern means minutes
  std::size_t i = 0;
  while (i < format.size()) {
    const char ch = format[i];
    const char lower = LowerAsciiChar(ch);
    if (ch == '"' || ch == '\'') {
      std::size_t close = format.find(ch, i + 1);
      std::size_t end = close == std::string_view::npos ? format.size() : close;
      out.append(format.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? format.size() : close + 1;
      continue;
    }
    if (lower == 'a' && (StartsWithIgnoringCase(format.substr(i), "am/pm") ||
                         StartsWithIgnoringCase(format.substr(i), "a/p") ||
                         StartsWithIgnoringCase(format.substr(i), "ampm"))) {
      Unsupported("an AM/PM marker");
    }
    if (lower == 'c' || lower == 't') Unsupported(std::string("the pattern letter '") + ch + "'");
    if (std::string_view("dmyhnsz").find(lower) == std::string_view::npos) {
      out.push_back(ch);
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < format.size() && LowerAsciiChar(format[i + run]) == lower) ++run;
    i += run;
    const int width = run >= 2 ? 2 : 1;
    switch (lower) {
      case 'd':
        if (run > 2) Unsupported("a day name or ready-made date format");
        AppendNumber(out, c.day, width);
        break;
      case 'm':
        if (run > 2) Unsupported("a month name");
        AppendNumber(out, afterHour ? c.minute : c.month, width);
        break;
      case 'y':
        if (run <= 2) {
          AppendNumber(out, c.year % 100, 2);
        } else {
          AppendNumber(out, c.year, 4);
        }
        break;
      case 'h':
        AppendNumber(out, c.hour, width);
        break;
      case 'n':
        AppendNumber(out, c.minute, width);
        break;
      case 's':
        AppendNumber(out, c.second, width);
        break;
      case 'z':
        AppendNumber(out, c.milli, run >= 2 ? 3 : 1);
        break;
    }
    afterHour = lower == 'h';
  }
  return out;
}

std::string TimePartOfFormat(std::string_view format) {
  if (!ContainsAnyIgnoringCase(format, "/- dy")) return std::string(TrimControlsAndSpaces(format));
  std::string reduced = RemoveIgnoringCase(format, "/- dy");
  // The months of the date part stand at the start of what is left: drop as many "m" as the
  // first run of them in the date part (the text before the first blank) has.
  std::string_view datePart = format.substr(0, format.find(' '));
  std::size_t first = 0;
  while (first < datePart.size() && !IsM(datePart[first])) ++first;
  std::size_t months = 0;
  while (first + months < datePart.size() && IsM(datePart[first + months])) ++months;
  std::size_t drop = 0;
  while (drop < months && drop < reduced.size() && IsM(reduced[drop])) ++drop;
  return reduced.substr(drop);
}

std::string DatePartOfFormat(std::string_view format) {
  if (!ContainsAnyIgnoringCase(format, ": sh")) return std::string(TrimControlsAndSpaces(format));
  std::string reduced = RemoveIgnoringCase(format, ": sh");
  // Minutes written "mm" in the time part stand at the end of what is left: drop as many "m"
  // as the last run of them in the time part (the text after the last blank) has.
  std::size_t blank = format.rfind(' ');
  std::string_view timePart = blank == std::string_view::npos ? format : format.substr(blank + 1);
  std::size_t last = timePart.size();
  while (last > 0 && !IsM(timePart[last - 1])) --last;
  std::size_t minutes = 0;
  while (minutes < last && IsM(timePart[last - 1 - minutes])) ++minutes;
  std::size_t drop = 0;
  while (drop < minutes && drop < reduced.size() && IsM(reduced[reduced.size() - 1 - drop])) ++drop;
  reduced.resize(reduced.size() - drop);
  return reduced;
}

}  // namespace tolvanor::wire
