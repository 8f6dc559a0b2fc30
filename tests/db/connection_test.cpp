#include "db/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/statement.h"
#include "support/test_database.h"

namespace tolvanor::db {
namespace {

using testing::DatabaseTest;
using testing::TestDatabaseSettings;

std::int64_t CountRows(Connection& c, const std::string& table) {
  ResultSet rs = c.Query("select count(*) from " + table);
  rs.First();
  return rs.AsInteger(0);
}

class ConnectionTest : public DatabaseTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DatabaseTest::SetUp());
    table = Scratch("conn");
    conn.Execute("create table " + table +
                 " (id int not null auto_increment primary key, code int not null unique, name varchar(20))");
  }
  std::string table;
};

TEST_F(ConnectionTest, OpensOnFirstStatementAndAgainAfterClose) {
  Connection fresh(TestDatabaseSettings());
  EXPECT_FALSE(fresh.Connected());
  Statement insert(fresh, "insert into " + table + " (code, name) values (:code, :name)");
  EXPECT_FALSE(fresh.Connected());  // nothing sent yet
  insert.ParamByName("code").SetInteger(1);
  insert.ParamByName("name").SetText("um");
  ExecResult r = insert.Execute();
  EXPECT_TRUE(fresh.Connected());
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_GT(r.lastInsertId, 0u);

  // A prepared statement survives its connection being closed: it is prepared again.
  fresh.Close();
  EXPECT_FALSE(fresh.Connected());
  insert.ParamByName("code").SetInteger(2);
  ExecResult r2 = insert.Execute();
  EXPECT_EQ(r2.lastInsertId, r.lastInsertId + 1);
  EXPECT_EQ(CountRows(conn, table), 2);
}

// A statement that takes longer than the read timeout fails and loses its connection; the
// connection is not used again broken: the next statement connects anew, except inside the
// transaction that went with it, which has to be ended first.
TEST_F(ConnectionTest, AStatementOverTheTimeoutFailsAndTheNextOneConnectsAnew) {
  ConnectionSettings settings = TestDatabaseSettings();
  settings.readWriteTimeoutSeconds = 1;
  Connection slow(settings);
  for (bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "auto-commit");
    if (inTransaction) {
      slow.StartTransaction();
      slow.Execute("insert into " + table + " (code, name) values (7, 'lost')");
    }
    try {
      slow.Query("select sleep(3)");
      ADD_FAILURE() << "the statement should time out";
    } catch (const Error& e) {
      EXPECT_TRUE(IsConnectionLost(e.code())) << e.code() << " " << e.what();
    }
    if (inTransaction) {
      EXPECT_THROW(slow.Query("select 1"), Error);  // not silently outside the transaction
      slow.Rollback();
    }
    ResultSet rs = slow.Query("select 1");
    ASSERT_TRUE(rs.First());
    EXPECT_EQ(rs.AsInteger(0), 1);
  }
  EXPECT_EQ(CountRows(conn, table), 0);
}

