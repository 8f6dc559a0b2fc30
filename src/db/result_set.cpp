#include "db/result_set.h"

#include <mysql.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "db/column_types.h"
#include "db/error.h"
#include "db/sql_params.h"

namespace tolvanor::db {
namespace {

[[noreturn]] void Fail(MYSQL_STMT* stmt) {
  throw Error(mysql_stmt_error(stmt), mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt));
}

// Where one column of the current row lands while fetching.
struct Slot {
  std::int64_t integer = 0;
  double real = 0;
  float single = 0;
  MYSQL_TIME time{};
  std::string bytes;
  unsigned long length = 0;
  my_bool isNull = 0;
  my_bool error = 0;
};

// `capacity`: the bytes of a variable-length slot (a longer value is fetched again on its own).
void BindSlot(MYSQL_BIND& b, Slot& s, const MYSQL_FIELD& f, Storage storage, unsigned long capacity) {
  std::memset(&b, 0, sizeof b);
  b.length = &s.length;
  b.is_null = &s.isNull;
  b.error = &s.error;
  switch (storage) {
    case Storage::Signed:
    case Storage::Unsigned:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.integer;
      b.is_unsigned = storage == Storage::Unsigned;
      break;
    case Storage::Double:
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.real;
      break;
    case Storage::Single:
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = &s.single;
      break;
    case Storage::Date:
    case Storage::Time:
    case Storage::DateTime:
      b.buffer_type = f.type;
      b.buffer = &s.time;
      b.buffer_length = sizeof s.time;
      break;
    default:
      // Variable length: sized by the longest value of the result; a longer one is fetched
      // again on its own (see ReadBytes).
      b.buffer_type = storage == Storage::Decimal ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
      s.bytes.resize(std::max<unsigned long>(capacity, 16));
      b.buffer = s.bytes.data();
      b.buffer_length = s.bytes.size();
      break;
  }
}

std::string ReadBytes(MYSQL_STMT* stmt, const MYSQL_BIND& bound, const Slot& s, unsigned column) {
  if (s.length <= s.bytes.size()) return std::string(s.bytes.data(), s.length);
  std::string full(s.length, '\0');
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  unsigned long length = 0;
  b.buffer_type = bound.buffer_type;
  b.buffer = full.data();
  b.buffer_length = full.size();
  b.length = &length;
  if (mysql_stmt_fetch_column(stmt, &b, column, 0) != 0) Fail(stmt);
  full.resize(std::min<unsigned long>(length, full.size()));
  return full;
}

bool ZeroDate(const MYSQL_TIME& t) { return t.year == 0 && t.month == 0 && t.day == 0; }

Value ToValue(MYSQL_STMT* stmt, const MYSQL_BIND& b, const Slot& s, Storage storage, unsigned column) {
  if (s.isNull) return std::monostate{};
  const MYSQL_TIME& t = s.time;
  switch (storage) {
    case Storage::Signed: return s.integer;
    case Storage::Unsigned: return static_cast<std::uint64_t>(s.integer);
    case Storage::Double: return s.real;
    case Storage::Single: return static_cast<double>(s.single);
    case Storage::Date:
      if (ZeroDate(t)) return std::monostate{};  // MySQL's "0000-00-00" stands for no date
      return Date{static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day)};
    case Storage::Time:
      return Time{static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second),
                  static_cast<int>(t.second_part), t.neg != 0};
    case Storage::DateTime:
      if (ZeroDate(t)) return std::monostate{};
      return DateTime{Date{static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day)},
                      Time{static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second),
                           static_cast<int>(t.second_part), false}};
    case Storage::Decimal: return Decimal{ReadBytes(stmt, b, s, column)};
    case Storage::Text: return ReadBytes(stmt, b, s, column);
    case Storage::Bytes: return Blob{ReadBytes(stmt, b, s, column)};
    case Storage::Bit: {
      // BIT values arrive as big-endian bytes.
      std::uint64_t v = 0;
      for (unsigned char c : ReadBytes(stmt, b, s, column)) v = (v << 8) | c;
      return v;
    }
    case Storage::Null: return std::monostate{};
  }
  return std::monostate{};
}

