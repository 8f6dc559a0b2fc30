#include "db/statement.h"

#include <mysql.h>

#include <cstring>
#include <optional>
#include <utility>

#include "db/error.h"
#include "db/prepared_cache.h"

namespace tolvanor::db {

bool Param::IsNull() const { return std::holds_alternative<std::monostate>(*value_); }
Param& Param::Clear() { *value_ = std::monostate{}; return *this; }
Param& Param::Set(Value v) { *value_ = std::move(v); return *this; }
Param& Param::SetInteger(std::int64_t v) { *value_ = v; return *this; }
Param& Param::SetUnsigned(std::uint64_t v) { *value_ = v; return *this; }
Param& Param::SetFloat(double v) { *value_ = v; return *this; }
Param& Param::SetText(std::string_view v) { *value_ = std::string(v); return *this; }
Param& Param::SetBlob(std::string_view v) { *value_ = Blob{std::string(v)}; return *this; }
Param& Param::SetDecimal(std::string_view v) { *value_ = Decimal{std::string(v)}; return *this; }
Param& Param::SetDate(const Date& v) { *value_ = v; return *this; }
Param& Param::SetTime(const Time& v) { *value_ = v; return *this; }
Param& Param::SetDateTime(const DateTime& v) { *value_ = v; return *this; }

namespace {

void FillTime(MYSQL_TIME& t, const Date& d) {
  t.year = static_cast<unsigned>(d.year);
  t.month = static_cast<unsigned>(d.month);
  t.day = static_cast<unsigned>(d.day);
}

void FillTime(MYSQL_TIME& t, const Time& v) {
  t.hour = static_cast<unsigned>(v.hour);
  t.minute = static_cast<unsigned>(v.minute);
  t.second = static_cast<unsigned>(v.second);
  t.second_part = static_cast<unsigned long>(v.microsecond);
  t.neg = v.negative;
}

// The MYSQL_BIND array for one row of values. It points into the values, which must stay put
// until the statement has run.
class ParamBinds {
 public:
  ParamBinds(std::vector<Value>& values, const std::vector<std::size_t>& markers)
      : binds_(markers.size()), times_(markers.size()), lengths_(markers.size()) {
    for (std::size_t k = 0; k < markers.size(); ++k) Bind(k, values[markers[k]]);
  }
  MYSQL_BIND* data() { return binds_.data(); }

 private:
  void Bytes(std::size_t k, enum_field_types type, std::string& s) {
    binds_[k].buffer_type = type;
    binds_[k].buffer = s.data();
    binds_[k].buffer_length = s.size();
    lengths_[k] = s.size();
    binds_[k].length = &lengths_[k];
  }

  void Timed(std::size_t k, enum_field_types type, enum_mysql_timestamp_type kind) {
    times_[k].time_type = kind;
    binds_[k].buffer_type = type;
    binds_[k].buffer = &times_[k];
    binds_[k].buffer_length = sizeof(MYSQL_TIME);
  }

  void Bind(std::size_t k, Value& v) {
    MYSQL_BIND& b = binds_[k];
    std::memset(&b, 0, sizeof b);
    std::memset(&times_[k], 0, sizeof(MYSQL_TIME));
    if (std::holds_alternative<std::monostate>(v)) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (auto* i = std::get_if<std::int64_t>(&v)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = i;
    } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = u;
      b.is_unsigned = 1;
    } else if (auto* d = std::get_if<double>(&v)) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = d;
    } else if (auto* s = std::get_if<std::string>(&v)) {
      Bytes(k, MYSQL_TYPE_STRING, *s);
    } else if (auto* blob = std::get_if<Blob>(&v)) {
      Bytes(k, MYSQL_TYPE_BLOB, blob->bytes);
    } else if (auto* dec = std::get_if<Decimal>(&v)) {
      Bytes(k, MYSQL_TYPE_NEWDECIMAL, dec->text);
    } else if (auto* date = std::get_if<Date>(&v)) {
      FillTime(times_[k], *date);
      Timed(k, MYSQL_TYPE_DATE, MYSQL_TIMESTAMP_DATE);
    } else if (auto* time = std::get_if<Time>(&v)) {
      FillTime(times_[k], *time);
      Timed(k, MYSQL_TYPE_TIME, MYSQL_TIMESTAMP_TIME);
    } else if (auto* dt = std::get_if<DateTime>(&v)) {
      FillTime(times_[k], dt->date);
      FillTime(times_[k], dt->time);
      times_[k].neg = 0;
      Timed(k, MYSQL_TYPE_DATETIME, MYSQL_TIMESTAMP_DATETIME);
    }
  }

