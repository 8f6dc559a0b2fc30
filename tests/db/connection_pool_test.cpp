#include "db/connection_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/error.h"
#include "db/result_set.h"
#include "db/statement.h"
#include "support/test_database.h"

namespace tolvanor::db {
namespace {

using testing::DatabaseTest;
using testing::TestDatabaseSettings;

std::string Text(Connection& c, const std::string& sql) {
  ResultSet rs = c.Query(sql);
  return rs.First() ? rs.AsText(0) : std::string();
}

bool SameStats(const PoolStats& a, const PoolStats& b) { return a.busy == b.busy && a.idle == b.idle; }

class ConnectionPoolTest : public DatabaseTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DatabaseTest::SetUp());
    table = Scratch("pool");
    other = Scratch("pool_other");
    conn.Execute("create table " + table + " (id int primary key)");
    conn.Execute("create table " + other + " (id int primary key)");
    conn.Execute("insert into " + table + " values (1)");
    conn.Execute("insert into " + other + " values (1), (2)");
  }

  // Waits until the server has ended the session `id` (a KILL takes effect on its own time).
  void WaitUntilGone(const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      if (Text(conn, "select count(*) from information_schema.processlist where id = " + id) == "0") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "session " << id << " is still there";
  }

  std::string table, other;
  // Size 1: the next borrower gets the very connection given back, when it was kept.
  std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>(TestDatabaseSettings(), 1);
};

// Whatever a request left behind on its connection, given back at the end of the request or
// after its failure, the next request on the same connection finds none of it.
TEST_F(ConnectionPoolTest, AConnectionComesBackCleanForTheNextRequest) {
  struct Case {
    std::string name;
    std::vector<std::string> leftBehind;  // run in order; the request ends after the last
    std::string probe;                    // on the next borrow of the same connection
    std::string clean;                    // what the probe reads there
  } cases[] = {
      {"open transaction", {"start transaction", "insert into " + table + " values (2)"},
       "select concat(@@in_transaction, '/', count(*)) from " + table, "0/1"},
      {"autocommit off", {"set autocommit = 0", "insert into " + table + " values (3)"},
       "select concat(@@autocommit + 0, '/', count(*)) from " + table, "1/1"},
      {"user variable", {"set @left = 'behind'"}, "select ifnull(@left, 'none')", "none"},
      {"session variables",
       {"set session innodb_lock_wait_timeout = 3, lock_wait_timeout = 3", "set names latin1"},
       "select concat(@@session.innodb_lock_wait_timeout = @@global.innodb_lock_wait_timeout, '/',"
       " @@session.lock_wait_timeout = @@global.lock_wait_timeout, '/', @@character_set_client)",
       "1/1/utf8mb4"},
      {"temporary table", {"create temporary table " + table + " (id int)"},  // hides the table
       "select count(*) from " + table, "1"},
      {"table lock", {"lock tables " + table + " write"}, "select count(*) from " + other, "2"},
      {"user-level lock", {"select get_lock('" + table + "', 0)"},
       "select ifnull(is_used_lock('" + table + "'), 'free')", "free"},
      {"row lock", {"start transaction", "select * from " + other + " where id = 1 for update"},
       "select concat(@@in_transaction, '/', count(*)) from information_schema.innodb_trx"
       " where trx_mysql_thread_id = connection_id()", "0/0"},
      {"other database", {"use information_schema"}, "select database()", TestDatabaseSettings().database},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    {
      Connection request(pool);
      id = Text(request, "select connection_id()");
      for (const std::string& sql : c.leftBehind) {
        if (sql.starts_with("select")) {
          request.Query(sql);
        } else {
          request.Execute(sql);
        }
      }
      EXPECT_TRUE(SameStats(pool->Stats(), {1, 0}));
    }
    EXPECT_TRUE(SameStats(pool->Stats(), {0, 1}));
    Connection next(pool);
    EXPECT_EQ(Text(next, "select connection_id()"), id);  // the same connection, kept
    EXPECT_EQ(Text(next, c.probe), c.clean);
  }
}