struct ResFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

const Value kNull{};

template <class T>
T ParseNumber(const std::string& s, const char* what) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) {
    throw Error("'" + s + "' is not a valid " + what + " value");
  }
  return v;
}

std::string NumberText(double v, bool single) {
  char buf[64];
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                  : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const std::string& TextOf(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* d = std::get_if<Decimal>(&v)) return d->text;
  return std::get<Blob>(v).bytes;
}

bool IsTextual(const Value& v) {
  return std::holds_alternative<std::string>(v) || std::holds_alternative<Decimal>(v) ||
         std::holds_alternative<Blob>(v);
}

double FloatOf(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* d = std::get_if<Date>(&v)) return ToDays(*d);
  if (auto* t = std::get_if<Time>(&v)) return ToDays(*t);
  if (auto* dt = std::get_if<DateTime>(&v)) return ToDays(*dt);
  return ParseNumber<double>(TextOf(v), "floating point");
}

std::int64_t IntegerOf(const Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*u);
  if (IsTextual(v)) {
    const std::string& s = TextOf(v);
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && p == s.data() + s.size()) return n;
    return std::llround(ParseNumber<double>(s, "integer"));
  }
  double d = FloatOf(v);
  if (std::holds_alternative<double>(v)) return std::llround(d);
  return static_cast<std::int64_t>(std::trunc(d));  // dates: the day number
}

std::string TextOf(const Value& v, wire::TFieldType type) {
  if (std::holds_alternative<std::monostate>(v)) return {};
  if (IsTextual(v)) return TextOf(v);
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v)) {
    if (type == wire::TFieldType::ovBoolean) return *u ? "True" : "False";
    return std::to_string(*u);
  }
  if (auto* d = std::get_if<double>(&v)) return NumberText(*d, type == wire::TFieldType::ovSingle);
  if (auto* d = std::get_if<Date>(&v)) return ToText(*d);
  if (auto* t = std::get_if<Time>(&v)) return ToText(*t);
  return ToText(std::get<DateTime>(v));
}

}  // namespace

ResultSet ResultSet::Fetch(MYSQL_STMT* stmt, std::size_t byteLimit) {
  // Store first: the metadata then carries the longest value of each column.
  if (mysql_stmt_store_result(stmt) != 0) Fail(stmt);
  std::unique_ptr<MYSQL_RES, ResFree> meta(mysql_stmt_result_metadata(stmt));
  if (!meta) Fail(stmt);
  const unsigned n = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());

  std::vector<wire::TFieldDef> defs;
  std::vector<Storage> storage;
  std::vector<Slot> slots(n);
  std::vector<MYSQL_BIND> binds(n);
  for (unsigned i = 0; i < n; ++i) {
    ColumnType c = DescribeColumn(fields[i]);
    defs.push_back(std::move(c.def));
    storage.push_back(c.storage);
    BindSlot(binds[i], slots[i], fields[i], c.storage, fields[i].max_length);
  }
  if (mysql_stmt_bind_result(stmt, binds.data()) != 0) Fail(stmt);

  std::vector<std::vector<Value>> rows;
  rows.reserve(mysql_stmt_num_rows(stmt));
  std::size_t bytes = 0;
  for (;;) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) Fail(stmt);
    std::vector<Value>& row = rows.emplace_back();
    row.reserve(n);
    for (unsigned i = 0; i < n; ++i) row.push_back(ToValue(stmt, binds[i], slots[i], storage[i], i));
    if (byteLimit > 0) {
      for (const Value& v : row) {
        const auto* text = std::get_if<std::string>(&v);
        const auto* blob = std::get_if<Blob>(&v);
        bytes += text != nullptr ? text->size() : blob != nullptr ? blob->bytes.size() : 8;
      }
      if (bytes > byteLimit) {
        mysql_stmt_free_result(stmt);
        throw ResultTooLarge(byteLimit);
      }
    }
  }
  return ResultSet(std::move(defs), std::move(rows));
}

const Value& ResultSet::Cell(std::size_t column) const {
  if (column >= fields_.size()) throw std::out_of_range("dataset column out of range");
  if (!HasRow()) return kNull;
  return rows_[cursor_.Row()][column];
}

