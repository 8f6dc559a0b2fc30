/*
 * Implements the field reads declared in firedac_field.h by first sorting the field's type into a
 * family, which selects the conversion for each As* method. CellReader turns a cell's stored
 * representation (text, 64-bit integer, double, or null) into the value one family needs,
 * converting between representations and throwing FieldError with the offending text when that
 * fails. Each As* method handles null per family, then delegates to CellReader and the number,
 * decimal and date-time helpers of fds. FindField and FieldByName locate a cell by field name and
 * row and wrap it in a MemField that points into the table.
 */
#include "codec/firedac_field.h"

#include <cmath>
#include <limits>

#include "codec/firedac_datetime.h"
#include "codec/firedac_number.h"

namespace tolvanor::codec {
namespace {

using wire::TFieldType;

// The dataset field class families that decide how a value converts.
enum class Family { integer, boolean, floating, decimal, date, text, memo, binary, other };

// Types absent from these cases fall to Family::other, which every As* read except AsString
// rejects.
Family FamilyOf(TFieldType t) {
  switch (t) {
    case TFieldType::ovSmallint: case TFieldType::ovInteger: case TFieldType::ovWord:
    case TFieldType::ovAutoInc: case TFieldType::ovLargeint: case TFieldType::ovLongWord:
    case TFieldType::ovShortint: case TFieldType::ovByte:
      return Family::integer;
    case TFieldType::ovBoolean:
      return Family::boolean;
    case TFieldType::ovFloat: case TFieldType::ovSingle: case TFieldType::ovExtended:
      return Family::floating;
    case TFieldType::ovCurrency: case TFieldType::ovBCD: case TFieldType::ovFMTBcd:
      return Family::decimal;
    case TFieldType::ovDate: case TFieldType::ovTime: case TFieldType::ovDateTime:
    case TFieldType::ovTimeStamp: case TFieldType::ovOraTimeStamp:
      return Family::date;
    case TFieldType::ovString: case TFieldType::ovWideString: case TFieldType::ovFixedChar:
    case TFieldType::ovFixedWideChar: case TFieldType::ovGuid:
      return Family::text;
    case TFieldType::ovMemo: case TFieldType::ovWideMemo: case TFieldType::ovFmtMemo:
      return Family::memo;
    case TFieldType::ovBytes: case TFieldType::ovVarBytes: case TFieldType::ovBlob:
    case TFieldType::ovGraphic: case TFieldType::ovOraBlob: case TFieldType::ovOraClob:
    case TFieldType::ovTypedBinary: case TFieldType::ovStream: case TFieldType::ovParadoxOle:
    case TFieldType::ovDBaseOle:
      return Family::binary;
    default:
      return Family::other;
  }
}

// The wire name with its first two characters replaced by "ft", used only in error messages.
std::string TypeName(TFieldType t) { return "ft" + std::string(wire::Name(t).substr(2)); }

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

// A cell holding std::monostate is NULL; the other representations are values.
bool MemField::IsNull() const { return std::holds_alternative<std::monostate>(*cell_); }

void MemField::AccessError(std::string_view as) const {
  throw FieldError("Field '" + def_->name + "' of type " + TypeName(def_->type) +
                   " cannot be read as " + std::string(as));
}

namespace {

// The cell as the value of its field's family. Cells normally hold the representation the
// family uses; other representations (a table built from another source) are converted.
struct CellReader {
  const wire::TFieldDef& def;
  const wire::Cell& cell;

  // The quoted text is the value as read, so messages name both it and the field.
  [[noreturn]] void Invalid(std::string_view text, std::string_view what) const {
    throw FieldError(Quoted(text) + " is not a valid " + std::string(what) + " (field '" +
                     def.name + "')");
  }

  // NULL and any representation not listed here read as the empty text.
  std::string Text() const {
    if (auto* s = std::get_if<std::string>(&cell)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&cell)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&cell)) return fds::FloatToText(*d);
    return std::string();
  }

  std::int64_t Integer() const {
    if (auto* i = std::get_if<std::int64_t>(&cell)) return *i;
    if (auto* d = std::get_if<double>(&cell)) {
      const auto v = fds::RoundHalfEven(*d);
      // A double is accepted only when it is already whole: 3.0 gives 3, while 2.5 fails rather
      // than rounding.
      if (!v || static_cast<double>(*v) != *d) Invalid(fds::FloatToText(*d), "integer value");
      return *v;
    }
    const std::string text = Text();
    const auto v = fds::ParseInteger(text);
    if (!v) Invalid(text, "integer value");
    return *v;
  }

