/*
 * Maps one MySQL result column to a dataset field definition and to the storage kind its values
 * are fetched into. The server's column type, the unsigned flag and the binary charset choose the
 * field type and storage. Afterwards, a signed auto-increment integer of 32 bits or less becomes
 * ovAutoInc. The key, read-only and required flags come from the column flags and from whether the
 * column belongs to a table.
 */
#include "db/column_types.h"

#include <algorithm>

namespace tolvanor::db {
namespace {

using wire::TFieldType;

// A column with this charset number holds raw bytes rather than text.
constexpr unsigned kBinaryCharset = 63;
// MySQL and MariaDB send a decimals count of 31 or more for floating-point columns declared
// without a scale.
constexpr unsigned kScaleNotFixed = 31;

// The server reports length in bytes, so it is divided by the charset's widest character. For
// example, VARCHAR(10) in a 4-byte charset reports 40, which gives 10. An unknown charset divides
// by 1.
int CharsOf(const MYSQL_FIELD& f) {
  unsigned maxLen = 1;
  if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr)) {
    maxLen = std::max(cs->char_maxlen, 1u);
  }
  return static_cast<int>(f.length / maxLen);
}

// FLOAT(7,2) gives a scale of 2, while a plain FLOAT reports 31 and gives 0.
int ScaleOf(const MYSQL_FIELD& f) {
  return f.decimals < kScaleNotFixed ? static_cast<int>(f.decimals) : 0;
}

}  // namespace

ColumnType DescribeColumn(const MYSQL_FIELD& f) {
  ColumnType c;
  wire::TFieldDef& d = c.def;
  d.name.assign(f.name, f.name_length);
  const bool isUnsigned = f.flags & UNSIGNED_FLAG;
  const bool autoInc = f.flags & AUTO_INCREMENT_FLAG;
  const bool binary = f.charsetnr == kBinaryCharset;
  c.storage = isUnsigned ? Storage::Unsigned : Storage::Signed;

  switch (f.type) {
    case MYSQL_TYPE_TINY: d.type = isUnsigned ? TFieldType::ovByte : TFieldType::ovShortint; break;
    case MYSQL_TYPE_SHORT: d.type = isUnsigned ? TFieldType::ovWord : TFieldType::ovSmallint; break;
    case MYSQL_TYPE_INT24: d.type = TFieldType::ovInteger; break;
    case MYSQL_TYPE_LONG: d.type = isUnsigned ? TFieldType::ovLongWord : TFieldType::ovInteger; break;
    case MYSQL_TYPE_LONGLONG: d.type = TFieldType::ovLargeint; break;
    // Storage is forced to Signed even when the unsigned flag is set, to match the Smallint type.
    case MYSQL_TYPE_YEAR: d.type = TFieldType::ovSmallint; c.storage = Storage::Signed; break;
    case MYSQL_TYPE_FLOAT:
      d.type = TFieldType::ovSingle;
      c.storage = Storage::Single;
      d.precision = 7;
      d.size = ScaleOf(f);
      break;
    case MYSQL_TYPE_DOUBLE:
      d.type = TFieldType::ovFloat;
      c.storage = Storage::Double;
      d.precision = 15;
      d.size = ScaleOf(f);
      break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
      // The display length counts the digits, a point when there is a scale, and a sign
      // unless the column is unsigned.
      d.type = TFieldType::ovFMTBcd;
      c.storage = Storage::Decimal;
      d.size = static_cast<int>(f.decimals);
      // For a signed DECIMAL(10,2), the length of 12 gives 12 - 1 - 1 = 10 digits. The max below
      // keeps the precision at 1 or more.
      long digits = static_cast<long>(f.length) - (f.decimals > 0 ? 1 : 0) - (isUnsigned ? 0 : 1);
      d.precision = static_cast<int>(std::max(digits, 1L));
      break;
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: d.type = TFieldType::ovDate; c.storage = Storage::Date; break;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: d.type = TFieldType::ovTime; c.storage = Storage::Time; break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2: d.type = TFieldType::ovDateTime; c.storage = Storage::DateTime; break;
    case MYSQL_TYPE_BIT:
      // BIT(1) is a boolean; wider bit fields are held as a 64-bit integer.
      d.type = f.length == 1 ? TFieldType::ovBoolean : TFieldType::ovLargeint;
      c.storage = Storage::Bit;
      break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
      d.type = binary ? TFieldType::ovBlob : TFieldType::ovWideMemo;
      c.storage = binary ? Storage::Bytes : Storage::Text;
      break;
    case MYSQL_TYPE_GEOMETRY: d.type = TFieldType::ovBlob; c.storage = Storage::Bytes; break;
    case MYSQL_TYPE_NULL: d.type = TFieldType::ovWideString; c.storage = Storage::Null; break;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    default:
      // ENUM and SET values stay text even when the binary charset is reported.
      if (binary && !(f.flags & (ENUM_FLAG | SET_FLAG))) {
        // Fixed-length binary becomes ovBytes and variable-length becomes ovVarBytes, both sized
        // in bytes.
        d.type = f.type == MYSQL_TYPE_STRING ? TFieldType::ovBytes : TFieldType::ovVarBytes;
        c.storage = Storage::Bytes;
        d.size = static_cast<int>(f.length);
      } else {
        d.type = TFieldType::ovWideString;
        c.storage = Storage::Text;
        d.size = CharsOf(f);
      }
      break;
  }

  // A generated key behaves as the database's own: 32-bit ones get the auto-increment type.
  if (autoInc && !isUnsigned && (d.type == TFieldType::ovInteger || d.type == TFieldType::ovSmallint ||
                                 d.type == TFieldType::ovShortint)) {
    d.type = TFieldType::ovAutoInc;
  }
  // A zero-length origin table means the column is computed, so it is read-only and never
  // required.
  const bool isColumn = f.org_table_length > 0;  // not an expression
  d.inKey = f.flags & PRI_KEY_FLAG;
  d.autoIncrement = autoInc;
  // Auto-increment values come from the server, so the field is read-only and not required.
  d.readOnly = !isColumn || autoInc;
  d.required = isColumn && (f.flags & NOT_NULL_FLAG) && !autoInc;
  return c;
}

}  // namespace tolvanor::db
