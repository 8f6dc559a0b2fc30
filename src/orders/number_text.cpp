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

}  // namespace tolvanor::orders
