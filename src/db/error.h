// The one exception of the database layer. Its message is the database's own text ("Table
// 'vedaza.x' doesn't exist"), unchanged, because callers pass it on to the devices as it is.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tolvanor::db {

class Error : public std::runtime_error {
 public:
  // code: the server's or client library's error number, 0 for errors of this layer itself.
  explicit Error(const std::string& message, unsigned code = 0, std::string sqlState = {})
      : std::runtime_error(message), code_(code), sqlState_(std::move(sqlState)) {}

  unsigned code() const noexcept { return code_; }
  const std::string& sqlState() const noexcept { return sqlState_; }

 private:
  unsigned code_;
  std::string sqlState_;
};

// A result over the connection's result limit (Connection::SetResultLimit).
class ResultTooLarge : public Error {
 public:
  explicit ResultTooLarge(std::size_t limit)
      : Error("The result is larger than the limit of " + std::to_string(limit) + " bytes"), limit_(limit) {}
  std::size_t limit() const noexcept { return limit_; }

 private:
  std::size_t limit_;
};

// The deadlock error: the database rolled the transaction back for a conflict with a concurrent
// one (on a Galera cluster also one committed first on another node); it may simply run again.
inline constexpr unsigned kErLockDeadlock = 1213;

// Errors after which the connection is of no more use: the server went away or was shut down,
// the connection was killed, a read or write timed out (the client library then closes it), or
// a read or write failed on a connection closed under the client (MariaDB Connector/C's "Read
// error" and "Write error": a proxy in front of the database shut it, the server died).
inline bool IsConnectionLost(unsigned code) noexcept {
  constexpr unsigned kErServerShutdown = 1053, kErConnectionKilled = 1927;
  constexpr unsigned kCrServerGoneError = 2006, kCrServerLost = 2013, kCrServerLostExtended = 2055;
  constexpr unsigned kCrErrNetRead = 5013, kCrErrNetWrite = 5014;
  return code == kErServerShutdown || code == kErConnectionKilled || code == kCrServerGoneError ||
         code == kCrServerLost || code == kCrServerLostExtended || code == kCrErrNetRead || code == kCrErrNetWrite;
}

}  // namespace tolvanor::db
