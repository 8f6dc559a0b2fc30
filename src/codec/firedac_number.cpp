/*
 * Converts between the number forms of FireDAC streams and an exact Decimal held as sign, digit
 * string and scale, and parses the run-time library's decimal, float and integer texts. ScanNumber
 * splits a text into sign, integer digits, fraction digits and exponent; ParseDecimal and
 * ParseFloat both build on it, so they accept the same grammar. Each function that returns a
 * Decimal passes it through Normalize, and ToText and ToScaled assume that form: empty digits for
 * zero and a scale that is not negative. The BCD and 80-bit extended conversions work byte by
 * byte, and the integer helpers report overflow as an empty optional instead of wrapping.
 */
#include "codec/firedac_number.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "wire/ascii.h"

namespace tolvanor::codec::fds {
namespace {

// Exact decimals beyond this many digits serve no purpose here and would let a short text
// such as "1E99999999" allocate without bound.
constexpr std::size_t kMaxDecimalDigits = 1100;
// Exponent digits only accumulate while the value is at most this, so e stays bounded: after
// 100000 one more digit gives at most 1000009, and later digits are consumed without growing it;
// ParseDecimal then refuses anything above the limit.
constexpr long kMaxExponent = 100000;

using wire::IsAsciiDigit;
using wire::IsSpaceOrTab;
using wire::TrimSpacesAndTabs;

// The views point into the trimmed input text and are only valid while that text lives.
struct NumberParts {
  bool negative = false;
  std::string_view integerDigits;
  std::string_view fractionDigits;
  long exponent = 0;
};

// Accepts blanks, an optional sign, digits with an optional point and fraction, then an optional
// exponent, and nothing after. ".5" gives integer "" and fraction "5"; "5." gives integer "5" and
// fraction "".
std::optional<NumberParts> ScanNumber(std::string_view text) {
  text = TrimSpacesAndTabs(text);
  NumberParts parts;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) parts.negative = text[i++] == '-';
  const std::size_t intStart = i;
  while (i < text.size() && IsAsciiDigit(text[i])) ++i;
  parts.integerDigits = text.substr(intStart, i - intStart);
  if (i < text.size() && text[i] == '.') {
    const std::size_t fracStart = ++i;
    while (i < text.size() && IsAsciiDigit(text[i])) ++i;
    parts.fractionDigits = text.substr(fracStart, i - fracStart);
  }
  // At least one digit is required on either side of the point, so "." and "-" alone are refused.
  if (parts.integerDigits.empty() && parts.fractionDigits.empty()) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    // An exponent letter must be followed by at least one digit, so "1e" and "1e+" are refused.
    if (i == text.size() || !IsAsciiDigit(text[i])) return std::nullopt;
    long e = 0;
    while (i < text.size() && IsAsciiDigit(text[i])) {
      if (e <= kMaxExponent) e = e * 10 + (text[i] - '0');
      ++i;
    }
    parts.exponent = negativeExponent ? -e : e;
  }
  // Any character left over, such as a comma or a second point, makes the whole text fail.
  if (i != text.size()) return std::nullopt;
  return parts;
}

