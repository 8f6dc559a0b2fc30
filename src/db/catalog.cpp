/*
 * Reads lists of names from information_schema through the connection. Each query returns one text
 * column, and Column gathers it in result order. FieldNames and KeyFieldNames go through ForTable,
 * which splits an optional schema prefix off the table name and binds both parts. An unqualified
 * name clears :schema, so IFNULL in the SQL falls back to DATABASE().
 */
#include "db/catalog.h"

#include "db/statement.h"

namespace tolvanor::db {
namespace {

// Only column 0 of each row is read, so every query passed here must select the name first.
std::vector<std::string> Column(ResultSet rs) {
  std::vector<std::string> names;
  names.reserve(rs.RowCount());
  while (rs.Next()) names.push_back(rs.AsText(0));
  return names;
}

// Runs sql with :schema and :table bound from a possibly qualified table name.
std::vector<std::string> ForTable(Connection& connection, std::string_view table, std::string_view sql) {
  Statement q(connection, sql);
  // Only the first dot splits, so "a.b.c" binds schema "a" and table "b.c".
  std::size_t dot = table.find('.');
  if (dot == std::string_view::npos) {
    // The cleared :schema is what IFNULL in the SQL replaces with the connection's database.
    q.ParamByName("schema").Clear();
    q.ParamByName("table").SetText(table);
  } else {
    q.ParamByName("schema").SetText(table.substr(0, dot));
    q.ParamByName("table").SetText(table.substr(dot + 1));
  }
  return Column(q.Open());
}

}  // namespace

std::vector<std::string> TableNames(Connection& connection) {
  return Column(connection.Query(
      "SELECT TABLE_NAME FROM information_schema.TABLES"
      " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME"));
}

std::vector<std::string> FieldNames(Connection& connection, std::string_view table) {
  return ForTable(connection, table,
                  "SELECT COLUMN_NAME FROM information_schema.COLUMNS"
                  " WHERE TABLE_SCHEMA = IFNULL(:schema, DATABASE()) AND TABLE_NAME = :table"
                  " ORDER BY ORDINAL_POSITION");
}

// Only the index named PRIMARY counts, in key order; a table without one gives an empty list.
std::vector<std::string> KeyFieldNames(Connection& connection, std::string_view table) {
  return ForTable(connection, table,
                  "SELECT COLUMN_NAME FROM information_schema.STATISTICS"
                  " WHERE TABLE_SCHEMA = IFNULL(:schema, DATABASE()) AND TABLE_NAME = :table"
                  " AND INDEX_NAME = 'PRIMARY' ORDER BY SEQ_IN_INDEX");
}

}  // namespace tolvanor::db
