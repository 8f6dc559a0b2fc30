// What the connected database holds, read from information_schema: base tables (no views),
// the fields of a table and its primary-key fields, each in the database's own order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace tolvanor::db {

std::vector<std::string> TableNames(Connection& connection);  // sorted by name
// The table name may be qualified with its database ("vedaza.pedido"); otherwise the
// connection's database is meant. An unknown table gives an empty list.
std::vector<std::string> FieldNames(Connection& connection, std::string_view table);
std::vector<std::string> KeyFieldNames(Connection& connection, std::string_view table);

}  // namespace tolvanor::db
