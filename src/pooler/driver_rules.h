// The transaction rule and failure outcome the adapter's operations share: a transaction of
// their own unless one is active, committed on success, rolled back on failure
// (db::RollbackAfterFailure).
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/retry.h"
#include "pooler/driver.h"
#include "pooler/result_forms.h"

namespace tolvanor::pooler {

inline void StartUnlessActive(db::Connection& c) {
  if (!c.InTransaction()) c.StartTransaction();
}

inline void CommitIfActive(db::Connection& c) {
  if (c.InTransaction()) c.Commit();
}

// The failure of a call whose memory could not be had.
inline constexpr const char* kOutOfMemory = "Not enough memory for this call: ask for fewer rows or columns";

// The failure of a result over the driver's ResultLimit.
std::string ResultLimitMessage(std::size_t limit);

// Throws db::ResultTooLarge when a rendered result passes the limit (0: none).
void CheckResultSize(std::size_t bytes, std::size_t limit);

// The outcome of a failure: its message, or for a result over the limit the text naming the
// setting (and the count on /metrics).
void Fail(TDriverOutcome& out, const std::exception& e);

inline TStringFetchOptions FetchOptionsOf(const TVORADIDriver& d) {
  return TStringFetchOptions{d.StrsTrim, d.StrsEmpty2Null, d.StrsTrim2Len};
}

// "`db`.`table`" from "db.table" or "table"; a name that cannot be a table fails.
std::string QuotedTableName(std::string_view name);

}  // namespace tolvanor::pooler
