// The values that travel between the program and the database: parameter values to bind and
// the cells of fetched rows. Dates and times keep the calendar form MySQL uses; the wire carries
// them as day counts from 1899-12-30, so the conversions to and from that form live here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tolvanor::db {

struct Date {
  int year = 1899;
  int month = 12;
  int day = 30;
  bool operator==(const Date&) const = default;
};

// A MySQL TIME: a time of day or a duration (hours may exceed 23, the value may be negative).
struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  bool negative = false;
  bool operator==(const Time&) const = default;
};

struct DateTime {
  Date date;
  Time time;  // a time of day: hour 0..23, never negative
  bool operator==(const DateTime&) const = default;
};

// Raw bytes, bound as a binary string (BLOB) and fetched from binary columns.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// An exact decimal number in its text form ("-12.50"), as DECIMAL columns send it and as it
// can be bound without passing through a binary floating-point value.
struct Decimal {
  std::string text;
  bool operator==(const Decimal&) const = default;
};

// std::monostate is SQL NULL. std::string is text (UTF-8).
using Value = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string, Blob,
                           Decimal, Date, Time, DateTime>;

// Day counts from 1899-12-30: whole days before the point, the time of day after it. A negative
// count names the days before the epoch and still keeps its fraction as a positive time of day
// (-1.25 is 1899-12-29 06:00), which is how the devices' date-time values behave.
double ToDays(const Date& d);
double ToDays(const Time& t);  // the time as a fraction of a day (signed; may exceed 1)
double ToDays(const DateTime& dt);
// Conversions from a day count round to the nearest millisecond, so that values computed in
// floating point (10:00 as 0.41666...) never land a microsecond short of the intended second.
Date DateFromDays(double days);
Time TimeFromDays(double days);  // the time of day of the count
DateTime DateTimeFromDays(double days);

// MySQL's own literal forms: "2024-02-29", "13:05:09", "-838:59:59", "2024-02-29 13:05:09",
// with ".ffffff" appended when there are microseconds.
std::string ToText(const Date& d);
std::string ToText(const Time& t);
std::string ToText(const DateTime& dt);

}  // namespace tolvanor::db
