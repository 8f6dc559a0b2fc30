// The SQL execution adapter of a pooler (its RESTDriver): the settings a pooler method copies
// into it for each request, and the operations the remote SQL methods call. TVORADIDriverFD
// runs them on the data module's database connection.
//
// Every operation reports its failures one way: Error and MessageError of its outcome (the
// plain message; the methods encode it), never an exception. Every statement runs inside a transaction of its own,
// committed when the operation succeeds and rolled back when it fails; nothing an operation
// starts stays open after it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/component_class.h"
#include "wire/json_value.h"
#include "wire/types.h"

namespace tolvanor::db {
class Connection;
}
namespace tolvanor::wire {
class TDWParams;
struct TConnectionDefs;
}  // namespace tolvanor::wire

namespace tolvanor::pooler {

// The outputs an operation writes besides its result. Every operation sets Error to false
// first; MessageError is the failure's message, unencoded.
struct TDriverOutcome {
  bool Error = false;
  std::string MessageError;
  // The binary result of a query asked for with BinaryEvent: a FireDAC binary dataset, or the
  // compatible binary layout. Absent when none was made (a statement run with Execute).
  std::optional<std::string> BinaryBlob;
  std::int64_t RowsAffected = 0;
};

// How a statement's result comes back.
struct TCommandFlags {
  bool Execute = false;               // true: run without result set ("COMMANDOK")
  bool BinaryEvent = false;           // a binary result into BinaryBlob instead of dataset JSON
  bool MetaData = false;              // accepted, not used
  bool BinaryCompatibleMode = false;  // the binary result in the compatible layout
  // The result text comes back as an encoded "Result" parameter stores it: Base64-encoded
  // while it is made (TJSONParam::StoresEncoded, SetStoredValue).
  bool EncodeResult = false;
};

class TVORADIDriver : public service::TComponent {
 public:
  static const service::TClassInfo& StaticClassInfo();
  const service::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Copied from the pooler for each request.
  bool StrsTrim = false;        // trailing blanks of fetched strings are cut
  bool StrsEmpty2Null = false;  // empty fetched strings read as null
  bool StrsTrim2Len = false;    // fetched strings are cut to their field's declared length
  wire::TEncodeSelect Encoding = wire::TEncodeSelect::esASCII;
  // Set for each request from the request's "dwencodestrings": string cells of dataset JSON
  // travel Base64-encoded.
  bool EncodeStrings = false;
  // The adapter's own settings.
  bool Compression = false;
  int CommitRecords = 100;   // batch size of apply-updates
  bool ParamCreate = false;  // false: request parameters are bound by their own value types
  // Hosts that connection definitions may name (compared ignoring case); empty admits every
  // host. Set from the operator's settings for each request.
  std::vector<std::string> ConnectionDefsHosts;
  // Set from the operator's settings for each request: read-only transactions, and the most
  // bytes of one result (0: no limit), fetched or rendered; a larger one fails, naming
  // TOLVANOR_RESULT_LIMIT, and nothing of it is kept.
  bool ReadOnly = false;
  std::size_t ResultLimit = 0;

