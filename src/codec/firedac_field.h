// Reading one cell of an in-memory table the way the app's dataset field classes read it: a field
// of a given type asked for its value as an integer, a float, a text, a date-time, a boolean
// or a currency (four-decimal fixed point). Order handlers read uploaded rows through it:
//
//   wire::MemDataset items = codec::ReadFireDACStream(bytes);
//   for (std::size_t r = 0; r < items.RowCount(); ++r) {
//     const std::int32_t product = codec::FieldByName(items, r, "PRO_COD").AsInteger();
//     const double quantity = codec::FieldByName(items, r, "ITM_QUANTIDADE").AsFloat();
//   }
//
// Conversions follow the app's dataset field classes: a NULL numeric or date field reads as 0 and
// as an empty text; a text field read as a number converts its text (a NULL text field
// converts the empty text, which fails); a BCD or currency field keeps its exact decimal
// (AsString gives it with "." as separator, AsCurrency as ten-thousandths); a date read as
// text gives "YYYY-MM-DD[ HH:MM:SS[.mmm]]". A read the field type does not support (a date
// as integer, a memo as float) or a text that does not convert throws FieldError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wire/dataset.h"

namespace tolvanor::codec {

class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A view of one cell and its field definition; valid while the table it points into lives
// and is not changed.
class MemField {
 public:
  MemField(const wire::TFieldDef& def, const wire::Cell& cell) : def_(&def), cell_(&cell) {}

  const wire::TFieldDef& Def() const { return *def_; }
  const std::string& FieldName() const { return def_->name; }
  bool IsNull() const;

  // 32-bit integer as the dataset field's AsInteger; a value outside its range throws.
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  std::string AsString() const;
  double AsDateTime() const;  // days since 1899-12-30 (TDateTime)
  bool AsBoolean() const;
  // Ten-thousandths (the app platform's Currency): exact for integer, BCD, currency and decimal text
  // values, rounded half to even below the fourth decimal; a float is multiplied by 10000 in
  // extended precision and rounded the same way.
  std::int64_t AsCurrency() const;

 private:
  [[noreturn]] void AccessError(std::string_view as) const;

  const wire::TFieldDef* def_;
  const wire::Cell* cell_;
};

// The field of this name (ignoring case) in the given row; throws FieldError
// "Field 'NAME' not found" when the table has no such field, std::out_of_range for a row
// past the end.
MemField FieldByName(const wire::MemDataset& data, std::size_t row, std::string_view name);
std::optional<MemField> FindField(const wire::MemDataset& data, std::size_t row, std::string_view name);

}  // namespace tolvanor::codec
