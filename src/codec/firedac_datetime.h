// Dates and times of FireDAC streams and the app's dataset fields. Our datasets hold a date-time
// as the app's platform does (TDateTime): days since 1899-12-30 with the time of day as the
// fraction. For a negative day count the fraction still counts forward from midnight (-1.25 is
// 1899-12-29 06:00).
// Streams count days from 0001-01-01 = 1 and milliseconds within the day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanor::codec::fds {

inline constexpr std::int64_t kDateDelta = 693594;  // day number of 1899-12-30
inline constexpr std::int64_t kMsPerDay = 86400000;
inline constexpr std::int64_t kMaxDayNumber = 3652059;  // 9999-12-31

// Day number (0001-01-01 = 1) of a date of the proleptic Gregorian calendar.
std::int64_t DayNumber(int year, int month, int day);
bool IsValidDate(int year, int month, int day);
// The calendar date of a day number.
void CivilDate(std::int64_t dayNumber, int& year, int& month, int& day);

// The platform's TimeStampToDateTime: a day number and the milliseconds of that day.
double ComposeDateTime(std::int64_t dayNumber, double msOfDay);
// The platform's DateTimeToTimeStamp: the day number and the (rounded) milliseconds of the day.
// Nothing for NaN, infinities and date-times outside 0001-01-01 .. 9999-12-31.
struct TimeStamp {
  std::int64_t day = 0;
  std::int64_t ms = 0;
};
std::optional<TimeStamp> SplitDateTime(double dateTime);

enum class DateTimeKind { date, time, dateTime };
// "2024-03-15", "14:30:05" (".123" when the milliseconds are not 0), "2024-03-15 14:30:05"
// (the time left out at midnight, as DateTimeToStr does).
std::string DateTimeToText(double dateTime, DateTimeKind kind);
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]" (blank or "T" between), "HH:MM[:SS[.fff]]",
// with blanks around; nothing for anything else or an impossible date or time.
std::optional<double> TextToDateTime(std::string_view text);

}  // namespace tolvanor::codec::fds