  std::vector<MYSQL_BIND> binds_;
  std::vector<MYSQL_TIME> times_;
  std::vector<unsigned long> lengths_;
};

// Every array row bound at once, column by column, for an execution of all rows in one step:
// per parameter an array of its values (text and bytes as pointers to the rows' strings) with
// the NULL rows marked. Only for parameters whose values are all of one kind (or NULL): integers,
// floats, texts, decimals, bytes, dates, times or date-times; Bindable() says whether they are.
// The arrays point into the values, which must stay put until the statement has run.
//
// The server runs such an execution row by row, each row with its own semantics: a NULL for a
// NOT NULL column fails with "Column 'x' cannot be null" whatever the SQL mode (a multi-row
// VALUES list would store the column's default instead), and the first row that fails ends
// the statement with that row's error, storing none of its rows. Only the text of the errors
// that name a row ("at row 1") names the row of the array rather than 1.
class BulkBinds {
 public:
  BulkBinds(std::vector<std::vector<Value>>& rows, const std::vector<std::size_t>& markers)
      : binds_(markers.size()), columns_(markers.size()) {
    for (std::size_t k = 0; k < markers.size() && bindable_; ++k) Bind(k, rows, markers[k]);
  }
  bool Bindable() const { return bindable_; }
  MYSQL_BIND* data() { return binds_.data(); }

 private:
  struct Column {
    std::vector<std::int64_t> integers;
    std::vector<double> floats;
    std::vector<char*> texts;
    std::vector<unsigned long> lengths;
    std::vector<MYSQL_TIME> times;
    std::vector<MYSQL_TIME*> timePointers;  // the client library takes dates by pointer
    std::vector<char> indicators;
  };

  void Bind(std::size_t k, std::vector<std::vector<Value>>& rows, std::size_t marker) {
    MYSQL_BIND& b = binds_[k];
    std::memset(&b, 0, sizeof b);
    Column& c = columns_[k];
    b.buffer_type = MYSQL_TYPE_NULL;
    for (std::vector<Value>& row : rows) {
      Value& v = row[marker];
      enum_field_types type = MYSQL_TYPE_NULL;
      std::int64_t integer = 0;
      double real = 0;
      std::string* text = nullptr;
      MYSQL_TIME time{};
      if (auto* i = std::get_if<std::int64_t>(&v)) {
        type = MYSQL_TYPE_LONGLONG, integer = *i;
      } else if (auto* d = std::get_if<double>(&v)) {
        type = MYSQL_TYPE_DOUBLE, real = *d;
      } else if (auto* s = std::get_if<std::string>(&v)) {
        type = MYSQL_TYPE_STRING, text = s;
      } else if (auto* dec = std::get_if<Decimal>(&v)) {
        type = MYSQL_TYPE_NEWDECIMAL, text = &dec->text;
      } else if (auto* blob = std::get_if<Blob>(&v)) {
        type = MYSQL_TYPE_BLOB, text = &blob->bytes;
      } else if (auto* date = std::get_if<Date>(&v)) {
        type = MYSQL_TYPE_DATE, time.time_type = MYSQL_TIMESTAMP_DATE;
        FillTime(time, *date);
      } else if (auto* clock = std::get_if<Time>(&v)) {
        type = MYSQL_TYPE_TIME, time.time_type = MYSQL_TIMESTAMP_TIME;
        FillTime(time, *clock);
      } else if (auto* dt = std::get_if<DateTime>(&v)) {
        type = MYSQL_TYPE_DATETIME, time.time_type = MYSQL_TIMESTAMP_DATETIME;
        FillTime(time, dt->date);
        FillTime(time, dt->time);
        time.neg = 0;
      } else if (!std::holds_alternative<std::monostate>(v)) {
        bindable_ = false;
        return;
      }
      if (type != MYSQL_TYPE_NULL) {
        if (b.buffer_type != MYSQL_TYPE_NULL && b.buffer_type != type) {
          bindable_ = false;
          return;
        }
        b.buffer_type = type;
      }
      c.indicators.push_back(type == MYSQL_TYPE_NULL ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE);
      c.integers.push_back(integer);
      c.floats.push_back(real);
      c.texts.push_back(text ? text->data() : nullptr);
      c.lengths.push_back(text ? text->size() : 0);
      c.times.push_back(time);
    }
    switch (b.buffer_type) {
      case MYSQL_TYPE_LONGLONG:
        b.buffer = c.integers.data();
        break;
      case MYSQL_TYPE_DOUBLE:
        b.buffer = c.floats.data();
        break;
      case MYSQL_TYPE_STRING:
      case MYSQL_TYPE_NEWDECIMAL:
      case MYSQL_TYPE_BLOB:
        b.buffer = c.texts.data();
        b.length = c.lengths.data();
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_TIME:
      case MYSQL_TYPE_DATETIME:
        for (MYSQL_TIME& t : c.times) c.timePointers.push_back(&t);
        b.buffer = c.timePointers.data();
        break;
      default:
        break;
    }
    b.u.indicator = c.indicators.data();
  }