// A connection closed under the client between two statements (the server killed it, or a proxy
// in front of it shut it when its node left): the next statement fails as a lost connection,
// whatever the client library calls it (on a socket, a write error), and the one after it
// connects anew.
TEST_F(ConnectionTest, AConnectionClosedBetweenStatementsIsLostAndTheNextOneConnectsAnew) {
  Connection victim(TestDatabaseSettings());
  ResultSet own = victim.Query("select connection_id() as id");
  ASSERT_TRUE(own.First());
  const std::string id = own.FieldByName("id").AsString();
  conn.Execute("kill connection " + id);
  for (int i = 0; i < 50; ++i) {  // until the server has closed it
    ResultSet left = conn.Query("select count(*) as n from information_schema.processlist where id = " + id);
    if (left.First() && left.FieldByName("n").AsInteger() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  try {
    victim.Query("select 1");
    ADD_FAILURE() << "the statement should fail";
  } catch (const Error& e) {
    EXPECT_TRUE(IsConnectionLost(e.code())) << e.code() << " " << e.what();
  }
  ResultSet rs = victim.Query("select 1");
  ASSERT_TRUE(rs.First());
  EXPECT_EQ(rs.AsInteger(0), 1);
}

// The server giving up on a statement stops it in the database too: a timed-out
// "... for update" leaves its row lock free at once, not when the statement would have ended.
TEST_F(ConnectionTest, ATimedOutStatementIsStoppedInTheDatabaseWithItsLocks) {
  conn.Execute("insert into " + table + " (code, name) values (1, 'locked')");
  ConnectionSettings settings = TestDatabaseSettings();
  settings.readWriteTimeoutSeconds = 1;
  Connection slow(settings);
  slow.StartTransaction();
  EXPECT_THROW(slow.Query("select id, sleep(8) from " + table + " where code = 1 for update"), Error);

  Connection other(TestDatabaseSettings());
  other.Execute("set session innodb_lock_wait_timeout = 3");
  other.StartTransaction();
  // Without the stop, the lock stays until the sleep ends: this waits 3 s and fails.
  ResultSet rs = other.Query("select name from " + table + " where code = 1 for update");
  ASSERT_TRUE(rs.First());
  EXPECT_EQ(rs.FieldByName("name").AsString(), "locked");
  other.Rollback();
  slow.Rollback();
}

TEST_F(ConnectionTest, ANameUsedTwiceBindsBothPlaces) {
  conn.Execute("insert into " + table + " (code, name) values (1, 'x'), (2, 'y'), (3, '2')");
  Statement q(conn, "select code from " + table + " where name=:v or code=:V order by code");
  ASSERT_EQ(q.ParamCount(), 1u);
  q.ParamByName("v").SetText("2");
  ResultSet rs = q.Open();
  std::vector<std::int64_t> codes;
  while (rs.Next()) codes.push_back(rs.FieldByName("CODE").AsInteger());
  EXPECT_EQ(codes, (std::vector<std::int64_t>{2, 3}));
  EXPECT_THROW(q.ParamByName("missing"), Error);
}

TEST_F(ConnectionTest, AutoCommitAndExplicitTransactions) {
  Connection other(TestDatabaseSettings());
  conn.Execute("insert into " + table + " (code) values (1)");
  EXPECT_EQ(CountRows(other, table), 1);  // committed on its own

  conn.StartTransaction();
  EXPECT_TRUE(conn.InTransaction());
  EXPECT_THROW(conn.StartTransaction(), Error);
  conn.Execute("insert into " + table + " (code) values (2)");
  EXPECT_EQ(CountRows(other, table), 1);
  conn.Rollback();
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_EQ(CountRows(conn, table), 1);

  conn.StartTransaction();
  conn.Execute("insert into " + table + " (code) values (3)");
  conn.Commit();
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_EQ(CountRows(other, table), 2);
  conn.Commit();  // nothing active: nothing happens
  conn.Rollback();
}

// A database node may end a transaction on its own (a conflicting write committed on another
// node of a cluster) and let the next statement run on outside it. That statement is not
// committed: the transaction fails with the deadlock error, and auto-commit is back afterwards.
TEST_F(ConnectionTest, AStatementThatRanOutsideTheTransactionIsNotCommitted) {
  Connection other(TestDatabaseSettings());
  conn.StartTransaction();
  conn.Execute("insert into " + table + " (code) values (1)");
  conn.Execute("rollback");  // the server ends the transaction behind the connection's back
  try {
    conn.Execute("insert into " + table + " (code) values (2)");
    conn.Commit();
    ADD_FAILURE() << "the transaction was reported committed";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kErLockDeadlock);
  }
  conn.Rollback();
  EXPECT_EQ(CountRows(other, table), 0);

  conn.Execute("insert into " + table + " (code) values (3)");
  EXPECT_EQ(CountRows(other, table), 1);  // committed on its own again
}

TEST_F(ConnectionTest, ArrayInsertStoresAllRowsOrNone) {
  Statement insert(conn, "insert into " + table + " (code, name) values (:code, :name)");
  insert.SetArraySize(3);
  for (std::size_t i = 0; i < 3; ++i) insert.ParamByName("code", i).SetInteger(10 + static_cast<int>(i));
  insert.ParamByName("name", 0).SetText("a");
  insert.ParamByName("name", 2).SetText("c");  // row 1 keeps NULL
  EXPECT_EQ(insert.Execute().affectedRows, 3u);
  EXPECT_FALSE(conn.InTransaction());
  ResultSet rs = conn.Query("select code, name from " + table + " order by code");
  ASSERT_EQ(rs.RowCount(), 3u);
  rs.Next();
  EXPECT_EQ(rs.AsText(1), "a");
  rs.Next();
  EXPECT_TRUE(rs.IsNull(1));
  EXPECT_THROW(insert.ParamByName("code", 3), Error);

  // The last row collides with the first: nothing of the array stays.
  insert.SetArraySize(2);
  insert.ParamByName("code", 0).SetInteger(20);
  insert.ParamByName("code", 1).SetInteger(20);
  EXPECT_THROW(insert.Execute(), Error);
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_EQ(CountRows(conn, table), 3);

  // Inside the caller's transaction the array neither commits nor rolls back by itself.
  conn.StartTransaction();
  insert.ParamByName("code", 1).SetInteger(21);
  insert.Execute();
  EXPECT_TRUE(conn.InTransaction());
  conn.Rollback();
  EXPECT_EQ(CountRows(conn, table), 3);
}

// An array statement run once inside a transaction goes to the server in one step: every row
// runs, in row order, with its own values (a NULL among them). Outside a transaction it still
// stores all rows or none.
TEST_F(ConnectionTest, AnArrayRunOnceRunsEveryRowInOrder) {
  conn.Execute("insert into " + table + " (code, name) values (1, ''), (2, '')");
  Statement append(conn, "update " + table + " set name = concat(name, :suffix) where code = :code");
  append.SetArraySize(4);
  const std::pair<int, const char*> rows[] = {{1, "a"}, {2, "b"}, {1, "c"}, {2, nullptr}};
  for (std::size_t i = 0; i < 4; ++i) {
    append.ParamByName("code", i).SetInteger(rows[i].first);
    if (rows[i].second) append.ParamByName("suffix", i).SetText(rows[i].second);
  }
  conn.StartTransaction();
  EXPECT_EQ(append.ExecuteOnce().affectedRows, 4u);
  conn.Commit();
  ResultSet rs = conn.Query("select concat(code, '=', ifnull(name, 'NULL')) from " + table + " order by code");
  ASSERT_EQ(rs.RowCount(), 2u);
  rs.Next();
  EXPECT_EQ(rs.AsText(0), "1=ac");
  rs.Next();
  EXPECT_EQ(rs.AsText(0), "2=NULL");

  Statement insert(conn, "insert into " + table + " (code) values (:code)");
  insert.SetArraySize(2);
  for (std::size_t i = 0; i < 2; ++i) insert.ParamByName("code", i).SetInteger(30);  // the second collides
  EXPECT_THROW(insert.ExecuteOnce(), Error);
  EXPECT_EQ(CountRows(conn, table), 2);
}

// Dates and times go in that one step too, each row with its own value; and each row keeps the
// semantics of a statement of its own: a NULL for a NOT NULL column fails with the server's
// "cannot be null" whatever the SQL mode (a multi-row VALUES list would store 0 in a relaxed
// mode), and nothing of the array stays.
TEST_F(ConnectionTest, AnArrayRunOnceKeepsEachRowsTypesAndSemantics) {
  const std::string when = Scratch("when");
  conn.Execute("create table " + when + " (code int not null, d date, t time, dt datetime)");
  Statement insert(conn, "insert into " + when + " (code, d, t, dt) values (:code, :d, :t, :dt)");
  const Date days[] = {{2024, 2, 28}, {2024, 2, 29}, {2024, 3, 1}};
  insert.SetArraySize(3);
  for (std::size_t i = 0; i < 3; ++i) {
    const int n = static_cast<int>(i) + 1;
    insert.ParamByName("code", i).SetInteger(n);
    insert.ParamByName("d", i).SetDate(days[i]);
    insert.ParamByName("t", i).SetTime(Time{n, 5, 9, 0, false});
    if (i != 1) insert.ParamByName("dt", i).SetDateTime(DateTime{Date{2023, 12, 31}, Time{23, 59, n}});
  }
  conn.StartTransaction();
  insert.ExecuteOnce();
  conn.Commit();
  ResultSet rs = conn.Query("select concat_ws(' ', code, d, t, ifnull(dt, 'NULL')) from " + when + " order by code");
  std::vector<std::string> rows;
  while (rs.Next()) rows.push_back(rs.AsText(0));
  EXPECT_EQ(rows, (std::vector<std::string>{"1 2024-02-28 01:05:09 2023-12-31 23:59:01",
                                            "2 2024-02-29 02:05:09 NULL",
                                            "3 2024-03-01 03:05:09 2023-12-31 23:59:03"}));

  for (const char* mode : {"", "STRICT_TRANS_TABLES"}) {
    SCOPED_TRACE(std::string("sql_mode '") + mode + "'");
    conn.Execute(std::string("set session sql_mode = '") + mode + "'");
    insert.SetArraySize(2);
    insert.ParamByName("code", 0).SetInteger(4);  // row 1 keeps a NULL code
    conn.StartTransaction();
    try {
      insert.ExecuteOnce();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 1048u) << e.what();
      EXPECT_EQ(std::string(e.what()), "Column 'code' cannot be null");
    }
    conn.Rollback();
    EXPECT_EQ(CountRows(conn, when), 3);
  }
}

