#include "wire/float_text.h"

#include <charconv>
#include <cmath>

#include "wire/ascii.h"

namespace tolvanor::wire {
namespace {

// The digit step: the value in scientific form with `precision` significant digits
// ("-d.ddde+xx"), taken apart into sign, digits and exponent.
template <class Float>
std::string ScientificToText(Float value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  char buf[128];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (IsAsciiDigit(c)) digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp = sci.substr(epos + 1);
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  return GeneralFloatText(negative, digits, exponent, precision);
}

}  // namespace

std::string FloatToText(double value, int precision) { return ScientificToText(value, precision); }
std::string FloatToText(long double value, int precision) { return ScientificToText(value, precision); }

std::string GeneralFloatText(bool negative, std::string_view digitsIn, int exponent, int precision) {
  std::string digits(digitsIn);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent < precision) {
    if (exponent >= 0) {
      auto intDigits = static_cast<std::size_t>(exponent) + 1;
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

}  // namespace tolvanor::wire