  double Float() const {
    if (auto* d = std::get_if<double>(&cell)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&cell)) return static_cast<double>(*i);
    const std::string text = Text();
    const auto v = fds::ParseFloat(text);
    if (!v) Invalid(text, "floating point value");
    return *v;
  }

  fds::Decimal Decimal() const {
    if (auto* i = std::get_if<std::int64_t>(&cell)) return fds::FromInteger(*i);
    if (auto* d = std::get_if<double>(&cell)) {
      const auto v = fds::FromDouble(*d);
      if (!v) Invalid(fds::FloatToText(*d), "BCD value");
      return *v;
    }
    const std::string text = Text();
    const auto v = fds::ParseDecimal(text);
    if (!v) Invalid(text, "BCD value");
    return *v;
  }

  double DateTime() const {
    if (auto* d = std::get_if<double>(&cell)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&cell)) return static_cast<double>(*i);
    const std::string text = Text();
    const auto v = fds::TextToDateTime(text);
    if (!v) Invalid(text, "date and time");
    return *v;
  }

  bool Boolean() const {
    // Any nonzero number is true, regardless of its sign or fraction.
    if (auto* i = std::get_if<std::int64_t>(&cell)) return *i != 0;
    if (auto* d = std::get_if<double>(&cell)) return *d != 0;
    const std::string text = Text();
    if (text.empty()) return false;
    // Only the first character decides, so "Yes", "true" and "T" are all true; empty text is
    // false.
    switch (text.front()) {
      case 'T': case 't': case 'Y': case 'y': return true;
      case 'F': case 'f': case 'N': case 'n': return false;
      default: Invalid(text, "boolean value");
    }
  }
};

}  // namespace

std::int64_t MemField::AsLargeInt() const {
  const CellReader cell{*def_, *cell_};
  switch (FamilyOf(def_->type)) {
    case Family::integer:
      // NULL yields 0 without touching the cell, so a null cell of these families never throws.
      return IsNull() ? 0 : cell.Integer();
    case Family::boolean:
      return IsNull() ? 0 : cell.Boolean() ? 1 : 0;
    case Family::floating: {
      if (IsNull()) return 0;
      const double v = cell.Float();
      // Unlike CellReader::Integer, a float field rounds half to even, so 2.5 reads as 2 and 3.5
      // as 4; only a value without an integer result throws.
      const auto rounded = fds::RoundHalfEven(v);
      if (!rounded) cell.Invalid(fds::FloatToText(v), "integer value");
      return *rounded;
    }
    case Family::decimal: {
      if (IsNull()) return 0;
      const fds::Decimal d = cell.Decimal();
      // A decimal scaled to zero places becomes the integer; a result that ToScaled cannot give
      // throws with the decimal's text.
      const auto rounded = fds::ToScaled(d, 0);
      if (!rounded) cell.Invalid(fds::ToText(d), "integer value");
      return *rounded;
    }
    case Family::text: {
      // A NULL text converts as the empty text, which is not an integer.
      const std::string text = cell.Text();
      const auto v = fds::ParseInteger(text);
      if (!v) cell.Invalid(text, "integer value");
      return *v;
    }
    default:
      // Dates, memos, binary and other families throw here without reading the cell.
      AccessError("an integer");
  }
}

std::int32_t MemField::AsInteger() const {
  const std::int64_t v = AsLargeInt();
  // AsLargeInt has already converted and checked the value; this only narrows it, so 3000000000
  // throws instead of wrapping.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw FieldError("value " + std::to_string(v) + " of field '" + def_->name +
                     "' is out of the range of an integer");
  }
  return static_cast<std::int32_t>(v);
}

double MemField::AsFloat() const {
  const CellReader cell{*def_, *cell_};
  switch (FamilyOf(def_->type)) {
    case Family::integer:
      return IsNull() ? 0 : static_cast<double>(cell.Integer());
    case Family::floating:
      return IsNull() ? 0 : cell.Float();
    case Family::decimal: {
      if (IsNull()) return 0;
      // Goes through the decimal's text so that the float is parsed from the exact digits rather
      // than computed from them.
      const std::string text = fds::ToText(cell.Decimal());
      const auto v = fds::ParseFloat(text);
      if (!v) cell.Invalid(text, "floating point value");
      return *v;
    }
    case Family::date:
      // A date field's float is the TDateTime itself, so 1.25 is 1899-12-31 06:00.
      return IsNull() ? 0 : cell.DateTime();
    case Family::text: {
      const std::string text = cell.Text();
      const auto v = fds::ParseFloat(text);
      if (!v) cell.Invalid(text, "floating point value");
      return *v;
    }
    default:
      AccessError("a float");
  }
}

