// The read-only view of a result set that the wire library renders as dataset JSON.
// The database layer implements it over MySQL result sets; MemDataset is an in-memory
// implementation for tables built by the program itself (and for tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wire/row_cursor.h"
#include "wire/types.h"

namespace tolvanor::wire {

struct TFieldDef {
  std::string name;
  TFieldType type = TFieldType::ovString;
  int size = 0;       // characters for text, bytes for binary; digits after the point for BCD/float
  int precision = 0;  // total digits for BCD/float fields; 0 otherwise
  bool inKey = false;          // part of the primary key
  bool required = false;       // NOT NULL
  bool readOnly = false;
  bool autoIncrement = false;
};

// A forward cursor over rows. Before the first Next() the cursor stands before the first row.
// Cell accessors are only called for the current row and for a column that is not null; each
// is called only for the field types it fits (see the comments), and an implementation may
// convert between them as a database field would.
class Dataset {
 public:
  virtual ~Dataset() = default;
  virtual const std::vector<TFieldDef>& Fields() const = 0;
  virtual void Rewind() = 0;   // back to before the first row
  virtual bool Next() = 0;     // to the next row; false when there is none
  virtual bool IsNull(std::size_t column) const = 0;
  virtual std::int64_t AsInteger(std::size_t column) const = 0;  // integer and boolean types
  virtual double AsFloat(std::size_t column) const = 0;          // float and BCD types
  virtual double AsDateTime(std::size_t column) const = 0;       // date types: days since 1899-12-30
  virtual bool AsBoolean(std::size_t column) const = 0;          // ovBoolean
  // Text (UTF-8) of text and memo fields, raw bytes of binary fields, and the field's
  // display text for every other type.
  virtual std::string AsText(std::size_t column) const = 0;
  // The number of rows when it is known without walking them (a buffered result set knows
  // it), else 0. Renderers use it only to size their output once instead of growing it.
  virtual std::size_t RowCountHint() const { return 0; }
};

// One cell of an in-memory table: null, integer, float (also dates as day counts), or
// text/bytes.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

class MemDataset final : public Dataset {
 public:
  MemDataset() = default;
  explicit MemDataset(std::vector<TFieldDef> fields) : fields_(std::move(fields)) {}

  void AddField(TFieldDef field) { fields_.push_back(std::move(field)); }
  void AppendRow(std::vector<Cell> row) { rows_.push_back(std::move(row)); }
  std::size_t RowCount() const { return rows_.size(); }
  const std::vector<std::vector<Cell>>& Rows() const { return rows_; }
  std::vector<std::vector<Cell>>& Rows() { return rows_; }
  // Index of the field with this name (ignoring case), or -1.
  int FieldIndex(std::string_view name) const;

  const std::vector<TFieldDef>& Fields() const override { return fields_; }
  void Rewind() override { cursor_.Rewind(); }
  bool Next() override { return cursor_.Next(rows_.size()); }
  bool IsNull(std::size_t column) const override;
  std::int64_t AsInteger(std::size_t column) const override;
  double AsFloat(std::size_t column) const override;
  double AsDateTime(std::size_t column) const override;
  bool AsBoolean(std::size_t column) const override;
  std::string AsText(std::size_t column) const override;
  std::size_t RowCountHint() const override { return rows_.size(); }

 private:
  const Cell& At(std::size_t column) const;

  std::vector<TFieldDef> fields_;
  std::vector<std::vector<Cell>> rows_;
  RowCursor cursor_;
};

}  // namespace tolvanor::wire
