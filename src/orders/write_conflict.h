// Writes the database aborted for a conflict with a concurrent transaction, rolling them back
// whole: InnoDB's deadlock victim, and on a Galera cluster a transaction that lost certification
// against one another node committed first (the same error 1213, at its commit or at its next
// statement). Running such a write again is safe: nothing of it was stored.
#pragma once

#include <chrono>
#include <exception>
#include <random>
#include <thread>

#include "db/connection.h"
#include "db/error.h"

namespace tolvanor::orders {

// Ends the connection's transaction after a failure; a connection that is gone needs nothing
// more (the server rolls the transaction back on its own).
inline void RollbackQuietly(db::Connection& conn) noexcept {
  try {
    conn.Rollback();
  } catch (const std::exception&) {
  }
}

inline bool IsWriteConflict(const db::Error& e) noexcept { return e.code() == db::kErLockDeadlock; }

// Runs `write` (a statement in auto-commit mode: stored whole or not at all) again while the
// database aborts it for a conflict, `attempts` times in all, a few random milliseconds apart so
// that the writes that met do not meet again.
template <class Write>
void RetryOnWriteConflict(Write&& write, int attempts = 5) {
  for (int attempt = 1;; ++attempt) {
    try {
      write();
      return;
    } catch (const db::Error& e) {
      if (!IsWriteConflict(e) || attempt >= attempts) throw;
      std::minstd_rand jitter(std::random_device{}());
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt * (5 + static_cast<int>(jitter() % 20))));
    }
  }
}

}  // namespace tolvanor::orders