  // --- Operations ---------------------------------------------------------------------
  // One statement. With params (even an empty list) they are bound as ParamCreate says;
  // without, the statement runs as it is. The result text is the "COMMANDOK" value (Execute),
  // dataset JSON named "RESULTDATA", or empty for a binary result (each Base64-encoded with
  // EncodeResult); on failure the error pair. A query's rows are rendered as they arrive, never
  // held, and ResultLimit is checked as the rendered bytes grow; RowsAffected is its row count.
  virtual std::string ExecuteCommand(std::string_view sql, wire::TDWParams* params, const TCommandFlags& flags,
                                     TDriverOutcome& out) = 0;
  // All rows of a table by name, rendered as ExecuteCommand renders a query. RowsAffected is
  // never written. The parameter list is only for a before-open hook; none is installed here.
  virtual std::string ExecuteCommandTB(std::string_view tableName, wire::TDWParams* params, const TCommandFlags& flags,
                                       TDriverOutcome& out) = 0;
  // Runs an insert and answers the key it generated: -1 when the statement fails or gives no
  // key row, 0 when no connection or transaction could be started (nothing ran).
  virtual std::int64_t InsertMySQLReturnID(std::string_view sql, wire::TDWParams* params, TDriverOutcome& out) = 0;
  // Several queries in one call (the dataset lines of dataset_lines.h): the value holds
  // "[" + each dataset's JSON joined with ", " + "]", or "[" + the error pair + "]".
  virtual wire::TJSONValue OpenDatasets(std::string_view linesDataset, TDriverOutcome& out) = 0;
  // Applies ReadOnly and ResultLimit to the connection, then points it where the request's
  // connection definitions say (nothing more without them): over TCP to the host and port they
  // name, with exactly their user and password (an empty user is refused), connected at once.
  // False, with the failure in `out`, for definitions this server cannot or may not follow; a
  // target that cannot be reached or refuses the login fails as "cannot connect to HOST:PORT"
  // whatever the reason (the client library's text goes to the server's log only).
  virtual bool PrepareConnection(const wire::TConnectionDefs* defs, TDriverOutcome& out) = 0;
  // The next value of a generator; -1 for MySQL, which has none.
  virtual std::int64_t GetGenID(std::string_view generatorName) = 0;
  // Applies a massive buffer (massive_buffer.h) in batches of CommitRecords lines, each
  // committed as it completes; a failing line rolls back only its open batch. Answers the text
  // for "Result": the after-query's dataset JSON ("RESULTDATA", run when no reflection entry
  // was collected), the value holder of "[" + reflection entries + "]", or nothing.
  // RowsAffected is the count of the last statement run.
  virtual std::optional<std::string> ApplyUpdates(std::string_view massive, std::optional<std::string_view> sql,
                                                  wire::TDWParams* params, TDriverOutcome& out) = 0;
  // Several massive buffers (a JSON array) in one transaction, keys the database gave master
  // rows carried into their detail rows. Answers "[" + reflection entries + "]".
  virtual std::string ApplyUpdates_MassiveCache(std::string_view cache, TDriverOutcome& out) = 0;
  // Not implemented by the adapters of this program: fails with "Abstract Error".
  virtual std::string ApplyUpdates_MassiveCacheTB(std::string_view cache, TDriverOutcome& out);
  // The "msqlExecute" entries of an SQL cache in one transaction. Answers "[]".
  virtual std::string ProcessMassiveSQLCache(std::string_view cache, TDriverOutcome& out) = 0;
  // A massive buffer applied row by row on the table, rows located by their key values.
  // Answers the value holder of the reflection entries, or the whole table as "RESULTDATA";
  // RowsAffected is the table's row count.
  virtual std::optional<std::string> ApplyUpdatesTB(std::string_view massive, wire::TDWParams* params,
                                                    TDriverOutcome& out) = 0;
  // Base tables of the connected database, fields of a table, primary-key fields of a table.
  // A failure leaves the list as far as it was filled. The connection is closed afterwards.
  virtual std::vector<std::string> GetTableNames(TDriverOutcome& out) = 0;
  virtual std::vector<std::string> GetFieldNames(std::string_view tableName, TDriverOutcome& out) = 0;
  virtual std::vector<std::string> GetKeyFieldNames(std::string_view tableName, TDriverOutcome& out) = 0;
};

class TVORADIDriverFD : public TVORADIDriver {
 public:
  static const service::TClassInfo& StaticClassInfo();
  const service::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // The data module's connection; not owned. It stays unopened until a statement needs it.
  db::Connection* Connection = nullptr;

  std::string ExecuteCommand(std::string_view sql, wire::TDWParams* params, const TCommandFlags& flags,
                             TDriverOutcome& out) override;
  std::string ExecuteCommandTB(std::string_view tableName, wire::TDWParams* params, const TCommandFlags& flags,
                               TDriverOutcome& out) override;
  std::int64_t InsertMySQLReturnID(std::string_view sql, wire::TDWParams* params, TDriverOutcome& out) override;
  wire::TJSONValue OpenDatasets(std::string_view linesDataset, TDriverOutcome& out) override;
  bool PrepareConnection(const wire::TConnectionDefs* defs, TDriverOutcome& out) override;
  std::int64_t GetGenID(std::string_view generatorName) override;
  std::optional<std::string> ApplyUpdates(std::string_view massive, std::optional<std::string_view> sql,
                                          wire::TDWParams* params, TDriverOutcome& out) override;
  std::string ApplyUpdates_MassiveCache(std::string_view cache, TDriverOutcome& out) override;
  std::string ProcessMassiveSQLCache(std::string_view cache, TDriverOutcome& out) override;
  std::optional<std::string> ApplyUpdatesTB(std::string_view massive, wire::TDWParams* params,
                                            TDriverOutcome& out) override;
  std::vector<std::string> GetTableNames(TDriverOutcome& out) override;
  std::vector<std::string> GetFieldNames(std::string_view tableName, TDriverOutcome& out) override;
  std::vector<std::string> GetKeyFieldNames(std::string_view tableName, TDriverOutcome& out) override;

 private:
  db::Connection& Conn();
  void Connect(const wire::TConnectionDefs& defs);
};

}  // namespace tolvanor::pooler
