// Date-time values on the wire: day counts since 1899-12-30, sent as whole seconds, and their
// text forms (format patterns are date_time_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvanor::wire {

// A date-time is a day count since 1899-12-30 00:00 with the time of day as fraction. On the
// wire it is the whole number of seconds, rounded half to even: 2000-01-01 is 3155846400.
std::int64_t DateTimeToUnix(double dayCount);
double UnixToDateTime(std::int64_t seconds);
// "YYYY-MM-DD HH:MM:SS": the text form of a date-time where a value must become text.
std::string DateTimeToText(double dayCount);
// Reads "YYYY-MM-DD[ HH:MM[:SS]]", "DD/MM/YYYY[ HH:MM[:SS]]" or a plain day count. Raises
// ConversionError otherwise.
double TextToDateTime(std::string_view text);

}  // namespace tolvanor::wire
