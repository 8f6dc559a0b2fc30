/*
 * Reads cells of an in-memory dataset at the cursor's current row. Every typed accessor goes
 * through At, which throws when there is no current row or the column is out of range. The
 * accessors then convert between the stored integer, double and string forms. A null cell reads as
 * 0 or as empty text.
 */
#include "wire/dataset.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "wire/ascii.h"

namespace tolvanor::wire {

// Case-insensitive; the first matching field wins and -1 means none.
int MemDataset::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (EqualsIgnoringCase(fields_[i].name, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

const Cell& MemDataset::At(std::size_t column) const {
  if (!cursor_.OnRow(rows_.size())) throw std::out_of_range("dataset has no current row");
  const auto& row = rows_[cursor_.Row()];
  if (column >= row.size()) throw std::out_of_range("dataset column out of range");
  return row[column];
}

bool MemDataset::IsNull(std::size_t column) const {
  return std::holds_alternative<std::monostate>(At(column));
}

std::int64_t MemDataset::AsInteger(std::size_t column) const {
  const Cell& c = At(column);
  if (auto* i = std::get_if<std::int64_t>(&c)) return *i;
  // Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (auto* d = std::get_if<double>(&c)) return static_cast<std::int64_t>(std::llround(*d));
  if (auto* s = std::get_if<std::string>(&c)) {
    std::int64_t v = 0;
    // The whole string must parse, so "12 " or "" throws instead of reading 12 or 0.
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    if (ec != std::errc() || p != s->data() + s->size()) {
      throw std::invalid_argument("'" + *s + "' is not a valid integer value");
    }
    return v;
  }
  return 0;
}

double MemDataset::AsFloat(std::size_t column) const {
  const Cell& c = At(column);
  if (auto* d = std::get_if<double>(&c)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&c)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&c)) {
    double v = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    if (ec != std::errc() || p != s->data() + s->size()) {
      throw std::invalid_argument("'" + *s + "' is not a valid floating point value");
    }
    return v;
  }
  return 0;
}

// Date-times are stored as plain numbers and read through AsFloat.
double MemDataset::AsDateTime(std::size_t column) const { return AsFloat(column); }

// Goes through AsInteger, so 0.4 rounds to 0 and reads false, and non-numeric text throws.
bool MemDataset::AsBoolean(std::size_t column) const { return AsInteger(column) != 0; }

std::string MemDataset::AsText(std::size_t column) const {
  const Cell& c = At(column);
  if (auto* s = std::get_if<std::string>(&c)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&c)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&c)) {
    char buf[64];
    // Writes the shortest text that reads back to the same double; on failure, empty text is
    // returned.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, ec == std::errc() ? p : buf);
  }
  return {};
}

}  // namespace tolvanor::wire
