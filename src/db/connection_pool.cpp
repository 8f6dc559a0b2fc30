#include "db/connection_pool.h"

#include <mysql.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <memory>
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
// what is still open on it: a transaction or auto-commit switched off shows in the status, a
// session variable the server tracks in its state-change flag, and a prepared statement other
// than the free kept ones in the statements the connection's cache knows of (without it
// nothing can be told, so the session counts as changed).
bool SessionAsBorrowed(MYSQL* h, const PreparedCache* prepared) {
  unsigned int status = 0;
  if (prepared == nullptr || mariadb_get_infov(h, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  constexpr unsigned int kChanged = SERVER_STATUS_IN_TRANS | SERVER_STATUS_IN_TRANS_READONLY | SERVER_SESSION_STATE_CHANGED;
  return (status & kChanged) == 0 && (status & SERVER_STATUS_AUTOCOMMIT) != 0 && prepared->OnlyFreeKeptOpen();
}

}  // namespace

ConnectionPool::ConnectionPool(ConnectionSettings settings, std::size_t size,
                               std::chrono::steady_clock::duration pingAfterIdle)
    : settings_(std::move(settings)), size_(size), pingAfterIdle_(pingAfterIdle) {
  idle_.reserve(size_);
}

ConnectionPool::~ConnectionPool() {
  for (Idle& idle : idle_) CloseLent(idle.lent);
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
  p.fd = static_cast<int>(mysql_get_socket(idle.lent.handle));
  p.events = POLLIN;
  if (p.fd < 0 || ::poll(&p, 1, 0) != 0) return false;
  if (std::chrono::steady_clock::now() - idle.since < pingAfterIdle_) return true;
  return mysql_ping(idle.lent.handle) == 0;
}

// The kept statements go first: closing the connection leaves their handles behind.
void ConnectionPool::CloseLent(Lent& lent) noexcept {
  if (lent.prepared) lent.prepared->Clear();
  mysql_close(std::exchange(lent.handle, nullptr));
}

ConnectionPool::Lent ConnectionPool::Borrow() {
  for (;;) {
    Idle idle{};
    {
      std::lock_guard lock(mutex_);
      ++busy_;
      if (idle_.empty()) break;
      idle = std::move(idle_.back());
      idle_.pop_back();
      metrics::DbConnectionsIdle().Add(-1);
    }
    if (Alive(idle)) return std::move(idle.lent);
    CloseLent(idle.lent);
    std::lock_guard lock(mutex_);
    --busy_;
  }
  try {
    return Lent{NewConnection(settings_), std::make_unique<PreparedCache>()};
  } catch (...) {
    std::lock_guard lock(mutex_);
    --busy_;
    throw;
  }
}

void ConnectionPool::Return(Lent lent, bool reusable, bool sessionChanged) noexcept {
  MYSQL* handle = lent.handle;
  // The reset rolls back, drops temporary tables, releases every lock and sets the session's
  // variables back to the server's; it also ends the prepared statements of the connection,
  // the kept ones included.
  const bool reset = sessionChanged || !SessionAsBorrowed(handle, lent.prepared.get());
  if (reset && lent.prepared) lent.prepared->Clear();
  const bool keep = reusable && size_ > 0 && (!reset || mysql_reset_connection(handle) == 0) &&
                    InDatabase(handle, settings_.database);
  {
    std::lock_guard lock(mutex_);
    --busy_;
    if (keep && idle_.size() < size_) {
      idle_.push_back(Idle{std::move(lent), std::chrono::steady_clock::now()});
      metrics::DbConnectionsIdle().Add(1);
      return;
    }
  }
  CloseLent(lent);
}

}  // namespace tolvanor::db
