// One connection to the business database, owned by one data-module instance and used by one
// request at a time. It opens on the first statement and closes when the instance is destroyed,
// so an instance that never touches the database never connects. With a pool, opening borrows
// a connection from it and closing gives it back (see connection_pool.h). A connection that was lost
// (the server went away, a read or write timed out) is closed, and the next statement connects
// anew; inside a transaction, statements fail instead until the transaction is ended, since its
// work went with the old connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/error.h"

struct st_mysql;

namespace tolvanor::db {

class ResultSet;
class ConnectionPool;
class PreparedCache;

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
  unsigned warnings = 0;           // warnings the server gave (summed over array rows)
};

class Connection {
 public:
  explicit Connection(ConnectionSettings settings = {});
  // Borrows from `pool` (with the pool's settings) instead of connecting anew.
  explicit Connection(std::shared_ptr<ConnectionPool> pool);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const ConnectionSettings& Settings() const { return settings_; }
  // New settings take effect on the next statement; an open connection is closed first. From
  // then on the connection is its own: it never borrows from a pool nor goes into one.
  void SetSettings(ConnectionSettings settings);
  bool Pooled() const { return pool_ != nullptr; }

  bool Connected() const { return handle_ != nullptr; }
  void Open();   // connects unless connected; statements call it themselves
  // Disconnects (or gives a borrowed connection back to its pool, which keeps it only when no
  // call on it failed); the server rolls back an unfinished transaction.
  void Close();
  // Asks the server whether it answers (connecting first); throws Error when it does not.
  void Ping();

  // Auto-commit is the default: every statement commits on its own unless a transaction was
  // started here. Commit and Rollback without a transaction do nothing. After a failed Commit
  // the transaction still counts as active, so that the caller's Rollback ends it. A statement
  // that ran outside the transaction (the database ended it on its own) is not committed: the
  // next call fails with the deadlock error (kErLockDeadlock) instead; so does a Commit on a
  // Galera node that committed no write of a transaction that wrote.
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
  // The statements kept prepared on the open connection (Statement::KeepPrepared); null when
  // it is not open.
  PreparedCache* Prepared() { return prepared_.get(); }
  // A call on the handle (or a statement of it) failed with `code`: the connection is not given
  // back to a pool, and when the code says the connection is lost it is closed before the next
  // statement (a statement's error is not always the handle's). When the code says the
  // connection was lost during a call (the read timeout, for one), the server
  // may still be running the statement with its locks: closing the connection then stops it
  // there too (KILL from a connection of its own).
  void NoteFailure(unsigned code = 0) noexcept;
  // Remote SQL without writes: the session's transactions are read-only (set on every open), so
  // a statement that would write fails with the database's error and changes nothing.
  void SetReadOnly(bool readOnly) noexcept { readOnly_ = readOnly; }
  bool ReadOnly() const { return readOnly_; }
  // The most bytes a fetched result's values may hold (0: no limit); see ResultSet::Fetch.
  void SetResultLimit(std::size_t bytes) noexcept { resultLimit_ = bytes; }
  std::size_t ResultLimit() const { return resultLimit_; }
  // Whether a statement since the connection opened may have changed its session: any statement
  // run outside a SessionKept scope, or a transaction begun.
  bool SessionChanged() const { return sessionChanged_; }
  // The error of the last call on the handle, as an exception with the server's message text.
  [[noreturn]] void Fail();

 private:
  friend class SessionKept;
  void Run(const char* sql);
  void CloseIfLost();
  void RestoreAutoCommit() noexcept;
  // Fails with the conflict error when the last statement ran outside the transaction started here.
  void CheckTransactionKept();
  std::string LastWritten();

  ConnectionSettings settings_;
  std::shared_ptr<ConnectionPool> pool_;
  st_mysql* handle_ = nullptr;
  std::unique_ptr<PreparedCache> prepared_;  // with handle_
  std::uint64_t generation_ = 0;
  bool failed_ = false;
  bool lost_ = false;
  bool inTransaction_ = false;
  bool transactionLost_ = false;  // the connection was lost in the transaction still active
  bool sessionChanged_ = false;
  bool readOnly_ = false;
  std::size_t resultLimit_ = 0;
  unsigned long threadId_ = 0;   // the server's id of the open connection; 0 once stopped there
  int keptScopes_ = 0;  // SessionKept scopes alive
  // On a Galera node: the last write this session committed before the transaction (empty
  // elsewhere), and whether the transaction wrote.
  std::string writtenBefore_;
  bool wrote_ = false;
};

// Declares, while it lives, that the statements run on `connection` leave its session as they
// found it: the server's own fixed statements, each a read or a single write that commits on its
// own, with no SQL from outside in them. A pooled connection whose statements all ran so goes
// back without the reset's round trip, when the server's own report agrees (no transaction open,
// auto-commit on; see ConnectionPool::Return). A statement outside such a scope, a transaction
// begun (even inside one) or a failed call makes the pool reset the connection (or drop it) as
// always, so a path that declares nothing is reset.
class SessionKept {
 public:
  explicit SessionKept(Connection& connection) : connection_(connection) { ++connection_.keptScopes_; }
  ~SessionKept() { --connection_.keptScopes_; }
  SessionKept(const SessionKept&) = delete;
  SessionKept& operator=(const SessionKept&) = delete;

 private:
  Connection& connection_;
};

// A new connection with `settings`; throws Error when it cannot be made.
st_mysql* NewConnection(const ConnectionSettings& settings);

// Ends the server's connection `threadId` (its running statement stopped, its transaction rolled
// back, its locks released) from a new connection with `settings`. False, without a word, when
// that cannot be done (the server is gone). Every account may end its own connections.
bool StopOnServer(const ConnectionSettings& settings, unsigned long threadId) noexcept;

// For a stop that abandons requests still in the database: ends the server's side of every
// connection that is open (lent to a request) at this moment. Answers how many were ended.
std::size_t StopOpenConnectionsOnServer() noexcept;

}  // namespace tolvanor::db
