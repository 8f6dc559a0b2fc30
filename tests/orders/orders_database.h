// A database of its own for one test process: the business tables of the test database copied
// empty (CREATE TABLE ... LIKE), so that a test can set the settings row, products, stock and
// orders freely while other tests run against the shared database. Dropped at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/result_set.h"
#include "db/test_database.h"

namespace tolvanor::testing {

class OrdersDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const db::ConnectionSettings shared = TestDatabaseSettings();
    if (shared.socket.empty()) GTEST_FAIL() << "TOLVANOR_DB_SOCKET is not set: run the tests through scripts/test";
    static std::atomic<int> counter{0};
    name_ = "t_orders_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    db::Connection admin(shared);
    admin.Execute("DROP DATABASE IF EXISTS " + name_);
    admin.Execute("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    for (const char* table :
         {"paramgerais", "cadfunc", "log_tavrin", "cadcliente", "cadprod", "pedido", "pedidoitens", "ruptura"}) {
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

  // The one settings row the handlers read (branch 1).
  void SetSettings(std::string_view pedidosOrcamento, std::string_view cortarEstoque) {
    Exec("DELETE FROM paramgerais");
    Exec("INSERT INTO paramgerais (CodFilial, PedidosOrcamentoAPP, CortarEstoqueAPP) VALUES (1, '" +
         std::string(pedidosOrcamento) + "', '" + std::string(cortarEstoque) + "')");
  }

  db::Connection conn;

 private:
  std::string name_;
  db::ConnectionSettings settings_;
};

}  // namespace tolvanor::testing
