#include "db/prepared_cache.h"

#include <ma_list.h>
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
  mysql_stmt_close(stmt);
}

void PreparedCache::Clear() noexcept {
  for (Entry& e : entries_) mysql_stmt_close(e.stmt);
  entries_.clear();
}

bool PreparedCache::HoldsAllOf(st_mysql* handle) const noexcept {
  std::size_t open = 0;
  for (const LIST* l = handle->stmts; l != nullptr; l = l->next) {
    const auto* stmt = static_cast<const st_mysql_stmt*>(l->data);
    const bool kept = std::any_of(entries_.begin(), entries_.end(),
                                  [stmt](const Entry& e) { return e.stmt == stmt && !e.taken; });
    if (!kept) return false;
    ++open;
  }
  return open == entries_.size();
}

}  // namespace tolvanor::db