// The rows of an array go to the server together as arrays of one kind per parameter: dates,
// times, date-times and bytes too, each with its NULL rows.
TEST_F(ConnectionTest, AnArrayRunOnceBindsDatesTimesAndBytesRowByRow) {
  const std::string kinds = Scratch("kinds");
  conn.Execute("create table " + kinds + " (n int primary key, d date, t time, dt datetime, b blob)");
  Statement insert(conn, "insert into " + kinds + " (n, d, t, dt, b) values (:n, :d, :t, :dt, :b)");
  insert.SetArraySize(3);
  for (std::size_t i = 0; i < 3; ++i) insert.ParamByName("n", i).SetInteger(static_cast<std::int64_t>(i));
  insert.ParamByName("d", 0).SetDate({2024, 2, 29});
  insert.ParamByName("t", 0).SetTime({13, 5, 9, 0, false});
  insert.ParamByName("dt", 1).SetDateTime({{1970, 1, 1}, {0, 0, 1, 0, false}});
  insert.ParamByName("b", 1).SetBlob(std::string("\0\xff", 2));
  insert.ParamByName("d", 2).SetDate({1999, 12, 31});
  insert.ParamByName("t", 2).SetTime({1, 2, 3, 0, true});
  conn.StartTransaction();
  EXPECT_EQ(insert.ExecuteOnce().affectedRows, 3u);
  conn.Commit();
  ResultSet rs = conn.Query("select concat_ws('|', n, ifnull(d, '-'), ifnull(t, '-'), ifnull(dt, '-'), "
                            "ifnull(hex(b), '-')) from " + kinds + " order by n");
  std::vector<std::string> rows;
  while (rs.Next()) rows.push_back(rs.AsText(0));
  EXPECT_EQ(rows, (std::vector<std::string>{"0|2024-02-29|13:05:09|-|-", "1|-|-|1970-01-01 00:00:01|00FF",
                                            "2|1999-12-31|-01:02:03|-|-"}));
}

