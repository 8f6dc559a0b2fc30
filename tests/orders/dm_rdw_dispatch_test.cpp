// Dispatch of requests into the orders data module: server events, the event listing and the
// pooler methods that need no database, over a real TDM_RDW instance and parameter lists built
// the way the intake builds them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orders/dm_rdw.h"
#include "pooler/pooler_service_methods.h"
#include "service/request_context.h"
#include "service/server_method_data_module.h"
#include "service/service_host.h"
#include "service/status_texts.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/uri_options.h"
#include "wire/value_encoding.h"

namespace tolvanor::orders {
namespace {

using service::kStatusOK;
using service::TRequestType;
using wire::TJsonMode;
using wire::TObjectDirection;
using Items = std::vector<std::pair<std::string, std::string>>;

// One request as the intake hands it to the dispatcher: "/[server event/]method?query" with
// the query items first and one input parameter per header after them.
struct Request {
  Request(TDM_RDW& dm, TRequestType type, std::string_view path, const Items& query = {},
          const Items& headerLines = {{"Host", "localhost:8082"}, {"User-Agent", "curl/7.88.1"}}) {
    std::string rest(path.substr(path.starts_with('/') ? 1 : 0));
    if (auto slash = rest.find('/'); slash != std::string::npos) {
      uri.ServerEvent = wire::LowerAscii(rest.substr(0, slash));
      rest.erase(0, slash + 1);
    }
    uri.EventName = wire::LowerAscii(rest);
    for (const auto& [name, value] : query) {
      wire::TJSONParam p(params.Encoding);
      p.SetParamName(name);
      p.SetObjectDirection(TObjectDirection::odIN);
      p.SetValue(value, true);
      params.Add(std::move(p));
    }
    for (const auto& [name, value] : headerLines) {
      headers.lines.emplace_back(name, value);
      wire::TJSONParam p(params.Encoding);
      p.SetParamName(wire::LowerAscii(name));
      p.SetObjectDirection(TObjectDirection::odIN);
      p.SetAsString(value);
      params.Add(std::move(p));
    }
    http.remoteIP = "192.0.2.7";
    call.dataModule = &dm;
    call.request = &http;
    call.headers = &headers;
    call.requestType = type;
    call.params = &params;
    call.uri = &uri;
  }
  Request(const Request&) = delete;

  bool Dispatch(const pooler::TServiceMethodsOptions& options = {}) {
    pooler::TPoolerServiceMethods dispatcher(options);
    return dispatcher.ServiceMethods(call);
  }
  std::string Value(std::string_view name) { return params.Param(name).AsString(); }

