#include "orders/number_text.h"

#include "orders/text_cleanup.h"
#include "wire/float_text.h"

namespace tolvanor::orders {

std::string DecimalText(long double x) { return wire::FloatToText(x); }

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
