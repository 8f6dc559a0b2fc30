/*
 * Runs the adapter's operations on a db::Connection and provides the failure helpers that
 * driver_apply.cpp also uses. Each operation clears Error, reaches the connection through Conn(),
 * starts a transaction with StartUnlessActive, binds parameters and commits with CommitIfActive.
 * Any std::exception becomes Error and MessageError through Fail, and the connection is rolled
 * back with RollbackAfterFailure. ReadOnly and ResultLimit reach the connection only in
 * PrepareConnection, and the catalogue lists close the connection after use.
 */
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "db/catalog.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/statement.h"
#include "metrics/metrics.h"
#include "pooler/dataset_lines.h"
#include "pooler/driver.h"
#include "pooler/driver_rules.h"
#include "pooler/param_binding.h"
#include "pooler/result_forms.h"
#include "wire/ascii.h"
#include "wire/connection_defs.h"
#include "wire/dw_params.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

// A statement that failed: the outcome says why, whatever the operation started is rolled back,
// and the result text is the error pair in a value holder.
std::string Failed(TDriverOutcome& out, const std::exception& e, db::Connection* connection) {
  // Any blob a partial stream left is dropped, so a failure never answers half a binary result.
  // The connection may be null when Conn() itself threw.
  Fail(out, e);
  out.BinaryBlob.reset();
  if (connection != nullptr) db::RollbackAfterFailure(*connection);
  return EncodedValueText(ErrorPair(out.MessageError));
}

std::string_view DriverTypeName(wire::TDatabaseType t) { return wire::DatabaseTypeName(t); }

}  // namespace

// For example, a limit of 5000 gives "The result is larger than TOLVANOR_RESULT_LIMIT (5000
// bytes): ask for fewer rows or columns".
std::string ResultLimitMessage(std::size_t limit) {
  return "The result is larger than TOLVANOR_RESULT_LIMIT (" + std::to_string(limit) +
         " bytes): ask for fewer rows or columns";
}

void CheckResultSize(std::size_t bytes, std::size_t limit) {
  // A limit of 0 disables the check, and a size equal to the limit passes. With a limit of 100,
  // 100 bytes pass and 101 throw.
  if (limit > 0 && bytes > limit) throw db::ResultTooLarge(limit);
}

void Fail(TDriverOutcome& out, const std::exception& e) {
  out.Error = true;
  // The specific types are tested before the generic what(). A ResultTooLarge is counted and
  // reported through its limit, not through its own text.
  if (const auto* big = dynamic_cast<const db::ResultTooLarge*>(&e)) {
    metrics::ResultLimitRefused().Add();
    out.MessageError = ResultLimitMessage(big->limit());
  } else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    out.MessageError = kOutOfMemory;
  } else {
    out.MessageError = e.what();
  }
}