// The digits must all be ASCII digits; an empty view gives 0. "18446744073709551615" fits, while
// one more gives nullopt because the multiply or add overflows.
std::optional<std::uint64_t> AccumulateDigits(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

constexpr std::uint64_t kInt64MaxMagnitude = 9223372036854775807ull;

// A negative result may have magnitude 2^63 because int64 min has no positive counterpart; that
// case is returned directly, since negating 2^63 as int64 would overflow.
std::optional<std::int64_t> ApplySign(bool negative, std::uint64_t magnitude) {
  if (negative) {
    if (magnitude > kInt64MaxMagnitude + 1) return std::nullopt;
    return magnitude == kInt64MaxMagnitude + 1 ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kInt64MaxMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// Worked example: digits "01250" with scale 2 loses its leading zero, then the trailing zero
// behind the point, ending as digits "125", scale 1, which is 12.5. A negative scale is turned
// into appended zeros.
Decimal Normalize(Decimal d) {
  const std::size_t firstNonZero = d.digits.find_first_not_of('0');
  // All zeros (or no digits) returns a default Decimal, which also drops the sign, so zero is
  // never negative.
  if (firstNonZero == std::string::npos) return Decimal{};
  d.digits.erase(0, firstNonZero);
  if (d.scale < 0) {
    d.digits.append(static_cast<std::size_t>(-d.scale), '0');
    d.scale = 0;
  }
  // back() is safe here because at least one non-zero digit remains.
  while (d.scale > 0 && d.digits.back() == '0') {
    d.digits.pop_back();
    --d.scale;
  }
  return d;
}

// Digits "5" with scale 2 takes the short branch: "0.", then one padding zero, then "5", giving
// "0.05". Digits "125" with scale 1 splits after two digits, giving "12.5".
std::string ToText(const Decimal& d) {
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  const auto scale = static_cast<std::size_t>(d.scale);
  if (scale == 0) return out + d.digits;
  if (d.digits.size() <= scale) {
    out += "0.";
    out.append(scale - d.digits.size(), '0');
    return out + d.digits;
  }
  const std::size_t integerLength = d.digits.size() - scale;
  return out + d.digits.substr(0, integerLength) + "." + d.digits.substr(integerLength);
}

// The scale is the count of fraction digits minus the exponent. For "1.25E3" the digits are "125"
// and the scale is 2 − 3 = −1, so one zero is appended and the result is 1250.
std::optional<Decimal> ParseDecimal(std::string_view text) {
  const auto parts = ScanNumber(text);
  if (!parts) return std::nullopt;
  Decimal d;
  d.negative = parts->negative;
  d.digits.append(parts->integerDigits).append(parts->fractionDigits);
  // Leading zeros do not count against the size limit, so strip them before checking it.
  const std::size_t firstNonZero = d.digits.find_first_not_of('0');
  // "-0" and "-0.000" return a default, positive zero.
  if (firstNonZero == std::string::npos) return Decimal{};
  d.digits.erase(0, firstNonZero);
  const long scale = static_cast<long>(parts->fractionDigits.size()) - parts->exponent;
  const long zerosToAppend = scale < 0 ? -scale : 0;
  // These limits bound the digit string: "1E99999999" reaches the exponent check, and "1E-2000"
  // fails because its scale exceeds 1100.
  if (std::abs(parts->exponent) > kMaxExponent ||
      d.digits.size() + static_cast<std::size_t>(zerosToAppend) > kMaxDecimalDigits ||
      scale > static_cast<long>(kMaxDecimalDigits)) {
    return std::nullopt;
  }
  d.scale = static_cast<int>(scale);
  return Normalize(std::move(d));
}

// The magnitude is taken by two's-complement negation in unsigned arithmetic, so int64 min works,
// where negating it as int64 would overflow.
Decimal FromInteger(std::int64_t v) {
  Decimal d;
  d.negative = v < 0;
  const std::uint64_t magnitude =
      v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  d.digits = std::to_string(magnitude);
  return Normalize(std::move(d));
}

// std::to_chars without a format gives the shortest text that reads back to the same double,
// possibly in exponent form such as "1e+20"; ScanNumber accepts that form.
std::optional<Decimal> FromDouble(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return std::nullopt;
  return ParseDecimal(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

// If the decimal has no more places than asked, it is widened by powers of ten: 12.5 (digits
// "125", scale 1) with places 4 becomes 125000. Otherwise the lowest scale − places digits are cut
// and rounded half to even.
std::optional<std::int64_t> ToScaled(const Decimal& d, int places) {
  if (d.digits.empty()) return 0;
  std::string_view digits = d.digits;
  std::uint64_t magnitude = 0;
  if (d.scale <= places) {
    const auto whole = AccumulateDigits(digits);
    if (!whole) return std::nullopt;
    magnitude = *whole;
    for (int k = d.scale; k < places; ++k) {
      if (__builtin_mul_overflow(magnitude, 10u, &magnitude)) return std::nullopt;
    }
  } else {
    const auto cut = static_cast<std::size_t>(d.scale - places);
    // When the cut reaches past all the digits, nothing is kept and the whole digit string is part
    // of the remainder.
    const std::string_view kept = digits.size() > cut ? digits.substr(0, digits.size() - cut) : "";
    const std::string_view rest = digits.size() > cut ? digits.substr(digits.size() - cut) : digits;
    // restZeros counts the implied zeros in front of the remainder. For 0.005 (digits "5", scale
    // 3) at places 0, the cut is 3, restZeros is 2, the first cut digit is '0', and the result is
    // 0.
    const std::size_t restZeros = digits.size() > cut ? 0 : cut - digits.size();
    const auto whole = AccumulateDigits(kept);
    if (!whole) return std::nullopt;
    magnitude = *whole;
    // rest (after restZeros leading zeros) is the part below the last kept decimal.
    const char first = restZeros > 0 ? '0' : rest.front();
    const bool anyAfterFirst =
        (restZeros > 0 ? rest : rest.substr(1)).find_first_not_of('0') != std::string_view::npos;
    // A '5' with nothing non-zero after it rounds toward the even neighbour. 0.125 at two places
    // keeps 12 and stays 0.12; 0.135 keeps 13, which is odd, so it becomes 14.
    const bool roundUp = first > '5' || (first == '5' && (anyAfterFirst || (magnitude & 1)));
    if (roundUp && __builtin_add_overflow(magnitude, 1u, &magnitude)) return std::nullopt;
  }
  // The rounding worked on the magnitude and is symmetric, so the sign is only applied at the end;
  // that can still fail for magnitudes beyond the int64 range.
  return ApplySign(d.negative, magnitude);
}

// The argument counts ten-thousandths: 125000 becomes digits "125000" with scale 4, which
// Normalize turns into "125", scale 1, that is 12.5.
Decimal FromScaled4(std::int64_t v) {
  Decimal d = FromInteger(v);
  d.scale = 4;
  return Normalize(std::move(d));
}

std::optional<std::int64_t> RoundHalfEven(long double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const long double r = std::nearbyint(x);  // default rounding mode: to nearest, ties to even
  // The lower bound −2^63 is included and the upper bound 2^63 excluded, matching the int64 range,
  // so the cast below cannot overflow.
  if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// The layout is a precision byte (digit count), then a byte whose bit 7 is the sign and whose low
// six bits are the places, then the digits packed two per byte, high nibble first. Precision 3,
// places 1 and bytes 0x12 0x30 give 12.3.
Decimal DecodeBcd(std::string_view bytes) {
  if (bytes.size() < 2) throw std::invalid_argument("BCD value shorter than 2 bytes");
  const auto precision = static_cast<unsigned char>(bytes[0]);
  const auto signAndPlaces = static_cast<unsigned char>(bytes[1]);
  const int places = signAndPlaces & 0x3F;
  if (precision < 1 || precision > 64) {
    throw std::invalid_argument("BCD precision " + std::to_string(precision) + " is outside 1..64");
  }
  if (places > precision) {
    throw std::invalid_argument("BCD has " + std::to_string(places) + " decimal places but only " +
                                std::to_string(precision) + " digits");
  }
  // Digit bytes round up: precision 3 needs two of them, for four bytes in all.
  const std::size_t expected = 2 + (precision + 1u) / 2;
  if (bytes.size() != expected) {
    throw std::invalid_argument("BCD of precision " + std::to_string(precision) + " takes " +
                                std::to_string(expected) + " bytes, the value has " +
                                std::to_string(bytes.size()));
  }
  Decimal d;
  d.negative = (signAndPlaces & 0x80) != 0;
  d.scale = places;
  d.digits.reserve(precision);
  // Only precision nibbles are read, so the low nibble of the last byte of an odd precision is not
  // checked.
  for (unsigned i = 0; i < precision; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[2 + i / 2]);
    const unsigned nibble = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    if (nibble > 9) throw std::invalid_argument("BCD digit nibble " + std::to_string(nibble) + " is not 0..9");
    d.digits.push_back(static_cast<char>('0' + nibble));
  }
  return Normalize(std::move(d));
}

// For 12.5 the output is 4, 3, 0x01, 0x12, 0x50: the length byte counts what follows it, then
// precision, sign and places, then the packed digits with a zero nibble padding an odd count.
std::string EncodeBcd(const Decimal& value) {
  const Decimal d = Normalize(value);
  // Zero is written with the single digit "0" and precision 1, since DecodeBcd refuses precision
  // 0.
  std::string digits = d.digits.empty() ? "0" : d.digits;
  // Leading zeros are added so that places never exceed precision: 0.05 (digits "5", scale 2) is
  // written as "05" with precision 2, as DecodeBcd requires.
  if (digits.size() < static_cast<std::size_t>(d.scale)) {
    digits.insert(0, static_cast<std::size_t>(d.scale) - digits.size(), '0');
  }
  // These limits match what DecodeBcd accepts: precision 1..64, and places held in six bits.
  if (digits.size() > 64 || d.scale > 63) {
    throw std::invalid_argument("decimal " + ToText(d) + " needs more than the 64 digits of a BCD");
  }
  const auto precision = static_cast<unsigned>(digits.size());
  std::string out;
  out.push_back(static_cast<char>(2 + (precision + 1) / 2));
  out.push_back(static_cast<char>(precision));
  out.push_back(static_cast<char>((d.negative ? 0x80 : 0) | d.scale));
  for (unsigned i = 0; i < precision; i += 2) {
    const unsigned high = static_cast<unsigned>(digits[i] - '0');
    const unsigned low = i + 1 < precision ? static_cast<unsigned>(digits[i + 1] - '0') : 0;
    out.push_back(static_cast<char>((high << 4) | low));
  }
  return out;
}

// Bytes 0–7 hold the little-endian significand with an explicit integer bit, and bytes 8–9 the
// sign bit and a 15-bit exponent biased by 16383. The value is significand × 2^(exponent − 16383 −
// 63): 1.0 is 2^63 × 2^−63.
double Ext80ToDouble(const unsigned char* bytes) {
  std::uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = (significand << 8) | bytes[i];
  const unsigned signAndExponent = bytes[8] | (bytes[9] << 8);
  const bool negative = (signAndExponent & 0x8000) != 0;
  const int exponent = static_cast<int>(signAndExponent & 0x7FFF);
  double magnitude;
  if (exponent == 0x7FFF) {
    // With the top exponent, shifting out the integer bit leaves only the fraction: zero means
    // infinity, anything else NaN.
    magnitude = (significand << 1) == 0 ? std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::quiet_NaN();
  } else {
    // Denormals (exponent 0) use the exponent of the smallest normal number.
    const int unbiased = (exponent == 0 ? 1 : exponent) - 16383 - 63;
    const long double exact = std::ldexp(static_cast<long double>(significand), unbiased);
    // Extended values beyond the double range become infinity explicitly instead of depending on
    // the narrowing conversion.
    magnitude = exact > static_cast<long double>(DBL_MAX) ? std::numeric_limits<double>::infinity()
                                                          : static_cast<double>(exact);
  }
  return negative ? -magnitude : magnitude;
}

// frexp gives v = fraction × 2^e with fraction in [0.5, 1); scaling by 2^64 puts the integer bit
// at bit 63, and the biased exponent becomes e − 1 + 16383. For 1.0 that is fraction 0.5, e 1,
// significand 2^63, exponent 16383.
void DoubleToExt80(double v, unsigned char* bytes) {
  std::uint64_t significand = 0;
  unsigned exponent = 0;
  if (std::isnan(v)) {
    exponent = 0x7FFF;
    // This writes a quiet NaN: the integer bit and the top fraction bit are set.
    significand = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    exponent = 0x7FFF;
    significand = 0x8000000000000000ull;
  } else if (v != 0) {
    int binaryExponent = 0;
    const double fraction = std::frexp(std::fabs(v), &binaryExponent);  // in [0.5, 1)
    significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    exponent = static_cast<unsigned>(binaryExponent + 16382);
  }
  // The sign comes from signbit, so −0.0 keeps its sign and zero otherwise stays all-zero bytes.
  if (std::signbit(v)) exponent |= 0x8000;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(significand >> (8 * i));
  bytes[8] = static_cast<unsigned char>(exponent & 0xFF);
  bytes[9] = static_cast<unsigned char>(exponent >> 8);
}

// A canonical text is rebuilt from the scanned parts, with a leading "0" for ".5" and an explicit
// exponent. The sign is applied afterwards, so "-0" gives −0.0.
std::optional<double> ParseFloat(std::string_view text) {
  const auto parts = ScanNumber(text);
  if (!parts) return std::nullopt;
  std::string clean;
  clean.append(parts->integerDigits.empty() ? "0" : parts->integerDigits);
  if (!parts->fractionDigits.empty()) clean.append(".").append(parts->fractionDigits);
  clean.append("e").append(std::to_string(parts->exponent));
  double v = 0;
  const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero, as the run-time library does; overflow is an error.
    const std::string_view mantissa = std::string_view(clean).substr(0, clean.find('e'));
    const bool allZero = mantissa.find_first_not_of("0.") == std::string_view::npos;
    // The decimal exponent of the leading digit is estimated as the integer digit count plus the
    // exponent. "1e-400" gives −399 and reads as zero; "1e400" gives 401 and is refused.
    const long magnitude = static_cast<long>(parts->integerDigits.size()) + parts->exponent;
    if (!allZero && magnitude > 0) return std::nullopt;
    v = 0;
  } else if (ec != std::errc() || end != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return parts->negative ? -v : v;
}

// Only leading blanks are skipped; a trailing blank is left over and makes the text fail.
// from_chars reading into an unsigned value takes no sign of its own, so "+-5" is refused.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpaceOrTab(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true, ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true, i += 2;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true, ++i;
  }
  const std::string_view digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, hex ? 16 : 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (hex) {
    // Hexadecimal texts give the bit pattern, as the run-time library's Val does.
    const auto pattern = static_cast<std::int64_t>(magnitude);
    // "$FFFFFFFFFFFFFFFF" gives −1 and "-$1" also gives −1. The negation runs in unsigned
    // arithmetic, so the int64 min pattern wraps instead of overflowing.
    return negative ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(pattern)) : pattern;
  }
  // Decimal texts are range-checked: "-9223372036854775808" is accepted, while
  // "9223372036854775808" gives nothing.
  return ApplySign(negative, magnitude);
}

}  // namespace tolvanor::codec::fds