  wire::TDWParams params;
  wire::TVORADIUriOptions uri;
  service::THeaderList headers;
  service::RequestContext http;
  service::TServiceMethodsCall call;
};

TEST(OrdersDispatch, EventsWithoutHandlerAreFoundIgnoringCaseAndAnswerOk) {
  struct Case {
    TRequestType type;
    const char* path;
    TJsonMode mode;
  } cases[] = {
      {TRequestType::rtGet, "/hora", TJsonMode::jmPureJSON},
      {TRequestType::rtPost, "/HORA", TJsonMode::jmPureJSON},
      {TRequestType::rtDelete, "/RDWSEV/Hora", TJsonMode::jmPureJSON},
      {TRequestType::rtPut, "/TDM_RDW.RDWSEV/hOrA", TJsonMode::jmPureJSON},
      {TRequestType::rtPatch, "/inserirtratamento", TJsonMode::jmDataware},
      {TRequestType::rtGet, "/getprodutos", TJsonMode::jmPureJSON},
      {TRequestType::rtPost, "/imprimirpedido", TJsonMode::jmPureJSON},
      {TRequestType::rtPost, "/getdados", TJsonMode::jmDataware},
      {TRequestType::rtDelete, "/getclientes", TJsonMode::jmPureJSON},  // crAll takes every method
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TDM_RDW dm;
    Request r(dm, c.type, c.path);
    EXPECT_TRUE(r.Dispatch());
    EXPECT_EQ(r.call.statusCode, 200);
    EXPECT_EQ(r.call.replyJson, kStatusOK);
    EXPECT_EQ(r.call.jsonMode, c.mode);
    EXPECT_FALSE(dm.FDConn.Connected());  // nothing touched the database
  }
}

TEST(OrdersDispatch, GetOnlyEventRefusesOtherMethods) {
  for (TRequestType type : {TRequestType::rtPost, TRequestType::rtPut, TRequestType::rtPatch, TRequestType::rtDelete}) {
    TDM_RDW dm;
    Request r(dm, type, "/getProdutos", {{"id", "7"}});
    EXPECT_TRUE(r.Dispatch());
    EXPECT_EQ(r.call.statusCode, 403);
    EXPECT_EQ(r.call.replyJson, "Request rejected. Acceptable HTTP methods: GET");
    EXPECT_EQ(r.call.jsonMode, TJsonMode::jmPureJSON);
  }
}

TEST(OrdersDispatch, DatawareEventWithoutHandlerReturnsItsDeclaredOutputs) {
  TDM_RDW dm;
  Request r(dm, TRequestType::rtGet, "/GetDados", {{"cod", "5"}});
  ASSERT_TRUE(r.Dispatch());
  EXPECT_EQ(r.call.jsonMode, TJsonMode::jmDataware);
  // What the reply's PARAMS will hold: the declared outputs the request did not send.
  EXPECT_EQ(wire::GetParamsReturn(r.params),
            "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
            "\"COLNOME\":null}, "
            "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
            "\"DATASETDADOS\":null}");
  // Undeclared parameters (the headers) stay for the handler.
  EXPECT_NE(r.params.ItemsString("user-agent"), nullptr);
  EXPECT_EQ(r.Value("cod"), "5");
}

TEST(OrdersDispatch, OnlyPreDefinedParamsDropsTheHeaderParameters) {
  TDM_RDW dm;
  dm.RDWSEV.Events.Find("GetDados")->OnlyPreDefinedParams = true;
  Request r(dm, TRequestType::rtGet, "/GetDados", {{"cod", "5"}, {"extra", "1"}});
  ASSERT_TRUE(r.Dispatch());
  std::vector<std::string> names;
  for (int i = 0; i < r.params.Count(); ++i) names.push_back(r.params.Items(i)->ParamName());
  EXPECT_EQ(names, (std::vector<std::string>{"COD", "COLNOME", "DATASETDADOS"}));
}

TEST(OrdersDispatch, HandlerSeesAliasesRenamedAndDefaultsFilledIn) {
  TDM_RDW dm;
  service::TDWEvent& dados = *dm.RDWSEV.Events.Find("GetDados");
  dados.DWParams.Find("cod")->Alias = "codigo";
  dados.DWParams.Find("colNome")->DefaultValue = "sem nome";
  std::string seenCod, seenName, seenColNome;
  dados.OnReplyEvent = [&](wire::TDWParams& params, std::string& result) {
    seenCod = params.Param("cod").AsString();
    seenName = params.Param("codigo").ParamName();
    seenColNome = params.Param("colNome").AsString();
    result = "{\"ok\":1}";
  };
  Request r(dm, TRequestType::rtPost, "/getdados", {{"codigo", "9"}});
  ASSERT_TRUE(r.Dispatch());
  EXPECT_EQ(seenCod, "9");
  EXPECT_EQ(seenName, "COD");
  EXPECT_EQ(seenColNome, "sem nome");
  EXPECT_EQ(r.call.replyJson, "{\"ok\":1}");
  EXPECT_EQ(r.call.statusCode, 200);
}

TEST(OrdersDispatch, HandlerErrorAnswers500WithItsMessage) {
  for (bool encode : {false, true}) {
    TDM_RDW dm;
    dm.RDWSEV.Events.Find("Configuracao")->OnReplyEvent = [](wire::TDWParams&, std::string&) {
      throw std::runtime_error("Duplicate entry '1' for key 'PRIMARY'");
    };
    Items query = {{"iMei", "1"}};
    if (encode) query.emplace_back("dwencodestrings", "true");
    Request r(dm, TRequestType::rtGet, "/Configuracao", query);
    EXPECT_TRUE(r.Dispatch());
    EXPECT_EQ(r.call.statusCode, 500);
    EXPECT_EQ(r.call.jsonMode, TJsonMode::jmPureJSON);
    const std::string message = "Duplicate entry '1' for key 'PRIMARY'";
    EXPECT_EQ(r.call.replyJson, encode ? wire::EncodeStrings(message) : message);
  }
}

TEST(OrdersDispatch, UnknownNamesEndAsNotFound) {
  // The built-in lists need a path without a server-event segment; with one they are names
  // like any other.
  for (const char* path : {"/nosuchevent", "/rdwsev/nosuchevent", "/nosuch/hora", "/readme.txt",
                           "/rdwsev/getpoolerlist", "/RDWSEV/EchoPooler"}) {
    SCOPED_TRACE(path);
    TDM_RDW dm;
    Request r(dm, TRequestType::rtGet, path, {{"Pooler", "TDM_RDW.RDWPDB"}});
    EXPECT_FALSE(r.Dispatch());
    EXPECT_EQ(r.call.statusCode, 404);
    EXPECT_EQ(r.call.replyJson, "Event not found...");
    EXPECT_EQ(r.call.jsonMode, TJsonMode::jmPureJSON);
  }
}

TEST(OrdersDispatch, GetEventsListsTheEventTable) {
  for (const char* path : {"/GETEVENTS", "/getevents", "/rdwsev/getevents", "/tdm_rdw.rdwsev/GetEvents"}) {
    SCOPED_TRACE(path);
    TDM_RDW dm;
    Request r(dm, TRequestType::rtGet, path);
    ASSERT_TRUE(r.Dispatch());
    EXPECT_EQ(r.call.replyJson, kStatusOK);
    EXPECT_EQ(r.call.statusCode, 200);
    EXPECT_EQ(r.call.jsonMode, TJsonMode::jmDataware);
    EXPECT_FALSE(r.params.Param("Error").AsBoolean());
    for (const char* name : {"Error", "MessageError", "Result"}) {
      EXPECT_EQ(r.params.Param(name).ObjectDirection(), TObjectDirection::odOUT) << name;
    }
    const std::string listing = r.Value("Result");
    EXPECT_TRUE(listing.starts_with(
        "[{\"serverevents\":[{\"eventname\":\"getClientes\", \"jsonmode\":\"jmPureJSON\", \"params\":["
        "{\"typeobject\":\"toParam\", \"objectdirection\":\"odIN\", \"objectvalue\":\"ovString\", "
        "\"paramname\":\"cod\", \"encoded\":\"true\", \"default\":\"\"}, "
        "{\"typeobject\":\"toParam\", \"objectdirection\":\"odOUT\", \"objectvalue\":\"ovString\", "
        "\"paramname\":\"NomeCliente\", \"encoded\":\"true\", \"default\":\"\"}, "
        "{\"typeobject\":\"toParam\", \"objectdirection\":\"odOUT\", \"objectvalue\":\"ovString\", "
        "\"paramname\":\"DataSetCliente\", \"encoded\":\"true\", \"default\":\"\"}], "
        "\"needauth\":\"true\", \"onlypredefparams\":\"false\"}, {\"eventname\":\"getProdutos\""))
        << listing.substr(0, 300);
    EXPECT_NE(listing.find(", {\"eventname\":\"ImprimirPedido\", \"jsonmode\":\"jmPureJSON\", \"params\":["
                           "{\"typeobject\":\"toParam\", \"objectdirection\":\"odIN\", \"objectvalue\":\"ovString\", "
                           "\"paramname\":\"NumPed\", \"encoded\":\"false\", \"default\":\"\"}], "
                           "\"needauth\":\"true\", \"onlypredefparams\":\"false\"}, "),
              std::string::npos);
    EXPECT_TRUE(listing.ends_with("\"paramname\":\"Continua\", \"encoded\":\"true\", \"default\":\"\"}], "
                                  "\"needauth\":\"true\", \"onlypredefparams\":\"false\"}]}]"));
  }

  TDM_RDW dm;
  Request r(dm, TRequestType::rtGet, "/nosuch/getevents");
  EXPECT_FALSE(r.Dispatch());
  EXPECT_EQ(r.call.replyJson, "Event Not Found");
  EXPECT_TRUE(r.params.Param("Error").AsBoolean());
  EXPECT_TRUE(r.params.Param("Result").IsNull());
}

TEST(OrdersDispatch, ListsOfPoolersAndServerEvents) {
  struct Case {
    const char* path;
    Items query;
    const char* list;
  } cases[] = {
      {"/GetPoolerList", {}, "TDM_RDW.RDWPDB"},
      {"/getpoolerlist", {{"Result", "x"}}, "TDM_RDW.RDWPDB"},  // an input "Result" becomes an output
      {"/GetServerEventsList", {}, "TDM_RDW.RDWSEV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TDM_RDW dm;
    Request r(dm, TRequestType::rtGet, c.path, c.query);
    ASSERT_TRUE(r.Dispatch());
    EXPECT_EQ(r.call.replyJson, kStatusOK);
    EXPECT_EQ(r.Value("Result"), c.list);
    EXPECT_EQ(r.params.Param("Result").ObjectDirection(), TObjectDirection::odOUT);
  }
}

TEST(OrdersDispatch, EchoPoolerAnswersTheCallersAddress) {
  struct Case {
    const char* pooler;  // nullptr: not sent
    const char* poolerTag;
    const char* requestTag;
    const char* peer;
    bool ok;
    int status;
    std::string_view reply;
    const char* result;
  } cases[] = {
      {"TDM_RDW.RDWPDB", "", "", "192.0.2.7", true, 200, kStatusOK, "192.0.2.7"},
      {"TDM_RDW.RDWPDB", "", "", "", true, 200, kStatusOK, "127.0.0.1"},
      {"tdm_rdw.rdwpdb", "", "", "192.0.2.7", false, 405, service::kStatusInvalidPoolerName, ""},
      {"TDM_RDW.NOPE", "", "", "192.0.2.7", false, 405, service::kStatusInvalidPoolerName, ""},
      {nullptr, "", "", "192.0.2.7", false, 405, service::kStatusInvalidPoolerName, ""},
      {"TDM_RDW.RDWPDB", "tag", "TAG", "192.0.2.7", false, 405, service::kStatusInvalidAccessTag, ""},
      {"TDM_RDW.RDWPDB", "tag", "tag", "192.0.2.7", true, 200, kStatusOK, "192.0.2.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pooler ? c.pooler : "(none)") + " tag " + c.requestTag);
    TDM_RDW dm;
    dm.RDWPDB.AccessTag = c.poolerTag;
    Items query = {{"Result", ""}};
    if (c.pooler) query.emplace_back("Pooler", c.pooler);
    Request r(dm, TRequestType::rtGet, "/EchoPooler", query);
    r.http.remoteIP = c.peer;
    r.call.accessTag = c.requestTag;
    EXPECT_EQ(r.Dispatch(), c.ok);
    EXPECT_EQ(r.call.statusCode, c.status);
    EXPECT_EQ(r.call.replyJson, c.reply);
    EXPECT_EQ(r.Value("Result"), c.result);
  }
}

TEST(OrdersDispatch, AccessTagsOfPoolerAndServerEvents) {
  TDM_RDW dm;
  dm.RDWPDB.AccessTag = "pdb";
  dm.RDWSEV.AccessTag = "sev";
  Request hidden(dm, TRequestType::rtGet, "/GetPoolerList");
  ASSERT_TRUE(hidden.Dispatch());
  EXPECT_EQ(hidden.Value("Result"), "");  // the pooler is left out for other tags

  Request listed(dm, TRequestType::rtGet, "/GetPoolerList");
  listed.call.accessTag = "pdb";
  ASSERT_TRUE(listed.Dispatch());
  EXPECT_EQ(listed.Value("Result"), "TDM_RDW.RDWPDB");

  Request refused(dm, TRequestType::rtGet, "/Hora");
  refused.call.accessTag = "pdb";
  EXPECT_TRUE(refused.Dispatch());
  EXPECT_EQ(refused.call.statusCode, 401);
  EXPECT_EQ(refused.call.replyJson, "Invalid Access tag...");

  Request admitted(dm, TRequestType::rtGet, "/Hora");
  admitted.call.accessTag = "sev";
  EXPECT_TRUE(admitted.Dispatch());
  EXPECT_EQ(admitted.call.statusCode, 200);
}

TEST(OrdersDispatch, WelcomeRefusal) {
  struct Case {
    bool force;
    const char* path;
    bool withErrorParams;
    std::string_view reply;
    int status;
  } cases[] = {
      {false, "/Hora", true, service::kStatusInvalidWelcomeMessage, 200},
      {false, "/GETEVENTS", false, kStatusOK, 200},  // the listing is still answered
      {true, "/GETEVENTS", true, service::kStatusInvalidWelcomeMessage, 200},
      {true, "/Hora", false, service::kStatusInvalidWelcomeMessage, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.force ? " forced" : ""));
    TDM_RDW dm;
    Items query;
    if (c.withErrorParams) query = {{"Error", "false"}, {"MessageError", ""}};
    Request r(dm, TRequestType::rtGet, c.path, query);
    r.call.welcomeAccepted = false;
    EXPECT_EQ(r.Dispatch({.ForceWelcomeAccess = c.force}), c.reply == kStatusOK);
    EXPECT_EQ(r.call.replyJson, c.reply);
    EXPECT_EQ(r.call.statusCode, c.status);
    if (c.force && c.withErrorParams) {
      EXPECT_TRUE(r.params.Param("Error").AsBoolean());
      EXPECT_EQ(r.Value("MessageError"), "Invalid welcomemessage...");
    }
  }
}

TEST(OrdersDispatch, NeedAuthorizationFollowsTheAddressedEvent) {
  TDM_RDW dm;
  pooler::TPoolerServiceMethods dispatcher;
  EXPECT_TRUE(dispatcher.NeedAuthorization(dm, "hora", ""));
  EXPECT_TRUE(dispatcher.NeedAuthorization(dm, "nosuchevent", ""));
  dm.RDWSEV.Events.Find("Hora")->NeedAuthorization = false;
  EXPECT_FALSE(dispatcher.NeedAuthorization(dm, "hora", ""));
  EXPECT_FALSE(dispatcher.NeedAuthorization(dm, "hora", "rdwsev"));
  EXPECT_TRUE(dispatcher.NeedAuthorization(dm, "hora", "nosuch"));
}

TEST(OrdersDataModule, ClassBuildsIndependentInstancesThatTheServiceAccepts) {
  db::ConnectionSettings settings;
  settings.database = "vedaza_test";
  const service::TComponentClass cls = DM_RDWClass(settings);
  EXPECT_EQ(cls.ClassName(), "TDM_RDW");

  service::TVORADIServiceSynPooler service;
  service.SetServerMethod(cls);
  ASSERT_TRUE(service.ServerMethodClass().has_value());
  EXPECT_EQ(service.ServerMethodClass()->ClassName(), "TDM_RDW");

  service::TRequestDataModule one(cls);
  service::TRequestDataModule two(cls);
  auto& a = dynamic_cast<TDM_RDW&>(*one);
  auto& b = dynamic_cast<TDM_RDW&>(*two);
  EXPECT_EQ(a.Name, "DM_RDW");
  EXPECT_EQ(a.FDConn.Settings().database, "vedaza_test");
  EXPECT_FALSE(a.FDConn.Connected());
  EXPECT_EQ(a.RDWPDB.RESTDriver, &a.RDWDRV);
  EXPECT_EQ(a.RDWDRV.Connection, &a.FDConn);
  EXPECT_EQ(a.Components(), (std::vector<service::TComponent*>{&a.RDWPDB, &a.RDWDRV, &a.RDWSEV}));
  // What one request changes in its events stays with its instance.
  a.RDWSEV.Events.Find("Hora")->Routes = {service::TDWRoute::crPost};
  EXPECT_EQ(b.RDWSEV.Events.Find("Hora")->Routes, service::TDWRoutes{service::TDWRoute::crAll});
}

}  // namespace
}  // namespace tolvanor::orders
