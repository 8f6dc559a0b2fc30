// The transaction rule and failure outcome the adapter's operations share: a transaction of
// their own unless one is active, committed on success, rolled back on failure.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "pooler/driver.h"
#include "pooler/result_forms.h"

namespace tolvanor::pooler {

inline void StartUnlessActive(db::Connection& c) {
  if (!c.InTransaction()) c.StartTransaction();
}

inline void CommitIfActive(db::Connection& c) {
  if (c.InTransaction()) c.Commit();
}

// After a failure: roll back what the operation started. When even that fails the connection
// is closed, which ends the transaction on the server, so none stays open.
inline void RollBack(db::Connection& c) noexcept {
  try {
    c.Rollback();
  } catch (const std::exception&) {
    c.Close();
  }
}

inline void Fail(TDriverOutcome& out, const std::exception& e) {
  out.Error = true;
  out.MessageError = e.what();
}

inline TStringFetchOptions FetchOptionsOf(const TVORADIDriver& d) {
  return TStringFetchOptions{d.StrsTrim, d.StrsEmpty2Null, d.StrsTrim2Len};
}

// "`db`.`table`" from "db.table" or "table"; a name that cannot be a table fails.
std::string QuotedTableName(std::string_view name);

}  // namespace tolvanor::pooler
