#include "db/prepared_cache.h"

#include <mysql.h>

#include <algorithm>

namespace tolvanor::db {

st_mysql_stmt* PreparedCache::Take(std::string_view sql) noexcept {
  for (Entry& e : entries_) {
    if (!e.taken && e.sql == sql) {
      e.taken = true;
      return e.stmt;
    }
  }
  return nullptr;
}

void PreparedCache::Put(std::string_view sql, st_mysql_stmt* stmt) {
  Closed(stmt);  // kept or closed below: no longer one of the others
  for (Entry& e : entries_) {
    if (e.stmt == stmt) {
      e.taken = false;
      return;
    }
  }
  if (entries_.size() < kMost) {
    try {
      entries_.push_back(Entry{std::string(sql), stmt, false});
      return;
    } catch (...) {
      // No memory to keep it: closed like one over the limit.
    }
  }
  mysql_stmt_close(stmt);
}

void PreparedCache::Drop(st_mysql_stmt* stmt) noexcept {
  std::erase_if(entries_, [stmt](const Entry& e) { return e.stmt == stmt; });
  Closed(stmt);
  mysql_stmt_close(stmt);
}

void PreparedCache::Clear() noexcept {
  for (Entry& e : entries_) mysql_stmt_close(e.stmt);
  entries_.clear();
  open_.clear();
}

void PreparedCache::Opened(st_mysql_stmt* stmt) { open_.push_back(stmt); }

// An open handle's address is no other open handle's, so a handle of an earlier connection
// (closed after its connection went back) is never mistaken for one of these.
void PreparedCache::Closed(st_mysql_stmt* stmt) noexcept { std::erase(open_, stmt); }

bool PreparedCache::OnlyFreeKeptOpen() const noexcept {
  return open_.empty() && std::none_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.taken; });
}

}  // namespace tolvanor::db
