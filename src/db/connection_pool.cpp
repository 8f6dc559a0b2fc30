#include "db/connection_pool.h"

#include <mysql.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "metrics/metrics.h"

namespace tolvanor::db {
namespace {

// After a reset the session is in the database it connected to, unless a statement switched
// it (USE): the client library follows the server's report of that.
bool InDatabase(MYSQL* h, const std::string& database) {
  if (database.empty()) return true;
  const char* current = nullptr;
  if (mariadb_get_infov(h, MARIADB_CONNECTION_SCHEMA, &current) == 0 && current != nullptr &&
      database == current) {
    return true;
  }
  return mysql_select_db(h, database.c_str()) == 0;
}

// What a connection's user declared is checked against what the server last reported on it and
// what the client library holds open: a transaction or auto-commit switched off shows in the
// status, a session variable the server tracks in its state-change flag, and a prepared
// statement still open in the library's list.
bool SessionAsBorrowed(MYSQL* h) {
  unsigned int status = 0;
  if (mariadb_get_infov(h, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  constexpr unsigned int kChanged = SERVER_STATUS_IN_TRANS | SERVER_STATUS_IN_TRANS_READONLY | SERVER_SESSION_STATE_CHANGED;
  return (status & kChanged) == 0 && (status & SERVER_STATUS_AUTOCOMMIT) != 0 && h->stmts == nullptr;
}

}  // namespace

ConnectionPool::ConnectionPool(ConnectionSettings settings, std::size_t size,
                               std::chrono::steady_clock::duration pingAfterIdle)
    : settings_(std::move(settings)), size_(size), pingAfterIdle_(pingAfterIdle) {
  idle_.reserve(size_);
}

ConnectionPool::~ConnectionPool() {
  for (const Idle& idle : idle_) mysql_close(idle.handle);
  metrics::DbConnectionsIdle().Add(-static_cast<std::int64_t>(idle_.size()));
}

PoolStats ConnectionPool::Stats() const {
  std::lock_guard lock(mutex_);
  return PoolStats{busy_, idle_.size()};
}

// An idle connection has nothing to read: the server only writes in answer to a request. A
// readable socket means the server closed it (or said why before closing).
bool ConnectionPool::Alive(const Idle& idle) const noexcept {
  pollfd p{};
  p.fd = static_cast<int>(mysql_get_socket(idle.handle));
  p.events = POLLIN;
  if (p.fd < 0 || ::poll(&p, 1, 0) != 0) return false;
  if (std::chrono::steady_clock::now() - idle.since < pingAfterIdle_) return true;
  return mysql_ping(idle.handle) == 0;
}

st_mysql* ConnectionPool::Borrow() {
  for (;;) {
    Idle idle{};
    {
      std::lock_guard lock(mutex_);
      ++busy_;
      if (idle_.empty()) break;
      idle = idle_.back();
      idle_.pop_back();
      metrics::DbConnectionsIdle().Add(-1);
    }
    if (Alive(idle)) return idle.handle;
    mysql_close(idle.handle);
    std::lock_guard lock(mutex_);
    --busy_;
  }
  try {
    return NewConnection(settings_);
  } catch (...) {
    std::lock_guard lock(mutex_);
    --busy_;
    throw;
  }
}

void ConnectionPool::Return(st_mysql* handle, bool reusable, bool sessionChanged) noexcept {
  // The reset rolls back, drops temporary tables, releases every lock and sets the session's
  // variables back to the server's; it also ends the prepared statements of the connection.
  const bool reset = sessionChanged || !SessionAsBorrowed(handle);
  const bool keep = reusable && size_ > 0 && (!reset || mysql_reset_connection(handle) == 0) &&
                    InDatabase(handle, settings_.database);
  {
    std::lock_guard lock(mutex_);
    --busy_;
    if (keep && idle_.size() < size_) {
      idle_.push_back(Idle{handle, std::chrono::steady_clock::now()});
      metrics::DbConnectionsIdle().Add(1);
      return;
    }
  }
  mysql_close(handle);
}

}  // namespace tolvanor::db
