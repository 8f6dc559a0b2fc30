/*
 * Checks the catalogue queries against a live database. A scratch table, declared with columns b,
 * note, a and key (a, b), and a view over it are created through the fixture's connection, and the
 * listings are compared with that declaration.
 */
#include "db/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_database.h"

namespace tolvanor::db {
namespace {

using testing::DatabaseTest;

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(DatabaseTest, CatalogueListsBaseTablesFieldsAndKeys) {
  const std::string table = Scratch("cat");
  const std::string view = Scratch("catview");
  conn.Execute("create table " + table + " (b int not null, note varchar(5), a int not null, primary key (a, b))");
  conn.Execute("create view " + view + " as select a, b from " + table);

  std::vector<std::string> tables = TableNames(conn);
  EXPECT_TRUE(Contains(tables, table));
  EXPECT_FALSE(Contains(tables, view));
  EXPECT_TRUE(std::is_sorted(tables.begin(), tables.end()));

  // Fields keep their declaration order, while key fields follow the primary key's order, also
  // through a database-qualified name.
  EXPECT_EQ(FieldNames(conn, table), (std::vector<std::string>{"b", "note", "a"}));
  EXPECT_EQ(KeyFieldNames(conn, table), (std::vector<std::string>{"a", "b"}));
  const std::string qualified = testing::TestDatabaseSettings().database + "." + table;
  EXPECT_EQ(KeyFieldNames(conn, qualified), (std::vector<std::string>{"a", "b"}));
  // An unknown table gives an empty field list, not an error.
  EXPECT_TRUE(FieldNames(conn, Scratch("absent")).empty());
}

}  // namespace
}  // namespace tolvanor::db
