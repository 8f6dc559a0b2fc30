// A fetched result: field metadata and all rows, held in memory, read through the wire
// library's dataset interface (which renders it as dataset JSON) or by field name; or the same
// read row by row as the server sends it (RowStream).
// README.md in this folder lists how MySQL column types map to field types and sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/values.h"
#include "wire/dataset.h"
#include "wire/row_cursor.h"

struct st_mysql_stmt;

namespace tolvanor::db {

class ResultSet;

// A column of the current row. With no current row (empty result, or past the last row) a field
// reads as NULL: empty text and zero numbers, as the handlers expect of a lookup that found
// nothing.
class Field {
 public:
  Field(const ResultSet& rs, std::size_t column) : rs_(&rs), column_(column) {}
  const wire::TFieldDef& Def() const;
  bool IsNull() const;
  const Value& Get() const;
  std::string AsString() const;
  std::int64_t AsInteger() const;
  double AsFloat() const;
  double AsDateTime() const;
  bool AsBoolean() const;

 private:
  const ResultSet* rs_;
  std::size_t column_;
};

// The dataset reading of fetched values that ResultSet and RowStream share: a column of the
// current row as the wire library's dataset interface reads it.
class ValueRows : public wire::Dataset {
 public:
  bool IsNull(std::size_t column) const override;
  std::int64_t AsInteger(std::size_t column) const override;
  double AsFloat(std::size_t column) const override;
  double AsDateTime(std::size_t column) const override;
  bool AsBoolean(std::size_t column) const override;
  // Text and memo fields: the UTF-8 text; binary fields: the bytes; DECIMAL: the exact decimal
  // text the server sent ("12.50"); dates and times: MySQL's literal forms ("2024-02-29",
  // "13:05:09", "2024-02-29 13:05:09"); booleans "True"/"False"; other numbers: shortest text
  // that reads back to the same value.
  std::string AsText(std::size_t column) const override;
  // The current row's value of a column; NULL without a current row.
  virtual const Value& Cell(std::size_t column) const = 0;
};

class ResultSet final : public ValueRows {
 public:
  ResultSet() = default;
  ResultSet(std::vector<wire::TFieldDef> fields, std::vector<std::vector<Value>> rows)
      : fields_(std::move(fields)), rows_(std::move(rows)) {}

  // Reads every row of the executed statement's current result. With a byte limit, the rows'
  // values (texts and bytes at their length, other values at 8 bytes) may not pass it: the
  // fetch stops there and throws ResultTooLarge, keeping nothing.
  static ResultSet Fetch(st_mysql_stmt* stmt, std::size_t byteLimit = 0);

  const std::vector<wire::TFieldDef>& Fields() const override { return fields_; }
  void Rewind() override { cursor_.Rewind(); }
  bool Next() override { return cursor_.Next(rows_.size()); }

  std::size_t RowCount() const { return rows_.size(); }
  std::size_t RowCountHint() const override { return rows_.size(); }
  // Every fetched row, for callers that adjust values in place before rendering (the remote SQL
  // string fetch options) or copy them into another form.
  std::vector<std::vector<Value>>& Rows() { return rows_; }
  const std::vector<std::vector<Value>>& Rows() const { return rows_; }
  bool First() { Rewind(); return Next(); }
  bool HasRow() const { return cursor_.OnRow(rows_.size()); }
  int FieldIndex(std::string_view name) const;  // ignoring case; -1 when there is none
  // Throws Error "Field 'x' not found" for an unknown name.
  Field FieldByName(std::string_view name) const;
  const Value& Cell(std::size_t column) const override;

 private:
  std::vector<wire::TFieldDef> fields_;
  std::vector<std::vector<Value>> rows_;
  wire::RowCursor cursor_;
};

// The rows of an executed statement read one at a time as the server sends them, none stored
// ahead and none kept after the next (Statement::OpenStream makes one): a forward cursor for
// rendering a result while it arrives, in the memory of one row. Rewind is allowed before the
// first row and after the last only. While it is open, its connection runs nothing else.
class RowStream final : public ValueRows {
 public:
  ~RowStream() override;
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  const std::vector<wire::TFieldDef>& Fields() const override { return fields_; }
  void Rewind() override;
  bool Next() override;
  const Value& Cell(std::size_t column) const override;
  std::size_t RowsRead() const { return rowsRead_; }
  // Applied to each row as it is read, before anyone sees it (the remote SQL string options).
  void SetAdjust(std::function<void(std::vector<Value>&)> adjust) { adjust_ = std::move(adjust); }

 private:
  friend class Statement;
  struct Binding;
  explicit RowStream(st_mysql_stmt* stmt);

  st_mysql_stmt* stmt_;
  std::vector<wire::TFieldDef> fields_;
  std::unique_ptr<Binding> binding_;
  std::vector<Value> row_;
  std::function<void(std::vector<Value>&)> adjust_;
  std::size_t rowsRead_ = 0;
  bool onRow_ = false;
  bool ended_ = false;
};

}  // namespace tolvanor::db