bool ValueRows::IsNull(std::size_t column) const {
  return std::holds_alternative<std::monostate>(Cell(column));
}

std::int64_t ValueRows::AsInteger(std::size_t column) const {
  const Value& v = Cell(column);
  return std::holds_alternative<std::monostate>(v) ? 0 : IntegerOf(v);
}

double ValueRows::AsFloat(std::size_t column) const { return FloatOf(Cell(column)); }

double ValueRows::AsDateTime(std::size_t column) const { return FloatOf(Cell(column)); }

bool ValueRows::AsBoolean(std::size_t column) const {
  const Value& v = Cell(column);
  if (std::holds_alternative<std::monostate>(v)) return false;
  if (IsTextual(v)) {
    const std::string& s = TextOf(v);
    return s == "1" || SameName(s, "true") || s == "S";
  }
  return FloatOf(v) != 0;
}

std::string ValueRows::AsText(std::size_t column) const {
  return TextOf(Cell(column), Fields()[column].type);
}

// --- RowStream ------------------------------------------------------------------------------

struct RowStream::Binding {
  std::vector<Storage> storage;
  std::vector<Slot> slots;
  std::vector<MYSQL_BIND> binds;
};

RowStream::RowStream(MYSQL_STMT* stmt) : stmt_(stmt), binding_(std::make_unique<Binding>()) {
  std::unique_ptr<MYSQL_RES, ResFree> meta(mysql_stmt_result_metadata(stmt));
  if (!meta) Fail(stmt);
  const unsigned n = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  Binding& b = *binding_;
  b.slots.resize(n);
  b.binds.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    ColumnType c = DescribeColumn(fields[i]);
    fields_.push_back(std::move(c.def));
    b.storage.push_back(c.storage);
    // Nothing is stored ahead, so the longest value is unknown: slots as long as the column's
    // declared length up to 64 KiB, a longer value fetched on its own.
    const unsigned long capacity = std::min<unsigned long>(fields[i].length, 65536);
    BindSlot(b.binds[i], b.slots[i], fields[i], c.storage, capacity);
  }
  if (mysql_stmt_bind_result(stmt, b.binds.data()) != 0) Fail(stmt);
  row_.resize(n);
}

RowStream::~RowStream() = default;

void RowStream::Rewind() {
  if (rowsRead_ > 0 && !ended_) throw std::logic_error("a row stream cannot go back to its first row");
  onRow_ = false;
}

bool RowStream::Next() {
  onRow_ = false;
  if (ended_) return false;
  const int rc = mysql_stmt_fetch(stmt_);
  if (rc == MYSQL_NO_DATA) {
    ended_ = true;
    return false;
  }
  if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) Fail(stmt_);
  Binding& b = *binding_;
  for (unsigned i = 0; i < row_.size(); ++i) row_[i] = ToValue(stmt_, b.binds[i], b.slots[i], b.storage[i], i);
  if (adjust_) adjust_(row_);
  ++rowsRead_;
  onRow_ = true;
  return true;
}

const Value& RowStream::Cell(std::size_t column) const {
  if (column >= fields_.size()) throw std::out_of_range("dataset column out of range");
  if (!onRow_) return kNull;
  return row_[column];
}

int ResultSet::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (SameName(fields_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

Field ResultSet::FieldByName(std::string_view name) const {
  int i = FieldIndex(name);
  if (i < 0) throw Error("Field '" + std::string(name) + "' not found");
  return Field(*this, static_cast<std::size_t>(i));
}

const wire::TFieldDef& Field::Def() const { return rs_->Fields()[column_]; }
bool Field::IsNull() const { return rs_->IsNull(column_); }
const Value& Field::Get() const { return rs_->Cell(column_); }
std::string Field::AsString() const { return rs_->AsText(column_); }
std::int64_t Field::AsInteger() const { return rs_->AsInteger(column_); }
double Field::AsFloat() const { return rs_->AsFloat(column_); }
double Field::AsDateTime() const { return rs_->AsDateTime(column_); }
bool Field::AsBoolean() const { return rs_->AsBoolean(column_); }

}  // namespace tolvanor::db
