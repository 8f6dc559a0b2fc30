// How values become wire text and back: Base64, JSON escaping, floats with the "D" decimal
// mark, dates as whole seconds since 1899-12-30, booleans, integers and bookmarks.
//
// Everything here is locale-independent: the "local decimal separator" is always ".", whatever
// the process locale says, so the same value gives the same bytes on every host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/ascii.h"
#include "wire/float_text.h"
#include "wire/types.h"

namespace tolvanor::wire {

// --- Base64 -------------------------------------------------------------------------------

// RFC 4648 alphabet with "=" padding and no line breaks, however long the input.
std::string EncodeBase64(std::string_view bytes);
// The lenient reader devices rely on; it never fails. The text is cut to a multiple of four
// characters, every character outside the alphabet (line breaks included) decodes as zero
// bits instead of being skipped, and a trailing "=" or "==" drops one or two bytes of the
// last group.
std::string DecodeBase64(std::string_view text);
// Base64 of the UTF-8 bytes of a text, and back. Texts are UTF-8 throughout the program, so
// these are the byte forms above under the names the parameter code uses.
std::string EncodeStrings(std::string_view text);
std::string DecodeStrings(std::string_view text);

// --- Texts --------------------------------------------------------------------------------

// JSON escaping of a plain text: backslash, double quote, slash, backspace, tab, line feed,
// form feed and carriage return, in that order; nothing else (other control characters and
// non-ASCII pass unchanged).
std::string StringToJsonString(std::string_view text);

// The text as a holder of this charset stores it: UTF-8 unchanged; for esASCII and esANSI
// every character outside 7-bit ASCII (and every invalid UTF-8 byte) becomes "?".
std::string ToCharset(std::string_view utf8, TEncodeSelect encoding);

// Trimming, case and digit rules: wire/ascii.h.

// --- Floats -------------------------------------------------------------------------------

// FloatToText and GeneralFloatText: wire/float_text.h.
// Float text to wire form: in jmDataware and jmUndefined every "." becomes "D" ("1D5"); in
// jmPureJSON the text stays, except that a given decimal mark other than "." replaces every ".".
std::string BuildStringFloat(std::string_view text, TJsonMode mode, std::string_view decimalMark = {});
// Wire float text back to local form: every "D" becomes ".".
std::string BuildFloatString(std::string_view wire);
// Reads a float text (surrounding blanks allowed, "." as separator, optional exponent).
// Raises ConversionError for anything else.
double TextToFloat(std::string_view text);
// Rounds to 4 decimals, halves to even, as currency values are kept.
double RoundCurrency(double value);

// --- Integers and booleans ----------------------------------------------------------------

// Reads a decimal integer (surrounding blanks and a sign allowed). With wide off the value
// must fit 32 bits. Raises ConversionError otherwise.
std::int64_t TextToInteger(std::string_view text, bool wide);

std::string BooleanToString(bool value);       // "true" or "false"
std::string GetStringFromBoolean(bool value);  // the same
bool StringToBoolean(std::string_view text);        // trimmed, lower-cased text is "true"
bool GetBooleanFromString(std::string_view text);   // upper-cased text is "TRUE", no trimming
// How a stored boolean text reads back: "1", or "true" ignoring case.
bool ReadBooleanText(std::string_view text);

// --- Dates --------------------------------------------------------------------------------

// A date-time is a day count since 1899-12-30 00:00 with the time of day as fraction. On the
// wire it is the whole number of seconds, rounded half to even: 2000-01-01 is 3155846400.
std::int64_t DateTimeToUnix(double dayCount);
double UnixToDateTime(std::int64_t seconds);
// "YYYY-MM-DD HH:MM:SS": the text form of a date-time where a value must become text.
std::string DateTimeToText(double dayCount);
// Reads "YYYY-MM-DD[ HH:MM[:SS]]", "DD/MM/YYYY[ HH:MM[:SS]]" or a plain day count. Raises
// ConversionError otherwise.
double TextToDateTime(std::string_view text);

// --- Bookmarks ----------------------------------------------------------------------------

// Bytes to upper-case hexadecimal, two digits a byte, and back. An empty or blank text gives
// no bytes; reading stops at the first pair that is not hexadecimal.
std::string BookmarkToHex(std::string_view bytes);
std::string HexToBookmark(std::string_view text);

}  // namespace tolvanor::wire
