// Prepared statements kept with one open connection, for the server's own fixed statements
// (Statement::KeepPrepared): running such a statement again is one execute, without the
// prepare and close around it. A statement is taken for one run and put back after it; two runs
// of the same text at once get a statement each. The cache travels with its connection (into the
// pool and out again) and is emptied before the connection is reset or closed, which both end
// the server's prepared statements.
//
// It also knows the connection's other statements: Statement notes each handle it opens and
// closes (Opened, Closed), so the pool can tell whether anything but the free kept statements
// is still open (OnlyFreeKeptOpen) without looking inside the client library's handle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql_stmt;

namespace tolvanor::db {

class PreparedCache {
 public:
  // Statements kept at most; a further one is closed after its run.
  static constexpr std::size_t kMost = 64;

  PreparedCache() = default;
  ~PreparedCache() { Clear(); }
  PreparedCache(const PreparedCache&) = delete;
  PreparedCache& operator=(const PreparedCache&) = delete;

  // A kept statement of this text not in use, now taken; null when there is none.
  st_mysql_stmt* Take(std::string_view sql) noexcept;
  // After a run that succeeded: a taken statement becomes free again, a new one is kept when
  // there is room and closed when there is none.
  void Put(std::string_view sql, st_mysql_stmt* stmt);
  // After a run that failed: the statement is closed and forgotten.
  void Drop(st_mysql_stmt* stmt) noexcept;
  // Closes every kept statement and forgets the others: a reset or close of the connection,
  // which follows, ends them (their owners still close their handles).
  void Clear() noexcept;
  std::size_t Size() const noexcept { return entries_.size(); }

  // A statement handle opened on the connection, and the same handle closed (or kept: Put).
  void Opened(st_mysql_stmt* stmt);
  void Closed(st_mysql_stmt* stmt) noexcept;
  // Whether the connection has nothing open but its kept statements, all free.
  bool OnlyFreeKeptOpen() const noexcept;

 private:
  struct Entry {
    std::string sql;
    st_mysql_stmt* stmt;
    bool taken;
  };
  std::vector<Entry> entries_;
  std::vector<st_mysql_stmt*> open_;  // opened, not closed, not kept
};

}  // namespace tolvanor::db
