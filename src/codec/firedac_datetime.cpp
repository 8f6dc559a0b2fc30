/*
 * Converts between calendar dates, day numbers that count 0001-01-01 as 1, the platform's floating
 * date-time (days since 1899-12-30 with the time as fraction), and text. DayNumber and CivilDate
 * are exact inverses over the proleptic Gregorian calendar; ComposeDateTime and SplitDateTime move
 * between a day number with milliseconds and the floating form. DateTimeToText goes through
 * SplitDateTime and CivilDate, while TextToDateTime parses with ReadNumber and ReadTime, then
 * checks IsValidDate before building the value with DayNumber and ComposeDateTime.
 */
#include "codec/firedac_datetime.h"

#include <cmath>
#include <cstdio>

namespace tolvanor::codec::fds {
namespace {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers pass month 1..12; February gains its 29th day in leap years.
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from the civil calendar, H. Hinnant's algorithm, shifted so that 0001-01-01 is 1.
}  // namespace

void CivilDate(std::int64_t dayNumber, int& year, int& month, int& day) {
  // Moving the start of the year to March puts the leap day last, so month lengths follow a fixed
  // pattern; 146097 is the day count of a 400-year cycle.
  const std::int64_t shifted = dayNumber + 305;  // days since 0000-03-01 (0001-01-01 is 306)
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t doe = shifted - era * 146097;
  // Year of the era, 0..399, with the leap corrections of 4, 100 and 400 years taken out of the
  // day count.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March (0 = March, 11 = February); 153 days cover each five-month run.
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the following civil year, since the shifted year began in
  // March.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

namespace {

bool ReadNumber(std::string_view text, std::size_t& i, std::size_t digits, int& value) {
  // Fails without moving i when fewer than `digits` characters remain or any of them is not a
  // digit, so ReadNumber(text, i, 4, y) on "2024-" reads 2024 and leaves i at 4.
  if (text.size() - i < digits) return false;
  value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const char c = text[i + k];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  i += digits;
  return true;
}

// "HH:MM[:SS[.fff]]" at text[i]; the milliseconds of the day.
bool ReadTime(std::string_view text, std::size_t& i, std::int64_t& ms) {
  // Seconds and the fraction are optional; the fraction keeps at most three digits and is scaled
  // to milliseconds, so ".5" reads as 500.
  int hour = 0, minute = 0, second = 0, millis = 0;
  if (!ReadNumber(text, i, 2, hour) || i >= text.size() || text[i++] != ':' ||
      !ReadNumber(text, i, 2, minute)) {
    return false;
  }
  if (i < text.size() && text[i] == ':') {
    ++i;
    if (!ReadNumber(text, i, 2, second)) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      std::size_t count = 0;
      // A fourth fraction digit is left unread, so the caller's end-of-text check rejects
      // "12:00:00.1234".
      while (i < text.size() && count < 3 && text[i] >= '0' && text[i] <= '9') {
        millis = millis * 10 + (text[i++] - '0');
        ++count;
      }
      if (count == 0) return false;
      for (; count < 3; ++count) millis *= 10;
    }
  }
  // Hours and minutes are always two digits, so 24:00 and 12:60 fail here rather than wrapping.
  if (hour > 23 || minute > 59 || second > 59) return false;
  ms = ((hour * 60 + minute) * 60 + second) * 1000LL + millis;
  return true;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

std::int64_t DayNumber(int year, int month, int day) {
  // Example: 1899-12-30 yields era 4, year of era 299, day of year 304, hence 584388 + 109511 -
  // 305 = 693594, which is kDateDelta.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 305;  // 0000-03-01 is day -305 when 0001-01-01 is day 1
}

double ComposeDateTime(std::int64_t dayNumber, double msOfDay) {
  const auto date = static_cast<double>(dayNumber - kDateDelta);
  const double time = msOfDay / static_cast<double>(kMsPerDay);
  // For days before 1899-12-30 the fraction is subtracted, so day -1 with 6:00 gives -1.25.
  return date < 0 ? date - time : date + time;
}

std::optional<TimeStamp> SplitDateTime(double dateTime) {
  if (!std::isfinite(dateTime)) return std::nullopt;
  const double whole = std::trunc(dateTime);
  const double day = whole + static_cast<double>(kDateDelta);
  // Limits the result to 0001-01-01 .. 9999-12-31; a value in (-1, 0) truncates to 0 and so falls
  // on 1899-12-30.
  if (day < 1 || day > static_cast<double>(kMaxDayNumber)) return std::nullopt;
  TimeStamp ts;
  ts.day = static_cast<std::int64_t>(day);
  // fabs makes the fraction count forward from midnight for negative values too: -1.25 gives day
  // 693593 and 21600000 ms.
  ts.ms = static_cast<std::int64_t>(std::round(std::fabs(dateTime - whole) * static_cast<double>(kMsPerDay)));
  if (ts.ms >= kMsPerDay) {  // a fraction that rounds up to the next midnight
    ts.ms -= kMsPerDay;
    ts.day += dateTime < 0 ? -1 : 1;
    if (ts.day < 1 || ts.day > kMaxDayNumber) return std::nullopt;
  }
  return ts;
}

std::string DateTimeToText(double dateTime, DateTimeKind kind) {
  char buf[48];
  if (kind == DateTimeKind::time) {
    // Times may lie outside one day (FireDAC tolerates them); show the time of day.
    const double fraction = std::fabs(dateTime - std::trunc(dateTime));
    // NaN and infinities show as 00:00:00 instead of failing; the modulo folds a fraction that
    // rounds up to a full day back to midnight.
    auto ms = std::isfinite(fraction)
                  ? static_cast<std::int64_t>(std::round(fraction * static_cast<double>(kMsPerDay)))
                  : 0;
    ms %= kMsPerDay;
    const int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(ms / 3600000),
                                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60));
    std::string text(buf, static_cast<std::size_t>(n));
    // Milliseconds appear only when not zero, so 0.5 renders as "12:00:00".
    if (ms % 1000 != 0) {
      std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms % 1000));
      text += buf;
    }
    return text;
  }
  const auto ts = SplitDateTime(dateTime);
  // An out-of-range or non-finite date-time renders as the empty text.
  if (!ts) return std::string();
  int year = 0, month = 0, day = 0;
  CivilDate(ts->day, year, month, day);
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  std::string text(buf, static_cast<std::size_t>(n));
  if (kind == DateTimeKind::dateTime && ts->ms != 0) {
    text += " " + DateTimeToText(static_cast<double>(ts->ms) / static_cast<double>(kMsPerDay),
                                 DateTimeKind::time);
  }
  return text;
}

std::optional<double> TextToDateTime(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::size_t i = 0;
  std::int64_t ms = 0;
  // A colon in the third position marks a bare time, whose value is the fraction of a day alone
  // (day 0, 1899-12-30).
  if (text.size() >= 3 && text[2] == ':') {
    if (!ReadTime(text, i, ms) || i != text.size()) return std::nullopt;
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  }
  int year = 0, month = 0, day = 0;
  if (!ReadNumber(text, i, 4, year) || i >= text.size() || text[i++] != '-' ||
      !ReadNumber(text, i, 2, month) || i >= text.size() || text[i++] != '-' ||
      !ReadNumber(text, i, 2, day) || !IsValidDate(year, month, day)) {
    return std::nullopt;
  }
  // After the date only a blank or "T" may follow, and then a time that must run to the end of the
  // text.
  if (i < text.size()) {
    if (text[i] != ' ' && text[i] != 'T') return std::nullopt;
    ++i;
    if (!ReadTime(text, i, ms) || i != text.size()) return std::nullopt;
  }
  return ComposeDateTime(DayNumber(year, month, day), static_cast<double>(ms));
}

}  // namespace tolvanor::codec::fds
