// A statement with ":name" parameters, run as a server-side prepared statement on one
// connection. Values are bound by name or by position; an array size above one turns the
// statement into an array statement whose rows are executed in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/result_set.h"
#include "db/sql_params.h"
#include "db/values.h"

struct st_mysql_stmt;

namespace tolvanor::db {

// A handle to one parameter value of a statement (for one array row). The value's kind picks
// the type it is sent with: SetText sends text, SetBlob bytes, SetDate a DATE, and so on; a
// value never set is NULL.
class Param {
 public:
  explicit Param(Value& value) : value_(&value) {}

  const Value& Get() const { return *value_; }
  bool IsNull() const;

  Param& Clear();  // NULL
  Param& Set(Value v);
  Param& SetInteger(std::int64_t v);
  Param& SetUnsigned(std::uint64_t v);
  Param& SetFloat(double v);
  Param& SetText(std::string_view v);
  Param& SetBlob(std::string_view bytes);
  Param& SetDecimal(std::string_view text);  // exact decimal text such as "-12.50"
  Param& SetDate(const Date& v);
  Param& SetTime(const Time& v);
  Param& SetDateTime(const DateTime& v);

 private:
  Value* value_;
};

class Statement {
 public:
  // Nothing is sent yet: the statement is prepared (and the connection opened) when it first
  // runs. The statement must not outlive its connection.
  Statement(Connection& connection, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  const std::string& Sql() const { return sql_; }
  const std::string& ServerSql() const { return translated_.text; }  // with "?" markers

  // Parameters in order of first use in the text; a name used twice is one parameter.
  std::size_t ParamCount() const { return translated_.names.size(); }
  const std::string& ParamName(std::size_t index) const { return translated_.names.at(index); }
  int FindParam(std::string_view name) const;  // ignoring case; -1 when there is none
  // Throws Error "Parameter 'x' not found" for an unknown name.
  Param ParamByName(std::string_view name, std::size_t row = 0);
  Param ParamAt(std::size_t index, std::size_t row = 0);
  void ClearParams();  // every value of every row back to NULL

  // Rows of an array statement (1 by default). Changing it sets every value to NULL.
  void SetArraySize(std::size_t rows);
  std::size_t ArraySize() const { return rows_.size(); }

  // Runs the statement once per array row. With more than one row and no transaction active,
  // the rows run inside a transaction of their own: all of them are stored or none. A result
  // set the statement produces is read and dropped. A statement without parameters that was
  // not prepared explicitly is sent as plain text (one round trip).
  ExecResult Execute();
  // Runs the statement (array size 1) and fetches all rows of its result. A statement that
  // produces no result set fails after it ran.
  ResultSet Open();
  // Runs the statement (array size 1) as Open does, but hands its rows to `read` as the server
  // sends them instead of fetching them all first (RowStream): the result costs the memory of
  // one row. Rows `read` leaves unread are read and dropped; a failure of `read` propagates
  // after that. Answers the rows read. The connection's result limit does not apply: the caller
  // bounds what it makes of the rows. A statement that produces no result set fails after it ran.
  std::size_t OpenStream(const std::function<void(RowStream&)>& read);
  // Open and Execute for a statement run once (Connection::Query): where the server takes it
  // (MariaDB), the statement is prepared and run in one round trip instead of two, its parameter
  // values sent along; inside a transaction, an array statement's rows all go in that round trip
  // too. The statement is not kept prepared afterwards. With parameters, for the server's own
  // statements only: the server is trusted to find the markers this layer found.
  ResultSet OpenOnce();
  ExecResult ExecuteOnce();
  // For a fixed statement of the server's own that requests run again and again: OpenOnce and
  // ExecuteOnce then run it from a prepared statement kept with the connection (see
  // PreparedCache), prepared on the connection's first run of this text and executed alone on
  // every later one, in and out of the pool. Never for SQL from outside: each text is a
  // statement held open on the server for as long as the connection lives.
  void KeepPrepared() { keep_ = true; }
  // Sends the statement to the server for preparation now (connecting first), which checks its
  // syntax and the tables and columns it names without running it. Execute and Open do this
  // themselves when needed.
  void Prepare();

 private:
  void CloseHandle() noexcept;
  void NewHandle(st_mysql* h);
  ResultSet FetchAll();
  ExecResult ExecuteText();
  bool RunDirect();
  bool RunKept();
  void PutBack();
  void RunRow(std::size_t row);
  void DropResults(bool currentRead);
  void CheckRow(std::size_t row) const;
  [[noreturn]] void Fail() const;

  Connection* connection_;
  std::string sql_;
  TranslatedSql translated_;
  std::vector<std::vector<Value>> rows_;  // [array row][parameter]
  st_mysql_stmt* handle_ = nullptr;
  std::uint64_t generation_ = 0;
  bool keep_ = false;  // KeepPrepared
  bool kept_ = false;  // handle_ belongs to the connection's PreparedCache
};

}  // namespace tolvanor::db