  std::vector<MYSQL_BIND> binds_;
  std::vector<Column> columns_;
  bool bindable_ = true;
};

// MariaDB servers take a prepare and the execute of what it prepares in one go, and the rows of
// an array statement in one execute (MySQL does neither).
bool PipelinesPrepare(MYSQL* h) {
  unsigned long capabilities = 0, extended = 0;
  if (mariadb_get_infov(h, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0 ||
      mariadb_get_infov(h, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) != 0) {
    return false;
  }
  return (capabilities & CLIENT_MYSQL) == 0 && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

}  // namespace

Statement::Statement(Connection& connection, std::string_view sql)
    : connection_(&connection), sql_(sql), translated_(TranslateParams(sql)) {
  rows_.emplace_back(translated_.names.size());
}

Statement::~Statement() { CloseHandle(); }

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      sql_(std::move(other.sql_)),
      translated_(std::move(other.translated_)),
      rows_(std::move(other.rows_)),
      handle_(std::exchange(other.handle_, nullptr)),
      generation_(other.generation_),
      keep_(other.keep_),
      kept_(std::exchange(other.kept_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    CloseHandle();
    connection_ = other.connection_;
    sql_ = std::move(other.sql_);
    translated_ = std::move(other.translated_);
    rows_ = std::move(other.rows_);
    handle_ = std::exchange(other.handle_, nullptr);
    generation_ = other.generation_;
    keep_ = other.keep_;
    kept_ = std::exchange(other.kept_, false);
  }
  return *this;
}

void Statement::CloseHandle() noexcept {
  // Also safe after the connection closed: the client library has detached the handle then.
  // A kept statement whose run failed leaves the cache too.
  // A statement's own handle leaves the connection's list of open ones.
  if (handle_ != nullptr) {
    PreparedCache* cache = connection_->Prepared();
    if (kept_ && cache != nullptr) {
      cache->Drop(handle_);
    } else {
      if (cache != nullptr) cache->Closed(handle_);
      mysql_stmt_close(handle_);
    }
  }
  handle_ = nullptr;
  kept_ = false;
}

int Statement::FindParam(std::string_view name) const {
  for (std::size_t i = 0; i < translated_.names.size(); ++i) {
    if (!translated_.names[i].empty() && SameName(translated_.names[i], name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void Statement::CheckRow(std::size_t row) const {
  if (row >= rows_.size()) {
    throw Error("Array row " + std::to_string(row) + " is outside the array size " +
                std::to_string(rows_.size()));
  }
}

Param Statement::ParamByName(std::string_view name, std::size_t row) {
  int i = FindParam(name);
  if (i < 0) throw Error("Parameter '" + std::string(name) + "' not found");
  CheckRow(row);
  return Param(rows_[row][static_cast<std::size_t>(i)]);
}

Param Statement::ParamAt(std::size_t index, std::size_t row) {
  if (index >= translated_.names.size()) {
    throw Error("Parameter index " + std::to_string(index) + " out of range");
  }
  CheckRow(row);
  return Param(rows_[row][index]);
}

void Statement::ClearParams() {
  for (auto& row : rows_) {
    for (auto& v : row) v = std::monostate{};
  }
}

void Statement::SetArraySize(std::size_t rows) {
  if (rows == 0) throw Error("An array statement needs at least one row");
  rows_.assign(rows, std::vector<Value>(translated_.names.size()));
}

void Statement::Fail() const {
  connection_->NoteFailure(mysql_stmt_errno(handle_));
  throw Error(mysql_stmt_error(handle_), mysql_stmt_errno(handle_), mysql_stmt_sqlstate(handle_));
}

void Statement::NewHandle(st_mysql* h) {
  CloseHandle();
  handle_ = mysql_stmt_init(h);
  if (!handle_) connection_->Fail();
  // Noted with the connection, so the pool knows whether it is still open when the connection
  // comes back (the cache is there while the connection is open).
  if (PreparedCache* cache = connection_->Prepared()) cache->Opened(handle_);
  my_bool updateMaxLength = 1;
  mysql_stmt_attr_set(handle_, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
}

void Statement::Prepare() {
  MYSQL* h = connection_->Handle();
  if (handle_ && generation_ == connection_->Generation()) return;
  NewHandle(h);
  if (mysql_stmt_prepare(handle_, translated_.text.data(), translated_.text.size()) != 0) {
    Error e(mysql_stmt_error(handle_), mysql_stmt_errno(handle_), mysql_stmt_sqlstate(handle_));
    connection_->NoteFailure(e.code());
    CloseHandle();
    throw e;
  }
  if (mysql_stmt_param_count(handle_) != translated_.markers.size()) {
    CloseHandle();
    throw Error("The statement has " + std::to_string(translated_.markers.size()) +
                " parameter markers, the server found a different number");
  }
  generation_ = connection_->Generation();
}

void Statement::RunRow(std::size_t row) {
  ParamBinds binds(rows_[row], translated_.markers);
  if (!translated_.markers.empty() && mysql_stmt_bind_param(handle_, binds.data()) != 0) Fail();
  if (mysql_stmt_execute(handle_) != 0) Fail();
}

// Reads and drops what the statement returned, including the extra results of a procedure
// call, so that the connection is ready for the next statement.
void Statement::DropResults(bool currentRead) {
  for (;;) {
    if (!currentRead && mysql_stmt_field_count(handle_) > 0) {
      if (mysql_stmt_store_result(handle_) != 0) Fail();
      mysql_stmt_free_result(handle_);
    }
    int more = mysql_stmt_next_result(handle_);
    if (more < 0) return;
    if (more > 0) Fail();
    currentRead = false;
  }
}

// A statement without parameters that runs once goes as plain text: one round trip instead of
// prepare, execute and close, which matters for the many literal updates of an upload.
ExecResult Statement::ExecuteText() {
  MYSQL* h = connection_->Handle();
  if (mysql_real_query(h, translated_.text.data(), translated_.text.size()) != 0) connection_->Fail();
  ExecResult result;
  for (;;) {
    if (mysql_field_count(h) > 0) {
      MYSQL_RES* res = mysql_store_result(h);
      if (!res) connection_->Fail();
      mysql_free_result(res);
    } else {
      std::uint64_t affected = mysql_affected_rows(h);
      if (affected != static_cast<std::uint64_t>(-1)) result.affectedRows += affected;
      if (std::uint64_t id = mysql_insert_id(h)) result.lastInsertId = id;
      result.warnings += mysql_warning_count(h);
    }
    int more = mysql_next_result(h);
    if (more < 0) return result;
    if (more > 0) connection_->Fail();
  }
}

ExecResult Statement::Execute() {
  if (translated_.markers.empty() && rows_.size() == 1 && !handle_) return ExecuteText();
  Prepare();
  const bool ownTransaction = rows_.size() > 1 && !connection_->InTransaction();
  if (ownTransaction) connection_->StartTransaction();
  ExecResult result;
  try {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
      RunRow(row);
      std::uint64_t affected = mysql_stmt_affected_rows(handle_);
      if (affected != static_cast<std::uint64_t>(-1)) result.affectedRows += affected;
      if (std::uint64_t id = mysql_stmt_insert_id(handle_)) result.lastInsertId = id;
      result.warnings += static_cast<unsigned>(mysql_stmt_warning_count(handle_));
      DropResults(false);
    }
    if (ownTransaction) connection_->Commit();
  } catch (...) {
    if (ownTransaction) {
      try {
        connection_->Rollback();
      } catch (const Error&) {
        // The statement's own error is the one to report.
      }
    }
    throw;
  }
  return result;
}

ResultSet Statement::Open() {
  if (rows_.size() != 1) throw Error("An array statement cannot be opened");
  Prepare();
  RunRow(0);
  return FetchAll();
}

std::size_t Statement::OpenStream(const std::function<void(RowStream&)>& read) {
  if (rows_.size() != 1) throw Error("An array statement cannot be opened");
  Prepare();
  RunRow(0);
  if (mysql_stmt_field_count(handle_) == 0) {
    DropResults(false);
    throw Error("The statement returns no result set");
  }
  std::size_t rows = 0;
  try {
    RowStream stream(handle_);
    read(stream);
    rows = stream.RowsRead();
  } catch (const Error& e) {
    connection_->NoteFailure(e.code());
    mysql_stmt_free_result(handle_);  // reads the rows left, so the connection can go on
    throw;
  } catch (...) {
    mysql_stmt_free_result(handle_);
    throw;
  }
  mysql_stmt_free_result(handle_);
  DropResults(true);
  return rows;
}

// Prepares and runs the statement in one go where the server takes it (the prepare and the
// execute travel together; a statement the server cannot prepare fails with the prepare's error,
// as it would in two steps), an array statement with all its rows. False when it does not, the
// statement has run before, or an array statement cannot go so (outside a transaction, whose
// rollback would undo the rows run before one that fails; values of mixed kinds): the caller
// runs it in steps then.
bool Statement::RunDirect() {
  const bool array = rows_.size() > 1;
  if (handle_ || (array && (translated_.markers.empty() || !connection_->InTransaction()))) return false;
  MYSQL* h = connection_->Handle();
  if (!PipelinesPrepare(h)) return false;
  std::optional<ParamBinds> row;
  std::optional<BulkBinds> rows;
  MYSQL_BIND* binds = nullptr;
  if (array) {
    rows.emplace(rows_, translated_.markers);
    if (!rows->Bindable()) return false;
    binds = rows->data();
  } else {
    row.emplace(rows_[0], translated_.markers);
    binds = row->data();
  }
  NewHandle(h);
  unsigned int params = static_cast<unsigned int>(translated_.markers.size());
  unsigned int arraySize = static_cast<unsigned int>(rows_.size());
  mysql_stmt_attr_set(handle_, STMT_ATTR_PREBIND_PARAMS, &params);
  if (array) mysql_stmt_attr_set(handle_, STMT_ATTR_ARRAY_SIZE, &arraySize);
  if ((params > 0 && mysql_stmt_bind_param(handle_, binds) != 0) ||
      mariadb_stmt_execute_direct(handle_, translated_.text.data(), translated_.text.size()) != 0) {
    Error e(mysql_stmt_error(handle_), mysql_stmt_errno(handle_), mysql_stmt_sqlstate(handle_));
    connection_->NoteFailure(e.code());
    CloseHandle();
    throw e;
  }
  generation_ = connection_->Generation();
  return true;
}

// Runs a statement kept prepared with its connection: the connection's free one for this text,
// or one prepared now that is kept after the run. False when the statement is not to be kept
// (or the connection keeps none): the caller runs it once then.
bool Statement::RunKept() {
  if (!keep_ || rows_.size() != 1) return false;
  connection_->Handle();
  PreparedCache* cache = connection_->Prepared();
  if (cache == nullptr) return false;
  CloseHandle();
  handle_ = cache->Take(translated_.text);
  if (handle_ == nullptr) Prepare();
  kept_ = true;
  generation_ = connection_->Generation();
  try {
    RunRow(0);
  } catch (...) {
    CloseHandle();
    throw;
  }
  return true;
}

// A kept statement whose run went through, back to its connection's cache.
void Statement::PutBack() {
  PreparedCache* cache = connection_->Prepared();
  st_mysql_stmt* stmt = std::exchange(handle_, nullptr);
  kept_ = false;
  cache->Put(translated_.text, stmt);
}

ResultSet Statement::OpenOnce() {
  const bool kept = RunKept();
  if (!kept && !RunDirect()) return Open();
  try {
    ResultSet rs = FetchAll();
    if (kept) {
      PutBack();
    } else {
      CloseHandle();
    }
    return rs;
  } catch (...) {
    CloseHandle();
    throw;
  }
}

ExecResult Statement::ExecuteOnce() {
  const bool kept = RunKept();
  // Without parameters Execute sends plain text, one round trip already.
  if (!kept && (translated_.markers.empty() || !RunDirect())) return Execute();
  // An array's rows run as one execute: its affected rows are those of all rows.
  ExecResult result;
  try {
    std::uint64_t affected = mysql_stmt_affected_rows(handle_);
    if (affected != static_cast<std::uint64_t>(-1)) result.affectedRows = affected;
    result.lastInsertId = mysql_stmt_insert_id(handle_);
    result.warnings = static_cast<unsigned>(mysql_stmt_warning_count(handle_));
    DropResults(false);
  } catch (...) {
    CloseHandle();
    throw;
  }
  if (kept) {
    PutBack();
  } else {
    CloseHandle();
  }
  return result;
}

// The result of the statement just run, every row of it.
ResultSet Statement::FetchAll() {
  if (mysql_stmt_field_count(handle_) == 0) {
    DropResults(false);
    throw Error("The statement returns no result set");
  }
  std::optional<ResultSet> fetched;
  try {
    fetched.emplace(ResultSet::Fetch(handle_, connection_->ResultLimit()));
  } catch (const Error& e) {
    connection_->NoteFailure(e.code());
    throw;
  }
  ResultSet rs = std::move(*fetched);
  mysql_stmt_free_result(handle_);
  DropResults(true);
  return rs;
}

}  // namespace tolvanor::db
