// Array statements of the upload handlers: all rows are filled in first, and a re-send found
// afterwards leaves only some of them to store.
#pragma once

#include <cstddef>
#include <vector>

#include "db/statement.h"

namespace tolvanor::orders {

// Sets `to` (a statement of the same text) to the rows of `from` at `rows`, in that order.
inline void CopyRows(db::Statement& from, const std::vector<std::size_t>& rows, db::Statement& to) {
  to.SetArraySize(rows.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    for (std::size_t p = 0; p < from.ParamCount(); ++p) to.ParamAt(p, j).Set(from.ParamAt(p, rows[j]).Get());
  }
}

}  // namespace tolvanor::orders
