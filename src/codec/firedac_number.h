// Number forms of FireDAC streams and the app's dataset fields: exact decimals (BCD, currency), the
// 80-bit extended format, and the general float text of the run-time library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/float_text.h"

namespace tolvanor::codec::fds {

// An exact decimal: (-1)^negative x digits x 10^-scale. Normalised: digits has no leading
// zeros and is empty for zero; scale has no trailing zero digits behind it (12.50 is
// digits "125", scale 1); zero is never negative.
struct Decimal {
  bool negative = false;
  std::string digits;
  int scale = 0;

  bool operator==(const Decimal&) const = default;
};

Decimal Normalize(Decimal d);
// "-12.5", "0.05", "0": point as separator, no exponent, no trailing zeros.
std::string ToText(const Decimal& d);
// A decimal number text: optional blanks around it, optional sign, digits with an optional
// "." and fraction, an optional exponent ("E" or "e", optional sign). Nothing for any other
// text (so no thousands separators, no comma, no "INF"/"NAN").
std::optional<Decimal> ParseDecimal(std::string_view text);
Decimal FromInteger(std::int64_t v);
// The shortest decimal that reads back as the same double; nothing for NaN and infinities.
std::optional<Decimal> FromDouble(double v);

// d x 10^places as an integer, rounding half to even below the last kept decimal; nothing
// when it does not fit in 64 bits. ToScaled(d, 4) is the count of ten-thousandths (currency,
// four-decimal fixed point), ToScaled(d, 0) the nearest integer.
std::optional<std::int64_t> ToScaled(const Decimal& d, int places);
Decimal FromScaled4(std::int64_t v);
// x rounded to the nearest integer, halves to even; nothing for NaN or out of range.
std::optional<std::int64_t> RoundHalfEven(long double x);

// The value bytes of a TBcd prefix (precision byte, sign/places byte, packed digits), without
// the length byte. Throws std::invalid_argument saying what is wrong.
Decimal DecodeBcd(std::string_view bytes);
// The shortest TBcd prefix for d, with its length byte first. Throws std::invalid_argument
// when d needs more than 64 digits or 63 places.
std::string EncodeBcd(const Decimal& d);

// 10-byte x87 extended value (significand with explicit integer bit, then sign and exponent).
double Ext80ToDouble(const unsigned char* bytes);
void DoubleToExt80(double v, unsigned char* bytes);

// FloatToStr with a precision: the general float text of wire/float_text.h.
using wire::FloatToText;
// StrToFloat with "." as decimal separator: a decimal number text as ParseDecimal accepts,
// read as the nearest double. Nothing when the text is not a number or out of range.
std::optional<double> ParseFloat(std::string_view text);
// StrToInt64: leading blanks, optional sign, decimal digits or hexadecimal after "$", "0x"
// or "x"; nothing else may follow. Nothing when the text is not such a number or out of range.
std::optional<std::int64_t> ParseInteger(std::string_view text);

}  // namespace tolvanor::codec::fds
