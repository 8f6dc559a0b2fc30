// Tests of the orders handlers: a database of their own for each test (the business tables of the
// test database copied empty, then a few known rows), so that a test can change the settings
// row or remove a table while other tests run against the shared database; and requests
// dispatched into a fresh TDM_RDW the way the intake hands them over.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/result_set.h"
#include "db/test_database.h"
#include "orders/dm_rdw.h"
#include "pooler/pooler_service_methods.h"
#include "service/request_context.h"
#include "service/service_methods.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/uri_options.h"
#include "wire/value_encoding.h"

namespace tolvanor::testing {

using Items = std::vector<std::pair<std::string, std::string>>;

// What one request left: the dispatcher's answer and the parameter list the reply is made of.
struct EventReply {
  bool handled = false;
  int status = 0;
  std::string body;  // the result text (replyJson)
  wire::TJsonMode jsonMode = wire::TJsonMode::jmDataware;
  wire::TDWParams params;

  const wire::TJSONParam& Param(std::string_view name) const {
    const wire::TJSONParam* p = params.ItemsString(name);
    if (p == nullptr) throw std::runtime_error("no parameter " + std::string(name));
    return *p;
  }
  // The value a handler wrote; "<unwritten>" for a parameter left null.
  std::string Value(std::string_view name) const {
    const wire::TJSONParam& p = Param(name);
    return p.IsNull() ? std::string("<unwritten>") : p.AsString();
  }
};

class OrdersHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const db::ConnectionSettings shared = TestDatabaseSettings();
    if (shared.socket.empty()) GTEST_FAIL() << "TOLVANOR_DB_SOCKET is not set: run the tests through scripts/test";
    static std::atomic<int> counter{0};
    name_ = "t_handlers_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    db::Connection admin(shared);
    admin.Execute("DROP DATABASE IF EXISTS " + name_);
    admin.Execute("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    for (const char* table : {"paramgerais", "cadfunc", "log_tavrin", "cadcliente", "pedido"}) {
      admin.Execute("CREATE TABLE " + name_ + "." + table + " LIKE " + shared.database + "." + table);
    }
    settings_ = shared;
    settings_.database = name_;
    conn.SetSettings(settings_);
    Exec("INSERT INTO paramgerais (CodFilial, VersaoAppNuvela, VersaoApp, ExibeEstoqueAPP, EspanholAPP,"
         " ImportaCidadesAPP, CriticarEstoqueAPP, AlteraPrecoAPP, DescontoProdAPP, TipoTabelaAPP) VALUES"
         " (1, '1.4.0', '3.2.7', 'S', 'N', 'I', 'C', 'A', 'D', 'P'),"
         " (2, '9.9.9', '9.9.9', 'X', 'S', 'X', 'X', 'X', 'X', 'X')");
    Exec("INSERT INTO cadfunc (codfunc, nome, Email, SenhaVendedor, ativo) VALUES"
         " (101, 'Ana Souza', 'ana.souza@vedaza.example', 'ana2024', 'S'),"
         " (103, 'Carla Dias', 'carla.dias@vedaza.example', 'carla2024', 'N'),"
         " (104, 'Rui', 'r@x.io', 'rui', 'S')");
  }

  void TearDown() override {
    if (name_.empty()) return;
    conn.Close();
    db::Connection admin(TestDatabaseSettings());
    admin.Execute("DROP DATABASE IF EXISTS " + name_);
  }

  void Exec(std::string_view sql) { conn.Execute(sql); }
  // The first column of the first row as text; empty for NULL or no row.
  std::string Scalar(std::string_view sql) {
    db::ResultSet rs = conn.Query(sql);
    return rs.First() ? rs.AsText(0) : std::string();
  }

  // Where this test's database is: the shared server, the test's own database name.
  const db::ConnectionSettings& Settings() const { return settings_; }

  // A module as the service builds it for one request, on this test's database.
  std::unique_ptr<orders::TDM_RDW> Module() const { return std::make_unique<orders::TDM_RDW>(settings_); }

  // One request "/<event>?<query>" (query values as the intake reads them from a URL, plus the
  // header parameters every request brings) dispatched into dm.
  static EventReply Call(orders::TDM_RDW& dm, std::string_view event, const Items& query,
                    service::TRequestType type = service::TRequestType::rtGet) {
    EventReply reply;
    for (const auto& [name, value] : query) {
      wire::TJSONParam p(reply.params.Encoding);
      p.SetParamName(name);
      p.SetObjectDirection(wire::TObjectDirection::odIN);
      p.SetValue(value, true);
      reply.params.Add(std::move(p));
    }
    service::THeaderList headers;
    for (const auto& [name, value] : Items{{"Host", "localhost:8082"}, {"User-Agent", "okhttp/4.9.0"}}) {
      headers.lines.emplace_back(name, value);
      wire::TJSONParam p(reply.params.Encoding);
      p.SetParamName(wire::LowerAscii(name));
      p.SetObjectDirection(wire::TObjectDirection::odIN);
      p.SetAsString(value);
      reply.params.Add(std::move(p));
    }
    wire::TVORADIUriOptions uri;
    uri.EventName = wire::LowerAscii(event);
    service::RequestContext http;
    http.remoteIP = "127.0.0.1";
    service::TServiceMethodsCall call;
    call.dataModule = &dm;
    call.request = &http;
    call.headers = &headers;
    call.requestType = type;
    call.params = &reply.params;
    call.uri = &uri;
    pooler::TPoolerServiceMethods dispatcher;
    reply.handled = dispatcher.ServiceMethods(call);
    reply.status = call.statusCode;
    reply.body = call.replyJson;
    reply.jsonMode = call.jsonMode;
    return reply;
  }

  EventReply Call(std::string_view event, const Items& query) { return Call(*Module(), event, query); }

  db::Connection conn;

 private:
  std::string name_;
  db::ConnectionSettings settings_;
};

}  // namespace tolvanor::testing
