/*
 * Turns floats into the general float text and reads such texts back. ScientificToText takes
 * correctly rounded digits from to_chars in scientific form, splits them into sign, digits and
 * decimal exponent, and hands them to GeneralFloatText, which picks fixed or exponent layout.
 * BuildStringFloat and BuildFloatString swap the decimal point to and from the wire's "D".
 * TextToFloat checks a plain decimal grammar before from_chars parses the text.
 */
#include "wire/float_text.h"

#include <charconv>
#include <cmath>

#include "wire/ascii.h"
#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

// The digit step: the value in scientific form with `precision` significant digits
// ("-d.ddde+xx"), taken apart into sign, digits and exponent.
template <class Float>
std::string ScientificToText(Float value, int precision) {
  // NaN, infinities and zero return before to_chars, so the parsing below always sees a non-zero
  // finite value with an 'e'.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  char buf[128];
  // precision - 1 digits after the point give precision significant digits. With 1.5 and precision
  // 15 this gives "1.50000000000000e+00", so digits is "150000000000000" and exponent is 0.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t epos = sci.find('e');
  std::string digits;
  // Only digits are kept, which drops the decimal point.
  for (char c : sci.substr(0, epos)) {
    if (IsAsciiDigit(c)) digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp = sci.substr(epos + 1);
  // from_chars does not accept a leading '+', so it is removed first.
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  return GeneralFloatText(negative, digits, exponent, precision);
}


[[noreturn]] void ThrowNotFloat(std::string_view text) {
  throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
}
void ReplaceAll(std::string& text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      out.append(to);
    } else {
      out.push_back(c);
    }
  }
  text.swap(out);
}

}  // namespace

std::string FloatToText(double value, int precision) { return ScientificToText(value, precision); }
std::string FloatToText(long double value, int precision) { return ScientificToText(value, precision); }

// Trailing zeros are stripped, always keeping at least one digit. With digits "15": exponent 0
// gives "1.5"; exponent -2 gives "0.015"; exponent -6 gives "1.5E-6"; exponent 15 with precision
// 15 gives "1.5E15".
std::string GeneralFloatText(bool negative, std::string_view digitsIn, int exponent, int precision) {
  std::string digits(digitsIn);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent < precision) {
    if (exponent >= 0) {
      auto intDigits = static_cast<std::size_t>(exponent) + 1;
      // When all digits are integer digits, zeros pad up to the exponent, so digits "1" with
      // exponent 2 gives "100" with no point.
      if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
      } else {
        out += digits.substr(0, intDigits);
        out += '.';
        out += digits.substr(intDigits);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

// Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2, because
// fmod(-3, 2) is -1.
double RoundHalfEven(double x) {
  double floor = std::floor(x);
  double diff = x - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1;
}

// In jmPureJSON an empty mark or "." leaves the text as it is. Any other mode turns every "." into
// "D", so "1.5" becomes "1D5".
std::string BuildStringFloat(std::string_view text, TJsonMode mode, std::string_view decimalMark) {
  std::string out(text);
  if (mode == TJsonMode::jmPureJSON) {
    if (!decimalMark.empty() && decimalMark != ".") ReplaceAll(out, '.', decimalMark);
  } else {
    ReplaceAll(out, '.', "D");
  }
  return out;
}

// Only an upper-case "D" is replaced; the exponent's "E" is untouched.
std::string BuildFloatString(std::string_view wire) {
  std::string out(wire);
  ReplaceAll(out, 'D', ".");
  return out;
}

// Accepted forms include " 1.5E3 ", ".5" and "1.", because mantissa digits may sit on either side
// of the point. "+", "1e" and "1.5x" raise ConversionError.
double TextToFloat(std::string_view text) {
  std::string_view t = TrimControlsAndSpaces(text);
  // Validate the plain decimal grammar first: from_chars alone would also take "inf", "nan"
  // and hexadecimal forms, which are no float texts on the wire.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissaDigits = 0;
  while (i < t.size() && IsAsciiDigit(t[i])) ++i, ++mantissaDigits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsAsciiDigit(t[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) ThrowNotFloat(text);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < t.size() && IsAsciiDigit(t[i])) ++i, ++expDigits;
    if (expDigits == 0) ThrowNotFloat(text);
  }
  if (i != t.size()) ThrowNotFloat(text);

  std::string_view number = t;
  // from_chars rejects a leading '+', which the grammar above allowed.
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  auto res = std::from_chars(number.data(), number.data() + number.size(), value);
  // A value too large for a double makes from_chars report an error, so it raises ConversionError
  // as well.
  if (res.ec != std::errc{} || res.ptr != number.data() + number.size()) ThrowNotFloat(text);
  return value;
}

// The value is scaled by 10000, rounded half to even, then scaled back, which keeps 4 decimals.
double RoundCurrency(double value) { return RoundHalfEven(value * 10000.0) / 10000.0; }

}  // namespace tolvanor::wire