// "`db`.`table`" from "db.table" or "table"; a name that cannot be a table fails.
std::string QuotedTableName(std::string_view name) {
  // Worked examples: " sales.orders " becomes "`sales`.`orders`" and "a`b" becomes "`a``b`". "t.",
  // ".t", "a..b" and "a.b.c" fail because of an empty part or a third part.
  const std::string_view trimmed = wire::TrimControlsAndSpaces(name);
  if (trimmed.empty()) throw db::Error("No table name given");
  std::string quoted;
  std::size_t start = 0;
  int parts = 0;
  while (true) {
    const std::size_t dot = trimmed.find('.', start);
    const std::string_view part =
        trimmed.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The part count rises only for non-empty parts, because || stops at the first true test.
    if (part.empty() || ++parts > 2) throw db::Error("'" + std::string(name) + "' is not a table name");
    if (!quoted.empty()) quoted += '.';
    quoted += '`';
    for (char ch : part) {
      // Doubling each backtick keeps it from closing the quoted identifier early.
      if (ch == '`') quoted += '`';
      quoted += ch;
    }
    quoted += '`';
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return quoted;
}

db::Connection& TVORADIDriverFD::Conn() {
  // With a null connection, every operation fails through its outcome instead of dereferencing
  // null.
  if (Connection == nullptr) throw db::Error("The SQL adapter has no connection");
  return *Connection;
}

// Runs a query and renders its result as the rows arrive: dataset JSON into `text`, or a
// binary form into BinaryBlob. Answers the rows.
static std::size_t Stream(db::Statement& query, const TVORADIDriver& d, const TCommandFlags& flags,
                          TResultText& text, TDriverOutcome& out) {
  // Without BinaryEvent, rows render into text, which receives ResultLimit. With it, the binary
  // form goes to BinaryBlob, the limit is passed in directly, and text receives nothing.
  if (!flags.BinaryEvent) return StreamResultDataJSON(query, d.EncodeStrings, FetchOptionsOf(d), text);
  std::size_t rows = 0;
  out.BinaryBlob = StreamBinaryResult(query, FetchOptionsOf(d), flags.BinaryCompatibleMode, d.ResultLimit, rows);
  return rows;
}

std::string TVORADIDriverFD::ExecuteCommand(std::string_view sql, wire::TDWParams* params, const TCommandFlags& flags,
                                            TDriverOutcome& out) {
  out.Error = false;
  std::string result;
  try {
    db::Connection& c = Conn();
    c.Open();
    // The transaction starts before the statement is prepared, for queries as well as executes.
    StartUnlessActive(c);
    db::Statement query(c, sql);
    if (params != nullptr) {
      BindExecuteParams(query, *params);
    } else {
      RequireNoParams(query);
    }
    if (flags.Execute) {
      out.RowsAffected = static_cast<std::int64_t>(query.Execute().affectedRows);
      CommitIfActive(c);
      // This text is built with 0 where the query branch passes ResultLimit.
      TResultText text(flags.EncodeResult, 0);
      text.Append(EncodedValueText("COMMANDOK"));
      result = text.Take();
    } else {
      TResultText text(flags.EncodeResult, ResultLimit);
      const std::size_t rows = Stream(query, *this, flags, text, out);
      // The commit follows the whole stream, so a limit hit midway rolls back with nothing
      // committed.
      CommitIfActive(c);
      out.RowsAffected = static_cast<std::int64_t>(rows);
      result = text.Take();
    }
  } catch (const std::exception& e) {
    result = Failed(out, e, Connection);
  }
  return result;
}

std::string TVORADIDriverFD::ExecuteCommandTB(std::string_view tableName, wire::TDWParams* /*params*/,
                                              const TCommandFlags& flags, TDriverOutcome& out) {
  out.Error = false;
  std::string result;
  try {
    // Unlike ExecuteCommand, this calls neither Open, StartUnlessActive nor CommitIfActive, and it
    // discards Stream's row count.
    db::Statement query(Conn(), "SELECT * FROM " + QuotedTableName(tableName));
    TResultText text(flags.EncodeResult, ResultLimit);
    Stream(query, *this, flags, text, out);
    result = text.Take();
  } catch (const std::exception& e) {
    result = Failed(out, e, Connection);
  }
  return result;
}

std::int64_t TVORADIDriverFD::InsertMySQLReturnID(std::string_view sql, wire::TDWParams* params, TDriverOutcome& out) {
  out.Error = false;
  // Two try blocks keep the outcomes apart: 0 means nothing ran, and -1 means the insert ran but
  // failed or gave no key.
  db::Connection* opened = nullptr;
  try {
    opened = &Conn();
    StartUnlessActive(*opened);  // opens the connection
  } catch (const std::exception& e) {
    Fail(out, e);
    return 0;  // nothing ran: neither a key nor the -1 of an insert that failed
  }
  db::Connection& c = *opened;
  std::int64_t id = -1;
  try {
    db::Statement insert(c, sql);
    if (params != nullptr) {
      BindInsertParams(insert, *params);
    } else {
      RequireNoParams(insert);
    }
    insert.Execute();
    // LAST_INSERT_ID is per connection in MySQL, so it has to run on this connection after the
    // insert and before the commit. With no row, id stays -1.
    db::ResultSet key = c.Query("SELECT LAST_INSERT_ID() ID");
    if (key.First()) id = wire::TextToInteger(key.FieldByName("ID").AsString(), true);
    CommitIfActive(c);
  } catch (const std::exception& e) {
    Fail(out, e);
    id = -1;  // the id of an insert that was rolled back is no key
    // After the failure is recorded, the connection is rolled back, so the insert is not
    // committed.
    db::RollbackAfterFailure(c);
  }
  return id;
}

wire::TJSONValue TVORADIDriverFD::OpenDatasets(std::string_view linesDataset, TDriverOutcome& out) {
  // Every line runs inside one transaction. The limit is checked on the joined text after each
  // line: with a limit of 1000 and results of 600 and 500 bytes, the second line fails at 1102
  // bytes (600 + 2 + 500).
  out.Error = false;
  std::string joined;
  try {
    db::Connection& c = Conn();
    c.Open();
    StartUnlessActive(c);
    const std::vector<TDatasetLine> lines = ReadDatasetLines(linesDataset);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TDatasetLine& line = lines[i];
      db::Statement query(c, line.sql);
      if (line.params) {
        wire::TDWParams list;
        list.FromJSON(*line.params);
        BindDatasetParams(query, list);
      } else {
        RequireNoParams(query);
      }
      db::ResultSet rs = query.Open();
      ApplyStringFetchOptions(rs, FetchOptionsOf(*this));
      const std::string text =
          line.binaryEvent ? "{\"BinaryRequest\":\"" + wire::EncodeBase64(BinaryResult(rs, line.compatibleMode)) + "\"}"
                           : ResultDataJSON(rs, EncodeStrings);
      if (i > 0) joined += ", ";
      joined += text;
      CheckResultSize(joined.size(), ResultLimit);
    }
    CommitIfActive(c);
  } catch (const std::exception& e) {
    Fail(out, e);
    // Results joined so far are replaced by the error pair alone, so the value holds "[" + error
    // pair + "]".
    joined = ErrorPair(out.MessageError);
    if (Connection != nullptr) db::RollbackAfterFailure(*Connection);
  }
  // The value holder is built on success and on failure alike.
  wire::TJSONValue value;
  value.Encoding = Encoding;
  value.ObjectValue = wire::TObjectValue::ovString;
  value.Encoded = EncodeStrings;
  const std::string text = "[" + joined + "]";
  value.StoreText(EncodeStrings ? wire::EncodeStrings(text) : text);
  return value;
}

