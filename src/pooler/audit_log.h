// The audit trail of remote SQL (TOLVANOR_AUDIT_LOG): one JSON line per call, written after the
// call ended, to standard error or appended to a file:
//
//   {"time":"2026-12-14T17:20:31.123Z","client":"203.0.113.7","user":"backoffice",
//    "method":"ExecuteCommandPureJSON","statement":"select ...","statement_cut":false,"rows":12,
//    "bytes":2048,"seconds":0.004,"outcome":"ok","error":""}
//
// The statement text is the one the caller sent, never a parameter value; a longer text than
// kAuditStatementLimit bytes is cut there (at a character boundary) and marked with
// "statement_cut":true. Each line goes out in one write on a descriptor opened with O_APPEND, so
// lines of concurrent calls are never torn or interleaved. Reopen() opens the file anew after
// logrotate moved it away (the program calls it on SIGHUP).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tolvanor::pooler {

inline constexpr std::size_t kAuditStatementLimit = 4096;

struct TAuditEntry {
  std::chrono::system_clock::time_point time;  // when the call ended
  std::string client;                          // the request's client address
  std::string user;                            // the basic-auth user
  std::string method;                          // the pooler method's name
  std::string statement;                       // as sent; cut by AuditLine
  std::int64_t rows = 0;                       // returned or affected
  std::size_t bytes = 0;                       // of the result the call answers with
  double seconds = 0;
  bool ok = true;
  std::string error;                           // the failure's text when not ok
};

// The line of an entry, ending with a line feed.
std::string AuditLine(const TAuditEntry& entry);

class TAuditLog {
 public:
  // "stderr", or a file path opened for appending (created with mode 0640 when missing).
  // Throws std::runtime_error naming the path when it cannot be opened.
  explicit TAuditLog(std::string target);
  ~TAuditLog();
  TAuditLog(const TAuditLog&) = delete;
  TAuditLog& operator=(const TAuditLog&) = delete;

  void Write(const TAuditEntry& entry) noexcept;
  // Opens the file path again (standard error stays as it is). When it cannot be opened, the
  // old descriptor stays and the answer is the reason; empty on success.
  std::string Reopen();

 private:
  std::string path_;  // empty for standard error
  std::mutex mutex_;  // guards fd_ against a Reopen during a write
  int fd_ = 2;
};

// The program's audit log, for the SIGHUP handler: set once at start (null: none).
void InstallAuditLog(std::shared_ptr<TAuditLog> log);
// Reopens the installed log; empty answer on success or when none is installed.
std::string ReopenAuditLog();

}  // namespace tolvanor::pooler
