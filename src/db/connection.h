// One connection to the business database, owned by one data-module instance and used by one
// request at a time. It opens on the first statement and closes when the instance is destroyed,
// so an instance that never touches the database never connects. A connection that was lost
// (the server went away, a read or write timed out) is closed, and the next statement connects
// anew; inside a transaction, statements fail instead until the transaction is ended, since its
// work went with the old connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct st_mysql;

namespace tolvanor::db {

class ResultSet;

struct ConnectionSettings {
  std::string host = "localhost";
  unsigned port = 3306;
  std::string socket;  // a Unix socket path; when set it is used instead of host and port
  std::string database = "vedaza";
  std::string user = "root";
  std::string password;  // filled from the program's settings; never logged
  std::string charset = "utf8mb4";
  unsigned connectTimeoutSeconds = 10;
  // Longest wait for the server to take a statement or to answer (0: no limit); a statement
  // that takes longer fails and the connection is lost.
  unsigned readWriteTimeoutSeconds = 30;
};

struct ExecResult {
  std::uint64_t affectedRows = 0;  // rows the server reports as changed (summed over array rows)
  std::uint64_t lastInsertId = 0;  // auto-increment value of the last row inserted, 0 when none
};

class Connection {
 public:
  explicit Connection(ConnectionSettings settings = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const ConnectionSettings& Settings() const { return settings_; }
  // New settings take effect on the next statement; an open connection is closed first.
  void SetSettings(ConnectionSettings settings);

  bool Connected() const { return handle_ != nullptr; }
  void Open();   // connects unless connected; statements call it themselves
  void Close();  // disconnects; the server rolls back an unfinished transaction
  // Asks the server whether it answers (connecting first); throws Error when it does not.
  void Ping();

  // Auto-commit is the default: every statement commits on its own unless a transaction was
  // started here. Commit and Rollback without a transaction do nothing. After a failed Commit
  // the transaction still counts as active, so that the caller's Rollback ends it.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

  // Statements without parameters (see Statement for those with).
  ExecResult Execute(std::string_view sql);
  ResultSet Query(std::string_view sql);

  // For the statements of this layer: the open handle (connecting first), and a counter that
  // changes whenever the connection is closed, which invalidates prepared statements.
  st_mysql* Handle();
  std::uint64_t Generation() const { return generation_; }

 private:
  void Run(const char* sql);
  void CloseIfLost();

  ConnectionSettings settings_;
  st_mysql* handle_ = nullptr;
  std::uint64_t generation_ = 0;
  bool inTransaction_ = false;
  bool transactionLost_ = false;  // the connection was lost in the transaction still active
};

// The error of the last call on handle, as an exception with the server's message text.
[[noreturn]] void ThrowError(st_mysql* handle);

}  // namespace tolvanor::db
