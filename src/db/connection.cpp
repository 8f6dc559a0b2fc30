#include "db/connection.h"

#include <mysql.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/connection_pool.h"
#include "db/error.h"
#include "db/prepared_cache.h"
#include "db/result_set.h"
#include "db/statement.h"
#include "metrics/metrics.h"

namespace tolvanor::db {
namespace {

// mysql_init initialises the client library on first use, which is not safe when two worker
// threads do it at the same time; doing it once up front is.
void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (mysql_library_init(0, nullptr, nullptr) != 0) {
      throw Error("could not initialise the MySQL client library");
    }
  });
}

}  // namespace

st_mysql* NewConnection(const ConnectionSettings& settings) {
  InitLibraryOnce();
  MYSQL* h = mysql_init(nullptr);
  if (!h) throw Error("out of memory for a database connection");

  const bool useSocket = !settings.socket.empty();
  unsigned protocol = useSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  unsigned timeout = settings.connectTimeoutSeconds;
  unsigned readWriteTimeout = settings.readWriteTimeoutSeconds;
  // Remote SQL reaches this connection; LOAD DATA LOCAL would let a statement read files of
  // this machine, so the client refuses it.
  unsigned noLocalInfile = 0;
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, settings.charset.c_str());
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (readWriteTimeout > 0) {
    mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &readWriteTimeout);
    mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &readWriteTimeout);
  }
  mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);

  if (!mysql_real_connect(h, useSocket ? nullptr : settings.host.c_str(), settings.user.c_str(),
                          settings.password.c_str(),
                          settings.database.empty() ? nullptr : settings.database.c_str(),
                          useSocket ? 0 : settings.port,
                          useSocket ? settings.socket.c_str() : nullptr, 0)) {
    Error e(mysql_error(h), mysql_errno(h), mysql_sqlstate(h));
    mysql_close(h);
    throw e;
  }
  return h;
}

namespace {

// The connections open at this moment (for StopOpenConnectionsOnServer): their settings (stable
// while they are open: SetSettings closes first) and the server's thread id.
struct OpenConnections {
  std::mutex mutex;
  std::unordered_map<const Connection*, std::pair<const ConnectionSettings*, unsigned long>> open;
};
OpenConnections& Registry() {
  static OpenConnections* registry = new OpenConnections;  // never destroyed: used at _Exit
  return *registry;
}

}  // namespace

bool StopOnServer(const ConnectionSettings& settings, unsigned long threadId) noexcept {
  if (threadId == 0) return false;
  try {
    ConnectionSettings side = settings;
    side.connectTimeoutSeconds = std::min(side.connectTimeoutSeconds, 3u);
    side.readWriteTimeoutSeconds = 5;
    MYSQL* h = NewConnection(side);
    const std::string kill = "KILL CONNECTION " + std::to_string(threadId);
    const bool done = mysql_query(h, kill.c_str()) == 0;
    mysql_close(h);
    if (done) metrics::DbStatementsStopped().Add();
    return done;
  } catch (...) {
    return false;
  }
}

std::size_t StopOpenConnectionsOnServer() noexcept {
  std::vector<std::pair<ConnectionSettings, unsigned long>> targets;
  {
    OpenConnections& r = Registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [connection, entry] : r.open) targets.emplace_back(*entry.first, entry.second);
  }
  std::size_t stopped = 0;
  for (const auto& [settings, id] : targets) stopped += StopOnServer(settings, id) ? 1 : 0;
  return stopped;
}

void Connection::NoteFailure(unsigned code) noexcept {
  failed_ = true;
  lost_ = lost_ || IsConnectionLost(code);
  // The client library gave up on a call (the read timeout): the statement may still run on the
  // server, holding its locks, until it ends on its own. It is stopped there now, once.
  if (IsLostInCall(code)) {
    if (const unsigned long id = std::exchange(threadId_, 0); id != 0) StopOnServer(settings_, id);
  }
}

Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}

Connection::Connection(std::shared_ptr<ConnectionPool> pool)
    : settings_(pool->Settings()), pool_(std::move(pool)) {}

Connection::~Connection() { Close(); }

void Connection::SetSettings(ConnectionSettings settings) {
  Close();
  settings_ = std::move(settings);
  pool_.reset();
}

void Connection::Open() {
  if (handle_) return;
  if (pool_) {
    ConnectionPool::Lent lent = pool_->Borrow();
    handle_ = lent.handle;
    prepared_ = std::move(lent.prepared);
  } else {
    if (!prepared_) prepared_ = std::make_unique<PreparedCache>();
    handle_ = NewConnection(settings_);
  }
  failed_ = sessionChanged_ = false;
  threadId_ = mysql_thread_id(handle_);
  {
    OpenConnections& r = Registry();
    std::lock_guard lock(r.mutex);
    r.open[this] = {&settings_, threadId_};
  }
  metrics::DbConnectionsBusy().Add(1);
  if (readOnly_) Run("SET SESSION TRANSACTION READ ONLY");
}

void Connection::Close() {
  inTransaction_ = transactionLost_ = lost_ = false;
  if (!handle_) return;
  MYSQL* h = std::exchange(handle_, nullptr);
  ++generation_;
  metrics::DbConnectionsBusy().Add(-1);
  {
    OpenConnections& r = Registry();
    std::lock_guard lock(r.mutex);
    r.open.erase(this);
  }
  if (pool_) {
    pool_->Return(ConnectionPool::Lent{h, std::move(prepared_)}, !failed_, sessionChanged_);
  } else {
    if (prepared_) prepared_->Clear();  // before the connection: closing it leaves their handles behind
    mysql_close(h);
  }
}

