// Open database connections kept between requests. A request's Connection borrows one when it
// runs its first statement and gives it back when it closes; only a connection on which nothing
// failed goes back, and only after the server has reset its session (no transaction, session or
// user variables, temporary tables, table or user-level locks, prepared statements), so the next
// request finds it as a new connection would be. Every other connection is closed. The reset is
// left out only after requests that ran nothing but the server's own session-neutral statements
// (SessionKept in connection.h): they leave nothing of the above behind but the prepared
// statements kept for such statements (PreparedCache), which stay with the connection then.
//
// A borrowed idle connection whose server end has gone (the database restarted, the connection
// was killed) is noticed before it is lent, without a round trip: the server closing it leaves
// the socket readable. One idle for longer than `pingAfterIdle` is also pinged. Either way a
// dead connection is closed and another one (or a new connection) is lent instead.
//
// Size: the most connections kept open while idle. A request that finds none idle connects
// anew, so requests never wait for one another here; a connection given back while the pool
// already keeps `size` idle ones is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "db/connection.h"
#include "db/prepared_cache.h"

namespace tolvanor::db {

struct PoolStats {
  std::size_t busy = 0;  // lent to requests
  std::size_t idle = 0;  // open, waiting in the pool
};

class ConnectionPool {
 public:
  ConnectionPool(ConnectionSettings settings, std::size_t size,
                 std::chrono::steady_clock::duration pingAfterIdle = std::chrono::seconds(5));
  ~ConnectionPool();  // closes the idle connections; borrowed ones must have come back
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  const ConnectionSettings& Settings() const { return settings_; }
  std::size_t Size() const { return size_; }
  PoolStats Stats() const;

  // An open connection with its kept statements.
  struct Lent {
    st_mysql* handle = nullptr;
    std::unique_ptr<PreparedCache> prepared;
  };

  // An open connection for one user; throws Error when a new one cannot be made.
  Lent Borrow();
  // Back from its user: kept when `reusable` and there is room, closed otherwise. A kept
  // connection is reset first (its kept statements closed) unless its user declared the session
  // unchanged (`!sessionChanged`, see SessionKept) and the server's report agrees: no
  // transaction open, auto-commit on, no session state change reported, no statement handle
  // left open but the kept ones.
  void Return(Lent lent, bool reusable, bool sessionChanged = true) noexcept;

 private:
  struct Idle {
    Lent lent;
    std::chrono::steady_clock::time_point since;
  };
  static void CloseLent(Lent& lent) noexcept;
  bool Alive(const Idle& idle) const noexcept;

  const ConnectionSettings settings_;
  const std::size_t size_;
  const std::chrono::steady_clock::duration pingAfterIdle_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;  // the most recently returned last
  std::size_t busy_ = 0;
};

}  // namespace tolvanor::db
