// Float texts: the general float text of the run-time library (FloatToStr with a precision),
// the wire's "D" decimal mark, and reading floats back. In one place:
// "." as decimal separator whatever the process locale, no thousands separators, no trailing
// zeros, no point for whole numbers, "-" for negatives.
#pragma once

#include <string>
#include <string_view>

#include "wire/types.h"

namespace tolvanor::wire {

// `precision` significant digits, correctly rounded from the value; fixed notation when
// 0.00001 <= |x| and there are at most `precision` integer digits ("1.5", "-0.25",
// "123456789012345"), exponent form otherwise ("1.5E-10", "1E15"). Zero is "0"; NaN and
// infinities give "NAN", "INF" and "-INF". Extended values are rounded from their own digits.
std::string FloatToText(double value, int precision = 15);
std::string FloatToText(long double value, int precision = 15);

// The same text from a value's significant digits (no sign, no point, at most `precision`,
// trailing zeros allowed) and its decimal exponent (the power of ten of the first digit).
std::string GeneralFloatText(bool negative, std::string_view digits, int exponent, int precision = 15);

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
// x rounded to the nearest whole number, halves to even.
double RoundHalfEven(double x);

}  // namespace tolvanor::wire
