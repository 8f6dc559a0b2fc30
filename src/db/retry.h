// The one retry policy of the database's writers: after a failure the transaction is rolled
// back (or its connection closed), and a failure the policy names (error.h) runs again after a
// short random pause, until the attempts or the time are spent; then the failure is reported,
// as it is or in the caller's words. Every writer that runs work again comes here, so that the
// pauses, the rollback and the list of errors are one and the same everywhere.
//
//   db::RunWithRetries(conn, db::kWriteConflictRetry, [&] {
//     conn.StartTransaction();
//     ...;
//     conn.Commit();
//   });
//
// Running again is safe only for work stored whole or not at all (one transaction, or one
// auto-committed statement) that, when a commit's answer was lost, finds itself stored and
// stores nothing more.
#pragma once

#include <chrono>
#include <exception>
#include <random>
#include <thread>
#include <utility>

#include "db/connection.h"
#include "db/error.h"

namespace tolvanor::db {

// After a failure: roll back what the caller started. When even that fails the connection is
// closed, which ends the transaction on the server, so none stays open. The caller then reports
// its own failure, not the rollback's.
inline void RollbackAfterFailure(Connection& c) noexcept {
  try {
    c.Rollback();
  } catch (const std::exception&) {
    c.Close();
  }
}

struct RetryPolicy {
  bool (*runsAgain)(unsigned code) noexcept;  // which errors
  int attempts;                               // in all
  // No attempt starts later than this after the first one (with its pause).
  std::chrono::steady_clock::duration within = std::chrono::steady_clock::duration::max();
};

// A statement or transaction that met a concurrent writer: five attempts in all.
inline constexpr RetryPolicy kWriteConflictRetry{IsWriteConflict, 5};

// The pause before the next attempt after attempt `attempt` failed: a few random milliseconds,
// more with each attempt (up to the tenth), so that the writers that met do not meet again; and
// 100 to 300 ms when the connection must be made anew, to let a database that went away come
// back. Seeded anew each time, so that writers of the same rows do not wait in step.
inline std::chrono::milliseconds RetryPause(int attempt, bool reconnecting) {
  std::minstd_rand jitter(std::random_device{}());
  if (reconnecting) return std::chrono::milliseconds(100 + static_cast<int>(jitter() % 200));
  return std::chrono::milliseconds((attempt < 10 ? attempt : 10) * (5 + static_cast<int>(jitter() % 20)));
}

// Runs `attempt` until it returns. After any failure the connection's transaction is rolled
// back (RollbackAfterFailure). A db::Error that `policy` runs again is retried after RetryPause
// while attempts and time remain; once they are spent, `giveUp(error, attempts)` is called from
// the handler (it may throw an error of its own; when it returns, the error is reported as it
// is). Any other error or exception is reported as it is at once.
template <class Attempt, class GiveUp>
void RunWithRetries(Connection& conn, const RetryPolicy& policy, Attempt&& attempt, GiveUp&& giveUp) {
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1;; ++n) {
    try {
      attempt();
      return;
    } catch (const Error& e) {
      RollbackAfterFailure(conn);
      if (!policy.runsAgain(e.code())) throw;
      const auto pause = RetryPause(n, IsConnectionLost(e.code()) || !conn.Connected());
      const bool late = policy.within != std::chrono::steady_clock::duration::max() &&
                        std::chrono::steady_clock::now() + pause >= start + policy.within;
      if (n >= policy.attempts || late) {
        giveUp(e, n);
        throw;
      }
      std::this_thread::sleep_for(pause);
    } catch (...) {
      RollbackAfterFailure(conn);
      throw;
    }
  }
}

template <class Attempt>
void RunWithRetries(Connection& conn, const RetryPolicy& policy, Attempt&& attempt) {
  RunWithRetries(conn, policy, std::forward<Attempt>(attempt), [](const Error&, int) {});
}

}  // namespace tolvanor::db
