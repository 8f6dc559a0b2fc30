#include "orders/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "orders/text_helpers.h"
#include "wire/value_encoding.h"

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
  return wire::GeneralFloatText(negative, digits, exponent);
}

std::string DecimalText(Fixed4 v) {
  // Exact for every value with at most 15 significant digits: the quotient is within one unit
  // in the 64th bit of the decimal, far below what rounding to 15 digits can see.
  return DecimalText(v.Scaled() / static_cast<long double>(Fixed4::kScale));
}

std::string ColumnText(const db::Field& field) { return TrocaVirgula(field.AsString()); }

std::string ColumnDigits(const db::Field& field) { return SoNumeros(field.AsString()); }

namespace {
std::string Term(std::string text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) return "(" + text + ")";
  return text;
}
}  // namespace

std::string SqlNumber(long double x) { return Term(DecimalText(x)); }

std::string SqlNumber(Fixed4 v) { return Term(DecimalText(v)); }

std::string SqlNumber(const db::Field& field) { return Term(ColumnText(field)); }

}  // namespace tolvanor::orders
