// The forms in which the items intake writes numbers into its SQL text.
#pragma once

#include <string>
#include <string_view>

#include "db/result_set.h"
#include "orders/fixed_point.h"

namespace tolvanor::orders {

// Decimal text of x: rounded to 15 significant digits, "." as decimal point, no thousands
// separators, no trailing zeros, no point for whole numbers, "-" for negatives. Plain notation
// when 0.00001 <= |x| < 10^15 (after rounding), otherwise one digit, the point and the other
// digits, "E" and the exponent ("1.5E-7", "1E15"). Zero is "0"; NaN and infinities give "NAN",
// "INF" and "-INF".
std::string DecimalText(long double x);
// Decimal text of the value v / 10000.
std::string DecimalText(Fixed4 v);

// Column text: the value as the database layer renders it as text, with every comma replaced
// by a point. A NULL value gives the empty text.
std::string ColumnText(const db::Field& field);

// The digits of a column's text (SoNumeros): what the handlers put into SQL text for codes.
std::string ColumnDigits(const db::Field& field);

// A number as a term of a statement text: the decimal text (or the column text), put in
// brackets when it is negative, so that its sign can never join the operator before it
// ("qtestoque-(-5)", never "qtestoque--5"). Every number the handlers write into a statement
// goes through one of these; codes go through ColumnDigits.
std::string SqlNumber(long double x);
std::string SqlNumber(Fixed4 v);
std::string SqlNumber(const db::Field& field);

}  // namespace tolvanor::orders