// A request may declare its statements session-neutral (SessionKept) and its connection goes
// back without a reset; but a transaction begun, a transaction or auto-commit change the server
// reports, a statement still open, or any statement outside the declaration gets it reset all
// the same. Each request sets a user variable inside its declaration, which only a reset clears.
TEST_F(ConnectionPoolTest, ADeclaredUnchangedSessionIsStillResetWhenItChanged) {
  const std::string mark = "set @left = 'behind'";
  auto keptRead = [](Connection& c) {
    Statement read(c, "select :n");
    read.KeepPrepared();
    read.ParamByName("n").SetInteger(1);
    read.OpenOnce();
  };
  // A statement left open when the connection goes back.
  auto leaveOpen = [](Connection& c) {
    Statement open(c, "select :n");
    open.ParamByName("n").SetInteger(1);
    open.Open();
    c.Close();
  };
  struct Case {
    std::string name;
    std::function<void(Connection&)> request;
    bool reset;
  } cases[] = {
      {"declared, nothing else", [&](Connection& c) { SessionKept kept(c); c.Execute(mark); }, false},
      {"transaction begun and committed",
       [&](Connection& c) {
         SessionKept kept(c);
         c.StartTransaction();
         c.Execute(mark);
         c.Commit();
       },
       true},
      {"transaction left open",
       [&](Connection& c) {
         SessionKept kept(c);
         c.Execute(mark);
         c.Execute("start transaction");
         c.Execute("insert into " + table + " values (2)");
       },
       true},
      {"auto-commit off",
       [&](Connection& c) {
         SessionKept kept(c);
         c.Execute(mark);
         c.Execute("set autocommit = 0");
       },
       true},
      {"statement still open",
       [&](Connection& c) {
         SessionKept kept(c);
         c.Execute(mark);
         leaveOpen(c);
       },
       true},
      {"kept prepared statement",
       [&](Connection& c) {
         SessionKept kept(c);
         c.Execute(mark);
         keptRead(c);
       },
       false},
      {"kept prepared statement and one still open",
       [&](Connection& c) {
         SessionKept kept(c);
         c.Execute(mark);
         keptRead(c);
         leaveOpen(c);
       },
       true},
      {"statement after the declaration",
       [&](Connection& c) {
         {
           SessionKept kept(c);
           c.Execute(mark);
         }
         c.Query("select 1");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    {
      Connection request(pool);
      {
        SessionKept kept(request);
        id = Text(request, "select connection_id()");
      }
      c.request(request);
    }
    EXPECT_TRUE(SameStats(pool->Stats(), {0, 1}));
    Connection next(pool);
    EXPECT_EQ(Text(next, "select connection_id()"), id);
    EXPECT_EQ(Text(next, "select concat(ifnull(@left, 'none'), '/', @@in_transaction, '/', @@autocommit + 0, '/', "
                         "count(*)) from " + table),
              c.reset ? "none/0/1/1" : "behind/0/1/1");
  }
}

// A statement kept prepared runs on later requests of the same connection with an execute
// alone, with that request's values; after a reset (a request that changed its session) or a
// run that failed, it is prepared anew and answers as before.
TEST_F(ConnectionPoolTest, KeptStatementsStayPreparedWithTheirConnection) {
  auto count = [&](Connection& c, std::int64_t low) {
    Statement s(c, "select count(*) from " + table + " where id >= :low");
    s.KeepPrepared();
    s.ParamByName("low").SetInteger(low);
    ResultSet rs = s.OpenOnce();
    return rs.First() ? rs.AsText(0) : std::string();
  };
  auto insert = [&](Connection& c, std::int64_t id) {
    Statement s(c, "insert into " + table + " values (:id)");
    s.KeepPrepared();
    s.ParamByName("id").SetInteger(id);
    return s.ExecuteOnce().affectedRows;
  };
  // Prepares the session has made so far, this probe's own included.
  auto prepares = [&](Connection& c) {
    return std::stoi(Text(c, "select variable_value from information_schema.session_status"
                             " where variable_name = 'COM_STMT_PREPARE'"));
  };
  std::string id;
  {
    Connection request(pool);
    SessionKept kept(request);
    id = Text(request, "select connection_id()");
    EXPECT_EQ(count(request, 1), "1");
    EXPECT_EQ(insert(request, 2), 1u);
  }
  {
    Connection request(pool);
    {
      SessionKept kept(request);
      ASSERT_EQ(Text(request, "select connection_id()"), id);
      const int before = prepares(request);
      EXPECT_EQ(count(request, 2), "1");
      EXPECT_EQ(insert(request, 3), 1u);
      EXPECT_EQ(count(request, 1), "3");
      EXPECT_EQ(prepares(request), before + 1);  // only the probe itself was prepared
    }
    request.Execute("set @changed = 1");  // outside the declaration: reset on return
  }
  {
    Connection request(pool);
    SessionKept kept(request);
    ASSERT_EQ(Text(request, "select connection_id()"), id);
    EXPECT_EQ(Text(request, "select ifnull(@changed, 'reset')"), "reset");
    EXPECT_EQ(count(request, 1), "3");
    EXPECT_THROW(insert(request, 3), Error);  // a duplicate key
    EXPECT_EQ(insert(request, 4), 1u);
    EXPECT_EQ(count(request, 1), "4");
  }
  EXPECT_TRUE(SameStats(pool->Stats(), {0, 0}));  // the failed call dropped the connection
  Connection next(pool);
  SessionKept kept(next);
  EXPECT_EQ(count(next, 2), "3");
}

// A connection on which a call failed is not kept: the next request gets a new one.
TEST_F(ConnectionPoolTest, AConnectionWithAFailedCallIsDropped) {
  std::string id;
  {
    Connection request(pool);
    id = Text(request, "select connection_id()");
    request.Execute("set @left = 'behind'");
    EXPECT_THROW(request.Query("select * from " + Scratch("missing")), Error);
    EXPECT_EQ(Text(request, "select @left"), "behind");  // still usable until the request ends
  }
  EXPECT_TRUE(SameStats(pool->Stats(), {0, 0}));
  Connection next(pool);
  EXPECT_NE(Text(next, "select connection_id()"), id);
  EXPECT_EQ(Text(next, "select ifnull(@left, 'none')"), "none");
}

// The database going away under idle pooled connections (a restart ends every session; KILL
// ends one the same way) costs no request an error: the dead ones are noticed and replaced.
TEST_F(ConnectionPoolTest, KilledIdleConnectionsAreReplacedWithoutAnError) {
  pool = std::make_shared<ConnectionPool>(TestDatabaseSettings(), 2);
  std::vector<std::string> ids;
  {
    Connection a(pool), b(pool);
    ids = {Text(a, "select connection_id()"), Text(b, "select connection_id()")};
  }
  ASSERT_TRUE(SameStats(pool->Stats(), {0, 2}));
  for (const std::string& id : ids) {
    conn.Execute("kill " + id);
    WaitUntilGone(id);
  }
  for (int round = 0; round < 2; ++round) {
    Connection a(pool), b(pool);
    for (Connection* c : {&a, &b}) {
      const std::string id = Text(*c, "select connection_id()");
      EXPECT_NE(id, ids[0]);
      EXPECT_NE(id, ids[1]);
    }
    EXPECT_TRUE(SameStats(pool->Stats(), {2, 0}));
  }
  EXPECT_TRUE(SameStats(pool->Stats(), {0, 2}));
}

// A connection given settings of its own (a request's connection definitions) gives back the
// pooled connection it had and never puts its own into the pool.
TEST_F(ConnectionPoolTest, AConnectionWithSettingsOfItsOwnStaysOutOfThePool) {
  std::string pooledId, ownId;
  {
    Connection request(pool);
    pooledId = Text(request, "select connection_id()");
    request.SetSettings(TestDatabaseSettings());
    EXPECT_FALSE(request.Pooled());
    EXPECT_TRUE(SameStats(pool->Stats(), {0, 1}));
    ownId = Text(request, "select connection_id()");
    EXPECT_TRUE(SameStats(pool->Stats(), {0, 1}));
  }
  EXPECT_NE(ownId, pooledId);
  EXPECT_TRUE(SameStats(pool->Stats(), {0, 1}));
  Connection next(pool);
  EXPECT_EQ(Text(next, "select connection_id()"), pooledId);
}

// Size 0 keeps nothing: every request connects anew.
TEST_F(ConnectionPoolTest, SizeZeroKeepsNoConnection) {
  pool = std::make_shared<ConnectionPool>(TestDatabaseSettings(), 0);
  std::string id;
  {
    Connection request(pool);
    id = Text(request, "select connection_id()");
  }
  EXPECT_TRUE(SameStats(pool->Stats(), {0, 0}));
  Connection next(pool);
  EXPECT_NE(Text(next, "select connection_id()"), id);
}

}  // namespace
}  // namespace tolvanor::db
