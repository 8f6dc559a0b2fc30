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

// The database's error numbers that callers act on, in one list. Each caller asks one of the
// predicates below rather than naming a number.

// The deadlock error: the database rolled the transaction back for a conflict with a concurrent
// one (on a Galera cluster also one committed first on another node); it may simply run again.
inline constexpr unsigned kErLockDeadlock = 1213;
// A row or table lock was not granted within the session's lock wait timeout; the statement
// failed and the transaction must be rolled back by its owner.
inline constexpr unsigned kErLockWaitTimeout = 1205;
// The client library lost the server during a call (read timeout, server gone mid-answer).
inline constexpr unsigned kCrServerLost = 2013;

// A write the database aborted for a conflict with a concurrent transaction, rolling it back
// whole: nothing of it was stored, so it may run again.
inline bool IsWriteConflict(unsigned code) noexcept { return code == kErLockDeadlock; }

// The client library gave up on a call while the server may still be running the statement.
inline bool IsLostInCall(unsigned code) noexcept {
  constexpr unsigned kCrServerLostExtended = 2055;
  return code == kCrServerLost || code == kCrServerLostExtended;
}

// Errors after which the connection is of no more use: the server went away or was shut down,
// the connection was killed, a read or write timed out (the client library then closes it), or
// a read or write failed on a connection closed under the client (MariaDB Connector/C's "Read
// error" and "Write error": a proxy in front of the database shut it, the server died).
inline bool IsConnectionLost(unsigned code) noexcept {
  constexpr unsigned kErServerShutdown = 1053, kErConnectionKilled = 1927;
  constexpr unsigned kCrServerGoneError = 2006;
  constexpr unsigned kCrErrNetRead = 5013, kCrErrNetWrite = 5014;
  return code == kErServerShutdown || code == kErConnectionKilled || code == kCrServerGoneError ||
         IsLostInCall(code) || code == kCrErrNetRead || code == kCrErrNetWrite;
}

// No connection could be made (socket or host refused or unreachable): nothing ran.
inline bool IsConnectFailure(unsigned code) noexcept {
  constexpr unsigned kCrConnectionError = 2002, kCrConnHostError = 2003;
  return code == kCrConnectionError || code == kCrConnHostError;
}

// Errors after which a whole transaction can simply run again: the database rolled the work
// back (a write conflict; a lock wait timeout, after the caller's rollback), or the connection
// went away or could not be made and the next attempt connects anew. A commit whose answer was
// lost may have stored the work: a caller that retries then must find it stored (see retry.h).
inline bool IsTransient(unsigned code) noexcept {
  return IsWriteConflict(code) || code == kErLockWaitTimeout || IsConnectFailure(code) || IsConnectionLost(code);
}

}  // namespace tolvanor::db
