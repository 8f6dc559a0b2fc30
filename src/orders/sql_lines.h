// Statement texts of the orders handlers are built line by line and joined with CR LF, so a
// line that ends without a blank and the next one that starts without one still stay apart.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tolvanor::orders {

inline std::string SqlLines(std::initializer_list<std::string_view> lines) {
  std::string sql;
  for (std::string_view line : lines) {
    if (!sql.empty()) sql += "\r\n";
    sql += line;
  }
  return sql;
}

}  // namespace tolvanor::orders
