// How a MySQL result column becomes a dataset field (README.md in this folder has the table),
// and how its values are fetched. Internal to the database layer.
#pragma once

#include <mysql.h>

#include "wire/dataset.h"

namespace tolvanor::db {

// The C type a column's values are fetched into.
enum class Storage { Signed, Unsigned, Double, Single, Decimal, Date, Time, DateTime, Text, Bytes, Bit, Null };

struct ColumnType {
  wire::TFieldDef def;
  Storage storage = Storage::Text;
};

ColumnType DescribeColumn(const MYSQL_FIELD& field);

}  // namespace tolvanor::db
