// Date-time texts under a caller's format pattern, for dataset cells rendered with a
// DateTimeFormat. Values are day counts since 1899-12-30 00:00 (the fraction is the time of
// day). Patterns use the letters callers know from the original clients, case-insensitive:
//   d dd      day of month (dd zero-padded)
//   m mm      month; minutes instead when the last pattern letter before it was an h
//   yy yyyy   two-digit or four-digit year (one or two y's give two digits, more give four)
//   h hh      hour 0-23
//   n nn      minutes
//   s ss      seconds
//   z zzz     milliseconds (zzz zero-padded to three digits)
// Text in single or double quotes and every other character are copied as they stand ("/"
// and ":" included: the separators of this system are always "/" and ":"). Day and month
// names (ddd, mmm and longer), the ready-made formats c, t, ddddd, and AM/PM markers are not
// supported and raise WireError; a value outside the years 1 to 9999 raises ConversionError.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

std::string FormatDateTime(std::string_view format, double dayCount);

// The part of a date-time format that a time-only cell uses. Empty when nothing is left, in
// which case the cell is written as whole seconds instead.
std::string TimePartOfFormat(std::string_view format);

// The part of a date-time format that a date-only cell uses; empty as above.
std::string DatePartOfFormat(std::string_view format);

}  // namespace tolvanor::wire