TEST_F(ConnectionTest, FailuresCarryTheServersMessage) {
  const std::string missing = Scratch("missing");
  try {
    conn.Query("select * from " + missing);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Table '" + TestDatabaseSettings().database + "." + missing + "' doesn't exist");
    EXPECT_EQ(e.code(), 1146u);
    EXPECT_EQ(e.sqlState(), "42S02");
  }
  try {
    conn.Execute("delete from " + missing);  // a statement without parameters
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Table '" + TestDatabaseSettings().database + "." + missing + "' doesn't exist");
  }
  Statement dup(conn, "insert into " + table + " (code) values (:c)");
  dup.ParamByName("c").SetInteger(7);
  dup.Execute();
  try {
    dup.Execute();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Duplicate entry '7' for key 'code'");
  }
  EXPECT_THROW(conn.Query(""), Error);  // an empty statement: "Query was empty"
  EXPECT_THROW(conn.Query("update " + table + " set name='x'"), Error);  // no result set
  EXPECT_EQ(CountRows(conn, table), 1);  // the connection still works

  ConnectionSettings wrong = TestDatabaseSettings();
  wrong.password += "-wrong";
  Connection denied(wrong);
  try {
    denied.Open();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied for user"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(wrong.password), std::string::npos);
  }
  EXPECT_FALSE(denied.Connected());
}

}  // namespace
}  // namespace tolvanor::db