void Connection::Fail() {
  NoteFailure(mysql_errno(handle_));
  throw Error(mysql_error(handle_), mysql_errno(handle_), mysql_sqlstate(handle_));
}

void Connection::Ping() {
  if (mysql_ping(Handle()) != 0) Fail();
}

// The last call on the handle tells whether the connection is still of use; every statement
// comes here first, so the call it looks at is the one before it.
void Connection::CloseIfLost() {
  if (!handle_ || !(lost_ || IsConnectionLost(mysql_errno(handle_)))) return;
  const bool inTransaction = inTransaction_;
  Close();
  if (inTransaction) inTransaction_ = transactionLost_ = true;
}

st_mysql* Connection::Handle() {
  CloseIfLost();
  if (transactionLost_) {
    throw Error("The connection to the database was lost during the transaction", kCrServerLost, "HY000");
  }
  Open();
  if (keptScopes_ == 0) sessionChanged_ = true;
  if (inTransaction_) CheckTransactionKept();
  return handle_;
}

void Connection::Run(const char* sql) {
  if (mysql_query(Handle(), sql) != 0) Fail();
}

// A node of a Galera cluster rolls a transaction back on its own when a write another node
// committed first conflicts with it, and reports that to the next statement. Under load it can
// miss that report: the next statement runs on outside the transaction (with auto-commit on, it
// would be stored alone), or the COMMIT answers OK having nothing to commit. So a transaction
// runs with auto-commit off, the server reports the transaction's state with every answer, and
// the next call after a statement that ran outside the transaction started here fails with the
// conflict error (the caller's rollback undoes it); and on a Galera node a COMMIT of a
// transaction that wrote must have committed a write of this session (WSREP_LAST_WRITTEN_GTID
// changed), or it fails with the conflict error too.
void Connection::StartTransaction() {
  if (inTransaction_) throw Error("a transaction is already active");
  try {
    Run("SET SESSION autocommit = 0, session_track_transaction_info = 'STATE'");
  } catch (const Error& e) {
    constexpr unsigned kErUnknownSystemVariable = 1193;
    if (e.code() != kErUnknownSystemVariable) throw;
    Run("SET SESSION autocommit = 0");  // a server without the state report: nothing to check then
  }
  try {
    writtenBefore_ = LastWritten();
    Run(readOnly_ ? "START TRANSACTION READ ONLY" : "START TRANSACTION");
  } catch (const Error&) {
    RestoreAutoCommit();
    throw;
  }
  inTransaction_ = sessionChanged_ = true;
  wrote_ = false;
}

void Connection::Commit() {
  if (!inTransaction_) return;
  Run("COMMIT");
  inTransaction_ = false;
  const bool check = wrote_ && !writtenBefore_.empty();
  if (check && LastWritten() == writtenBefore_) {
    RestoreAutoCommit();
    failed_ = true;
    throw Error("Deadlock found when trying to get lock; try restarting transaction (the database ended the "
                "transaction on its own: nothing was committed)",
                kErLockDeadlock, "40001");
  }
  RestoreAutoCommit();
}

// The last write this session committed on a Galera node; empty on another server.
std::string Connection::LastWritten() {
  MYSQL* h = Handle();
  if (mysql_query(h, "SELECT IF(@@wsrep_on, WSREP_LAST_WRITTEN_GTID(), '')") != 0) {
    constexpr unsigned kErUnknownSystemVariable = 1193, kErSpDoesNotExist = 1305;
    const unsigned code = mysql_errno(h);
    if (code == kErUnknownSystemVariable || code == kErSpDoesNotExist) return {};  // not a Galera build
    Fail();
  }
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(h), &mysql_free_result);
  if (!result) Fail();
  MYSQL_ROW row = mysql_fetch_row(result.get());
  unsigned long* lengths = mysql_fetch_lengths(result.get());
  if (!row || !row[0] || !lengths) return {};
  return std::string(row[0], lengths[0]);
}

void Connection::Rollback() {
  if (!inTransaction_) return;
  CloseIfLost();
  inTransaction_ = false;
  if (std::exchange(transactionLost_, false)) return;  // the server rolled it back
  try {
    Run("ROLLBACK");
  } catch (const Error&) {
    Close();  // the server rolls back what a closed connection left
    throw;
  }
  RestoreAutoCommit();
}

// A connection left with auto-commit off would keep every later statement uncommitted: one that
// cannot be switched back is closed instead.
void Connection::RestoreAutoCommit() noexcept {
  if (!handle_) return;
  try {
    Run("SET SESSION autocommit = 1");
  } catch (const Error&) {
    failed_ = true;
    Close();
  }
}

void Connection::CheckTransactionKept() {
  const char* state = nullptr;
  std::size_t length = 0;
  // Nothing reported: the state did not change.
  if (mysql_session_track_get_first(handle_, SESSION_TRACK_TRANSACTION_STATE, &state, &length) != 0) return;
  if (length > 0 && state[0] == 'T') {  // still the transaction started here
    wrote_ = wrote_ || std::string_view(state, length).find('W') != std::string_view::npos;
    return;
  }
  failed_ = true;
  throw Error("Deadlock found when trying to get lock; try restarting transaction (the database ended the "
              "transaction on its own)",
              kErLockDeadlock, "40001");
}

ExecResult Connection::Execute(std::string_view sql) { return Statement(*this, sql).Execute(); }

// A text with markers runs in two steps, so that the server's count of its markers is checked
// against this layer's before anything runs.
ResultSet Connection::Query(std::string_view sql) {
  Statement statement(*this, sql);
  return statement.ParamCount() == 0 ? statement.OpenOnce() : statement.Open();
}

}  // namespace tolvanor::db
