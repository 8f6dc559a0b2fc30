// Write conflicts of a database cluster on the one test database. A Galera node aborts a
// transaction whose writes lost certification against those another node committed first, with
// the deadlock error (1213, SQLSTATE 40001) at its commit or its next statement; here a trigger
// fails the chosen statement with that error, as many times as asked. The count is kept in an
// Aria table, which the failed statement's rollback does not undo.
#pragma once

#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/result_set.h"

namespace tolvanor::testing {

// The next `times` rows of `event` ("INSERT", "UPDATE") on `table` for which `condition` (SQL
// over NEW) holds fail with the conflict error. The session that got it counts it in the user
// variable @write_conflicts, which other triggers may read without touching the table of counts.
inline void InjectWriteConflicts(db::Connection& conn, std::string_view table, std::string_view event, int times,
                                 std::string_view condition = "TRUE") {
  const std::string t(table);
  conn.Execute(
      "CREATE TABLE IF NOT EXISTS write_conflicts (tbl VARCHAR(64) PRIMARY KEY, remaining INT NOT NULL,"
      " fired INT NOT NULL) ENGINE=Aria");
  conn.Execute("REPLACE INTO write_conflicts VALUES ('" + t + "', " + std::to_string(times) + ", 0)");
  conn.Execute("CREATE OR REPLACE TRIGGER " + t + "_write_conflict BEFORE " + std::string(event) + " ON " + t +
               " FOR EACH ROW BEGIN"
               "  IF (" + std::string(condition) + ") AND (SELECT remaining FROM write_conflicts WHERE tbl = '" + t +
               "') > 0 THEN"
               "    UPDATE write_conflicts SET remaining = remaining - 1, fired = fired + 1 WHERE tbl = '" + t + "';"
               "    SET @write_conflicts = IFNULL(@write_conflicts, 0) + 1;"
               "    SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213,"
               "      MESSAGE_TEXT = 'Deadlock found when trying to get lock; try restarting transaction';"
               "  END IF;"
               " END");
}

// How many statements on `table` the injection failed so far.
inline int WriteConflictsFired(db::Connection& conn, std::string_view table) {
  db::ResultSet rs = conn.Query("SELECT fired FROM write_conflicts WHERE tbl = '" + std::string(table) + "'");
  return rs.First() ? static_cast<int>(rs.FieldByName("fired").AsInteger()) : 0;
}

}  // namespace tolvanor::testing