bool TVORADIDriverFD::PrepareConnection(const wire::TConnectionDefs* defs, TDriverOutcome& out) {
  out.Error = false;
  // The read-only flag and result limit are pushed even when no definitions come.
  if (Connection != nullptr) {
    Connection->SetReadOnly(ReadOnly);
    Connection->SetResultLimit(ResultLimit);
  }
  // Definitions that name no driver change nothing.
  if (defs == nullptr || defs->databasetype == wire::TDatabaseType::dbtUndefined) return true;
  try {
    Connect(*defs);
  } catch (const std::exception& e) {
    Fail(out, e);
    return false;
  }
  return true;
}

void TVORADIDriverFD::Connect(const wire::TConnectionDefs& defs) {
  using wire::TDatabaseType;
  if (defs.databasetype != TDatabaseType::dbtMySQL) {
    throw std::runtime_error("Connection definitions of driver type " +
                             std::string(DriverTypeName(defs.databasetype)) +
                             " cannot be used: this server has no driver for that engine");
  }
  db::ConnectionSettings settings = Conn().Settings();
  // A blank hostname becomes "localhost", so an allow list must name "localhost" to admit it. A
  // non-blank hostname is used and compared untrimmed.
  const std::string host = wire::TrimControlsAndSpaces(defs.hostname).empty() ? std::string("localhost") : defs.hostname;
  if (!ConnectionDefsHosts.empty()) {
    bool admitted = false;
    for (const std::string& allowed : ConnectionDefsHosts) admitted = admitted || wire::EqualsIgnoringCase(allowed, host);
    if (!admitted) {
      metrics::ConnDefsRefused().Add();
      throw std::runtime_error("Connection definitions may not name the host '" + host + "'");
    }
  }
  // A port of 0 or below takes MySQL's default, 3306, further down.
  if (defs.dbPort > 65535)
    throw std::runtime_error("Connection definitions name the invalid port " + std::to_string(defs.dbPort));
  // Never the service's own login: an empty user would be the operating-system user of this
  // process over the database's socket authentication.
  if (wire::TrimControlsAndSpaces(defs.username).empty()) {
    throw std::runtime_error("Connection definitions must name a database user");
  }
  // Always over TCP to the host and port named, never through the service's own socket.
  settings.socket.clear();
  settings.host = host;
  settings.port = defs.dbPort > 0 ? static_cast<unsigned>(defs.dbPort) : 3306;
  settings.database = defs.databasename;
  settings.user = defs.username;
  settings.password = defs.password;
  // target is built before settings is moved away on the next line.
  const std::string target = host + ":" + std::to_string(settings.port);
  // The new settings stay on the connection even when the Open below fails.
  Conn().SetSettings(std::move(settings));
  try {
    Conn().Open();
  } catch (const db::Error& e) {
    // Closed, filtered, listening or refusing the login: the caller learns only that it failed.
    metrics::ConnDefsRefused().Add();
    // The library's full error text goes only to standard error; the caller gets just the target.
    std::cerr << "tolvanor: connection definitions: cannot connect to " + target + ": " + e.what() + "\n" << std::flush;
    throw std::runtime_error("cannot connect to " + target);
  }
}

std::int64_t TVORADIDriverFD::GetGenID(std::string_view /*generatorName*/) {
  return -1;  // generators are Firebird's and PostgreSQL's; MySQL keys come from auto-increment
}

namespace {

// The three catalogue methods share this helper. When the connection is null, the list stays empty
// and the failure goes to out.
template <class List>
std::vector<std::string> Catalogue(db::Connection* connection, TDriverOutcome& out, List list) {
  out.Error = false;
  std::vector<std::string> names;
  try {
    if (connection == nullptr) throw db::Error("The SQL adapter has no connection");
    names = list(*connection);
  } catch (const std::exception& e) {
    Fail(out, e);
  }
  // The connection is closed after success and after failure alike.
  if (connection != nullptr) connection->Close();
  return names;
}

}  // namespace

std::vector<std::string> TVORADIDriverFD::GetTableNames(TDriverOutcome& out) {
  return Catalogue(Connection, out, [](db::Connection& c) { return db::TableNames(c); });
}

std::vector<std::string> TVORADIDriverFD::GetFieldNames(std::string_view tableName, TDriverOutcome& out) {
  return Catalogue(Connection, out, [&](db::Connection& c) { return db::FieldNames(c, tableName); });
}

std::vector<std::string> TVORADIDriverFD::GetKeyFieldNames(std::string_view tableName, TDriverOutcome& out) {
  return Catalogue(Connection, out, [&](db::Connection& c) { return db::KeyFieldNames(c, tableName); });
}

}  // namespace tolvanor::pooler
