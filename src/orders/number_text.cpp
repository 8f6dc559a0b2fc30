#include "orders/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "orders/text_helpers.h"

namespace tolvanor::orders {

std::string DecimalText(long double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x < 0 ? "-INF" : "INF";
  if (x == 0) return "0";

  // 15 significant digits, correctly rounded from the extended value: "-d.ddddddddddddddde+XX".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", x);
  std::string_view s(buf);
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  const std::size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent < 15) {
    if (exponent >= 0) {
      const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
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

std::string DecimalText(Fixed4 v) {
  // Exact for every value with at most 15 significant digits: the quotient is within one unit
  // in the 64th bit of the decimal, far below what rounding to 15 digits can see.
  return DecimalText(v.Scaled() / static_cast<long double>(Fixed4::kScale));
}

std::string ColumnText(const db::Field& field) { return TrocaVirgula(field.AsString()); }

std::string ColumnDigits(const db::Field& field) { return SoNumeros(field.AsString()); }

}  // namespace tolvanor::orders
