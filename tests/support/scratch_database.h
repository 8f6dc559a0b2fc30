// A database of its own for one test: the named business tables of the test database copied
// empty (CREATE TABLE ... LIKE), so that a test can change settings rows, products, stock and
// orders freely, or remove a table, while other tests run against the shared database.
// Dropped at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/result_set.h"
#include "support/test_database.h"

namespace tolvanor::testing {

class ScratchDatabaseTest : public ::testing::Test {
 protected:
  // `stem` names the databases of this fixture ("t_<stem>_<pid>_<n>").
  ScratchDatabaseTest(std::string stem, std::vector<std::string> tables)
      : stem_(std::move(stem)), tables_(std::move(tables)) {}

  void SetUp() override {
    const db::ConnectionSettings shared = TestDatabaseSettings();
    if (shared.socket.empty()) GTEST_FAIL() << "TOLVANOR_DB_SOCKET is not set: run the tests through scripts/test";
    static std::atomic<int> counter{0};
    name_ = "t_" + stem_ + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    db::Connection admin(shared);
    admin.Execute("DROP DATABASE IF EXISTS " + name_);
    admin.Execute("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    for (const std::string& table : tables_) {
      admin.Execute("CREATE TABLE " + name_ + "." + table + " LIKE " + shared.database + "." + table);
    }
    settings_ = shared;
    settings_.database = name_;
    conn.SetSettings(settings_);
  }

  void TearDown() override {
    if (name_.empty()) return;
    conn.Close();
    db::Connection admin(TestDatabaseSettings());
    admin.Execute("DROP DATABASE IF EXISTS " + name_);
  }

  // Where this test's database is: the shared server, the test's own database name.
  const db::ConnectionSettings& Settings() const { return settings_; }

  void Exec(std::string_view sql) { conn.Execute(sql); }
  // The first column of the first row as text; empty for NULL or no row.
  std::string Scalar(std::string_view sql) {
    db::ResultSet rs = conn.Query(sql);
    return rs.First() ? rs.AsText(0) : std::string();
  }
  double ScalarFloat(std::string_view sql) {
    db::ResultSet rs = conn.Query(sql);
    return rs.First() ? rs.FieldByName(rs.Fields().at(0).name).AsFloat() : 0.0;
  }

  db::Connection conn;

 private:
  std::string stem_;
  std::vector<std::string> tables_;
  std::string name_;
  db::ConnectionSettings settings_;
};

}  // namespace tolvanor::testing
