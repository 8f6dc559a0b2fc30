// Tests of the orders handlers: a database of their own for each test (support/scratch_database.h)
// with a few known rows, and requests dispatched into a fresh TDM_RDW the way the intake hands
// them over.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orders/dm_rdw.h"
#include "pooler/pooler_service_methods.h"
#include "service/request_context.h"
#include "service/service_methods.h"
#include "support/scratch_database.h"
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

class OrdersHandlerTest : public ScratchDatabaseTest {
 protected:
  OrdersHandlerTest() : ScratchDatabaseTest("handlers", {"paramgerais", "cadfunc", "log_tavrin", "cadcliente", "pedido"}) {}

  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Exec("INSERT INTO paramgerais (CodFilial, VersaoAppNuvela, VersaoApp, ExibeEstoqueAPP, EspanholAPP,"
         " ImportaCidadesAPP, CriticarEstoqueAPP, AlteraPrecoAPP, DescontoProdAPP, TipoTabelaAPP) VALUES"
         " (1, '1.4.0', '3.2.7', 'S', 'N', 'I', 'C', 'A', 'D', 'P'),"
         " (2, '9.9.9', '9.9.9', 'X', 'S', 'X', 'X', 'X', 'X', 'X')");
    Exec("INSERT INTO cadfunc (codfunc, nome, Email, SenhaVendedor, ativo) VALUES"
         " (101, 'Ana Souza', 'ana.souza@vedaza.example', 'ana2024', 'S'),"
         " (103, 'Carla Dias', 'carla.dias@vedaza.example', 'carla2024', 'N'),"
         " (104, 'Rui', 'r@x.io', 'rui', 'S')");
  }

  // A module as the service builds it for one request, on this test's database.
  std::unique_ptr<orders::TDM_RDW> Module() const { return std::make_unique<orders::TDM_RDW>(Settings()); }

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
};

}  // namespace tolvanor::testing