std::string MemField::AsString() const {
  if (IsNull()) return std::string();
  const CellReader cell{*def_, *cell_};
  switch (FamilyOf(def_->type)) {
    case Family::integer:
      // Unsigned 64-bit values above the signed range are kept as their text.
      if (auto* text = std::get_if<std::string>(cell_)) return *text;
      return std::to_string(cell.Integer());
    case Family::boolean:
      return cell.Boolean() ? "True" : "False";
    case Family::floating:
      // Single-precision fields show 7 significant digits and the other float types 15.
      return fds::FloatToText(cell.Float(), def_->type == TFieldType::ovSingle ? 7 : 15);
    case Family::decimal:
      return fds::ToText(cell.Decimal());
    case Family::date: {
      // ovDate shows only the date and ovTime only the time; the remaining date types show both,
      // with the time left out at midnight.
      const auto kind = def_->type == TFieldType::ovDate   ? fds::DateTimeKind::date
                        : def_->type == TFieldType::ovTime ? fds::DateTimeKind::time
                                                           : fds::DateTimeKind::dateTime;
      return fds::DateTimeToText(cell.DateTime(), kind);
    }
    default:
      // Text, memo, binary and other families all return the cell's text form.
      return cell.Text();
  }
}

double MemField::AsDateTime() const {
  const CellReader cell{*def_, *cell_};
  switch (FamilyOf(def_->type)) {
    case Family::date:
      return IsNull() ? 0 : cell.DateTime();
    case Family::text: {
      const std::string text = cell.Text();
      const auto v = fds::TextToDateTime(text);
      if (!v) cell.Invalid(text, "date and time");
      return *v;
    }
    default:
      AccessError("a date-time");
  }
}

bool MemField::AsBoolean() const {
  const CellReader cell{*def_, *cell_};
  switch (FamilyOf(def_->type)) {
    case Family::boolean:
    case Family::integer:
    case Family::text:
      // A boolean read of an integer field is true for any nonzero value, and of a text field
      // follows the first-character rule.
      return IsNull() ? false : cell.Boolean();
    default:
      AccessError("a boolean");
  }
}

std::int64_t MemField::AsCurrency() const {
  const CellReader cell{*def_, *cell_};
  auto fromDecimal = [&](const fds::Decimal& d) {
    // Four decimal places: 1.23456 becomes 12346, with rounding below the fourth decimal done by
    // ToScaled.
    const auto v = fds::ToScaled(d, 4);
    if (!v) cell.Invalid(fds::ToText(d), "currency value");
    return *v;
  };
  switch (FamilyOf(def_->type)) {
    case Family::integer:
      return IsNull() ? 0 : fromDecimal(fds::FromInteger(cell.Integer()));
    case Family::decimal:
      return IsNull() ? 0 : fromDecimal(cell.Decimal());
    case Family::floating: {
      if (IsNull()) return 0;
      const double v = cell.Float();
      // Multiplying in long double before rounding keeps the scaled value close to the float's
      // decimal reading; 0.125 gives 1250.
      const auto scaled = fds::RoundHalfEven(static_cast<long double>(v) * 10000.0L);
      if (!scaled) cell.Invalid(fds::FloatToText(v), "currency value");
      return *scaled;
    }
    case Family::text: {
      const std::string text = cell.Text();
      const auto d = fds::ParseDecimal(text);
      if (!d) cell.Invalid(text, "currency value");
      return fromDecimal(*d);
    }
    default:
      AccessError("a currency");
  }
}

std::optional<MemField> FindField(const wire::MemDataset& data, std::size_t row, std::string_view name) {
  // An unknown name returns nothing before the row is checked, so FieldByName then reports the
  // missing field even for a row past the end.
  const int index = data.FieldIndex(name);
  if (index < 0) return std::nullopt;
  if (row >= data.RowCount()) throw std::out_of_range("row " + std::to_string(row) + " is past the end of the table");
  const auto column = static_cast<std::size_t>(index);
  const auto& cells = data.Rows()[row];
  // Guards against a row shorter than the field list; the returned MemField points into this row
  // and the field definitions.
  if (column >= cells.size()) throw std::out_of_range("row " + std::to_string(row) + " has no cell for field " + std::string(name));
  return MemField(data.Fields()[column], cells[column]);
}

MemField FieldByName(const wire::MemDataset& data, std::size_t row, std::string_view name) {
  auto field = FindField(data, row, name);
  // FindField's out_of_range for a bad row passes through unchanged; only a missing field becomes
  // FieldError.
  if (!field) throw FieldError("Field '" + std::string(name) + "' not found");
  return *field;
}

}  // namespace tolvanor::codec
