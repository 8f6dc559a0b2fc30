/*
 * Converts calendar dates and times to and from day counts from 1899-12-30, and formats them as
 * MySQL literals. Calendar arithmetic goes through days from 1970-01-01 (DaysFromCivil and
 * CivilFromDays), shifted by kEpoch. Split breaks a floating-point count into a whole day and a
 * millisecond of the day, and TimeOfDay turns those milliseconds into Time fields.
 */
#include "db/values.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tolvanor::db {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February are counted as months of the previous year, so any leap day falls at the
  // end of the computed year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// This is the number of days from 1970 to 1899-12-30, which is negative. ToDays subtracts it, and
// the conversions from days add it back.
const std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);

// Splits a day count into whole days and milliseconds of the day, the fraction taken as a
// positive time of day also for negative counts.
struct DayAndMs {
  std::int64_t day;
  std::int64_t ms;
};

DayAndMs Split(double days) {
  // About 27 000 years either side: far beyond what MySQL stores, well inside int64.
  if (!std::isfinite(days) || std::fabs(days) > 1e7) {
    throw std::out_of_range("date-time value out of range");
  }
  // Truncation goes toward zero. For example, -1.25 gives day -1 and ms 0.25 × 86 400 000 = 21 600
  // 000, which is 06:00. Day -1 plus kEpoch is 1899-12-29.
  double whole = std::trunc(days);
  auto day = static_cast<std::int64_t>(whole);
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(days - whole) * kMsPerDay));
  // For example, 0.9999999999 rounds to 86 400 000 ms, which becomes day 1 at 0 ms.
  if (ms >= kMsPerDay) {  // rounded up to the next midnight, away from the epoch
    ms -= kMsPerDay;
    day += days < 0 ? -1 : 1;
  }
  return {day, ms};
}

Time TimeOfDay(std::int64_t ms) {
  Time t;
  // Split keeps ms below one day, so the hour stays within 0..23.
  t.hour = static_cast<int>(ms / 3'600'000);
  t.minute = static_cast<int>(ms / 60'000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.microsecond = static_cast<int>(ms % 1000) * 1000;
  return t;
}

double Seconds(const Time& t) {
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.microsecond / 1e6;
}

std::string Format(const char* fmt, auto... args) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string Fraction(int microsecond) {
  return microsecond ? Format(".%06d", microsecond) : std::string();
}

}  // namespace

double ToDays(const Date& d) {
  return static_cast<double>(
      DaysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) - kEpoch);
}

double ToDays(const Time& t) {
  double v = Seconds(t) / 86400.0;
  return t.negative ? -v : v;
}

double ToDays(const DateTime& dt) {
  double day = ToDays(dt.date);
  double frac = Seconds(dt.time) / 86400.0;
  // For a negative day the fraction is subtracted, which keeps the time a positive time of day.
  // For example, 1899-12-29 06:00 becomes -1 - 0.25 = -1.25.
  return day < 0 ? day - frac : day + frac;
}

Date DateFromDays(double days) { return CivilFromDays(Split(days).day + kEpoch); }

Time TimeFromDays(double days) { return TimeOfDay(Split(days).ms); }

DateTime DateTimeFromDays(double days) {
  DayAndMs s = Split(days);
  return DateTime{CivilFromDays(s.day + kEpoch), TimeOfDay(s.ms)};
}

std::string ToText(const Date& d) { return Format("%04d-%02d-%02d", d.year, d.month, d.day); }

std::string ToText(const Time& t) {
  return Format("%s%02d:%02d:%02d", t.negative ? "-" : "", t.hour, t.minute, t.second) +
         Fraction(t.microsecond);
}

std::string ToText(const DateTime& dt) {
  Time t = dt.time;
  // The time part of a date-time is a time of day, so the sign is cleared to prevent a "-" before
  // it.
  t.negative = false;
  return ToText(dt.date) + " " + ToText(t);
}

}  // namespace tolvanor::db
