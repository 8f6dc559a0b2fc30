// Tests of the remote SQL methods: a database of the test's own with a small table, and
// requests built as a client sends them (typed parameter records) dispatched into a fresh
// TDM_RDW as the intake hands them over.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/connection_pool.h"
#include "db/result_set.h"
#include "support/test_database.h"
#include "orders/dm_rdw.h"
#include "pooler/pooler_service_methods.h"
#include "service/request_context.h"
#include "service/service_methods.h"
#include "wire/connection_defs.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/uri_options.h"
#include "wire/value_encoding.h"

namespace tolvanor::testing {

// A request's parameter list, written the way the desktop and mobile clients fill it.
class PoolerRequest {
 public:
  PoolerRequest() = default;
  PoolerRequest(const PoolerRequest& other) { params.CopyFrom(other.params); }
  PoolerRequest(PoolerRequest&&) = default;
  PoolerRequest& operator=(PoolerRequest&&) = default;

  PoolerRequest& Text(std::string_view name, std::string_view value, bool encoded = true) {
    return Add(name, wire::TObjectValue::ovString, value, encoded);
  }
  PoolerRequest& Bool(std::string_view name, bool value) {
    return Add(name, wire::TObjectValue::ovBoolean, value ? "true" : "false", false);
  }
  PoolerRequest& Add(std::string_view name, wire::TObjectValue type, std::string_view value, bool encoded) {
    wire::TJSONParam p(params.Encoding);
    p.SetParamName(name);
    p.SetObjectDirection(wire::TObjectDirection::odINOUT);
    p.SetObjectValue(type);
    p.SetValue(value, encoded);
    params.Add(std::move(p));
    return *this;
  }
  // The parameters every statement method carries: Pooler, Error, MessageError, Result and
  // RowsAffected.
  PoolerRequest& Frame() {
    Text("Pooler", "TDM_RDW.RDWPDB").Bool("Error", false).Text("MessageError", "");
    Add("Result", wire::TObjectValue::ovString, "", true);
    return Add("RowsAffected", wire::TObjectValue::ovInteger, "0", false);
  }

  wire::TDWParams params;
};

// A parameter list as a client writes it into "Params".
inline std::string ParamsText(std::initializer_list<std::tuple<const char*, wire::TObjectValue, const char*, bool>> items) {
  wire::TDWParams list;
  for (const auto& [name, type, value, encoded] : items) {
    wire::TJSONParam p(list.Encoding);
    p.SetParamName(name);
    p.SetObjectDirection(wire::TObjectDirection::odIN);
    p.SetObjectValue(type);
    p.SetValue(value, encoded);
    list.Add(std::move(p));
  }
  return list.ToJSON();
}

struct PoolerReply {
  bool handled = false;
  int status = 0;
  std::string body;
  wire::TDWParams params;

  const wire::TJSONParam& Param(std::string_view name) const {
    const wire::TJSONParam* p = params.ItemsString(name);
    if (p == nullptr) throw std::runtime_error("no parameter " + std::string(name));
    return *p;
  }
  bool Error() const { return Param("Error").AsBoolean(); }
  // "MessageError" decoded once more: the methods write it encoded.
  std::string Message() const { return wire::DecodeStrings(Param("MessageError").AsString()); }
  std::string Result() const { return Param("Result").AsString(); }
};

struct CallOptions {
  bool binaryRequest = false;
  bool binaryCompatibleMode = false;
  bool encodeStrings = false;
  std::optional<wire::TConnectionDefs> connectionDefs = {};
  std::vector<std::string> connectionDefsHosts = {};
  std::shared_ptr<db::ConnectionPool> pool = {};  // the module borrows from it when set
  bool readOnly = false;                          // the dispatcher's remote SQL limits
  std::size_t resultLimit = 0;
};

class PoolerDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const db::ConnectionSettings shared = TestDatabaseSettings();
    if (shared.socket.empty()) GTEST_FAIL() << "TOLVANOR_DB_SOCKET is not set: run the tests through scripts/test";
    name_ = NewDatabase();
    settings_ = shared;
    settings_.database = name_;
    conn.SetSettings(settings_);
    Exec(
        "CREATE TABLE item (id INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(20) NOT NULL,"
        " preco DECIMAL(10,2), criado DATETIME, nota TEXT, foto BLOB)");
    Exec("CREATE TABLE cor (cod CHAR(2) NOT NULL, loja INT NOT NULL, nome VARCHAR(10), PRIMARY KEY (loja, cod))");
    Exec("CREATE VIEW v_item AS SELECT id, nome FROM item");
    Exec(
        "INSERT INTO item (nome, preco, criado, nota, foto) VALUES"
        " ('Caf\xC3\xA9', 12.50, '2024-02-29 13:05:09', 'linha 1\nlinha 2', x'00FF10'),"
        " ('Ch\xC3\xA1', NULL, NULL, NULL, NULL)");
  }

  void TearDown() override {
    conn.Close();
    db::Connection admin(TestDatabaseSettings());
    for (const std::string& name : databases_) admin.Execute("DROP DATABASE IF EXISTS " + name);
  }

  // An empty database of this test's own, dropped afterwards.
  std::string NewDatabase() {
    static std::atomic<int> counter{0};
    std::string name = "t_pooler_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    db::Connection admin(TestDatabaseSettings());
    admin.Execute("DROP DATABASE IF EXISTS " + name);
    admin.Execute("CREATE DATABASE " + name + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    databases_.push_back(name);
    return name;
  }

  void Exec(std::string_view sql) { conn.Execute(sql); }
  std::string Scalar(std::string_view sql) {
    db::ResultSet rs = conn.Query(sql);
    return rs.First() ? rs.AsText(0) : std::string();
  }
  const db::ConnectionSettings& Settings() const { return settings_; }

  // One request for the method, dispatched into a fresh module on this test's database.
  PoolerReply Call(std::string_view method, PoolerRequest request, const CallOptions& options = {}) {
    std::optional<orders::TDM_RDW> pooled, own;
    orders::TDM_RDW& dm = options.pool ? pooled.emplace(options.pool) : own.emplace(settings_);
    PoolerReply reply;
    reply.params = std::move(request.params);
    wire::TVORADIUriOptions uri;
    uri.EventName = wire::LowerAscii(method);
    service::RequestContext http;
    http.remoteIP = "127.0.0.1";
    service::TServiceMethodsCall call;
    call.dataModule = &dm;
    call.request = &http;
    call.params = &reply.params;
    call.uri = &uri;
    call.binaryRequest = options.binaryRequest;
    call.binaryCompatibleMode = options.binaryCompatibleMode;
    call.encodeStrings = options.encodeStrings;
    call.connectionDefs = options.connectionDefs ? &*options.connectionDefs : nullptr;
    pooler::TPoolerServiceMethods dispatcher(pooler::TServiceMethodsOptions{
        .ConnectionDefsHosts = options.connectionDefsHosts, .ReadOnly = options.readOnly, .ResultLimit = options.resultLimit});
    reply.handled = dispatcher.ServiceMethods(call);
    reply.status = call.statusCode;
    reply.body = call.replyJson;
    return reply;
  }

  db::Connection conn;

 private:
  std::string name_;
  std::vector<std::string> databases_;
  db::ConnectionSettings settings_;
};

}  // namespace tolvanor::testing
