// How long an order upload waits for rows another session holds: briefly, so that an upload held
// up answers with an error (storing nothing) instead of pinning a worker for the database's 50 s.
#pragma once

#include <chrono>
#include <string>

#include "db/connection.h"

namespace tolvanor::orders {

inline constexpr std::chrono::seconds kUploadLockWait{5};

// For the rest of this connection's session: row locks and table (metadata) locks alike.
inline void LimitLockWait(db::Connection& conn, std::chrono::seconds wait) {
  const std::string seconds = std::to_string(wait.count());
  conn.Execute("SET SESSION innodb_lock_wait_timeout = " + seconds + ", lock_wait_timeout = " + seconds);
}

}  // namespace tolvanor::orders
