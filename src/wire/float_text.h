// The general float text of the run-time library (FloatToStr with a precision), in one place:
// "." as decimal separator whatever the process locale, no thousands separators, no trailing
// zeros, no point for whole numbers, "-" for negatives.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace tolvanor::wire
