// The running executable over real HTTP: a device's requests and the exact replies it parses.
// Expected texts are built from the reply forms the devices know (status texts, the
// PARAMS/RESULT envelope, the parameter record), never taken from the server.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "e2e/server_fixture.h"
#include "wire/dw_params.h"

namespace tolvanor::testing {
namespace {

const std::string kOk = R"({"MESSAGE":"OK",  "RESULT":"OK"})";
const std::string kNotFound = "Event not found...";
const std::string kAck = R"({"status":"OK", "assyncmsg":"AssyncCommand Executed"})";
const std::string kHomePage =
    R"(<!DOCTYPE html><html><head><meta charset="UTF-8"/><title>DUDU Vadududi - CORE</title></head>)"
    R"(<body><h1>DUDU Vadududi - CORE</h1><h2>Server Status - Online</h2></body></html>)";
const std::string kGetOnly = "Request rejected. Acceptable HTTP methods: GET";

// One dataware parameter record of an encoded string.
std::string Record(std::string_view direction, std::string_view name, std::string_view slot) {
  return std::string(R"({"ObjectType":"toParam", "Direction":")") + std::string(direction) +
         R"(", "Encoded":"true", "ValueType":"ovString", ")" + std::string(name) + "\":" + std::string(slot) + "}";
}
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
std::string Dataware(std::string_view params, std::string_view result) {
  return "{\"PARAMS\":[" + std::string(params) + "], \"RESULT\":[" + std::string(result) + "]}";
}
// What the handlerless GetDados answers: its two declared outputs, empty.
const std::string kGetDadosParams =
    Record("odOUT", "COLNOME", "null") + ", " + Record("odOUT", "DATASETDADOS", "null");
// A parameter record as a device sends it in a header or a form field.
std::string SentRecord(std::string_view direction, std::string_view name, std::string_view value) {
  return Record(direction, name, Quoted(Base64(value)));
}

struct Case {
  const char* what;
  HttpRequest request;
  long status;
  std::string body;
  std::optional<std::string> contentType = "application/json";  // nullopt: none at all
  bool withCredentials = true;
};

void Check(const Case& c, const HttpReply& reply) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.body, c.body);
  if (c.contentType) {
    EXPECT_EQ(reply.Header("Content-Type"), *c.contentType);
  } else {
    EXPECT_FALSE(reply.Has("Content-Type")) << reply.Header("Content-Type");
  }
}

using Replies = ServerFixture;

TEST_F(Replies, AuthenticationAndHomePage) {
  const std::string errorPageStart =
      R"(<!DOCTYPE html><html><head>  <meta charset="utf-8">  <meta http-equiv="X-UA-Compatible" content="IE=edge">)"
      R"(  <title>(404) The address you are looking for does not exist</title>  <style type="text/css">)";
  const std::string errorPageEnd =
      R"(  </style></head><body><div class="error-container">  <h1>404</h1>)"
      R"(  <p class="return">Take me back to <a href="./">Home DUDU Vadududi</a></p></div></body></html>)";
  const std::string credentials = Base64(std::string(kUser) + ":" + std::string(kPassword));
  struct AuthCase {
    const char* what;
    std::string target;
    std::vector<std::string> headers;
    bool accepted;
  } cases[] = {
      {"home page without credentials", "/", {}, false},
      {"event without credentials", "/Hora", {}, false},
      {"home page with credentials", "/", {"Authorization: Basic " + credentials}, true},
      {"scheme word in capitals", "/", {"Authorization: BASIC " + credentials}, true},
      {"scheme word in lower case", "/", {"Authorization: basic " + credentials}, true},
      // The password itself holds a colon: only the first colon separates it from the user.
      {"password in other letter case", "/", {"Authorization: Basic " + Base64("tolvanor:QO:LVY")}, false},
      {"password cut at its colon", "/", {"Authorization: Basic " + Base64("tolvanor:qo")}, false},
      {"user in other letter case", "/", {"Authorization: Basic " + Base64("Tolvanor:qo:lvy")}, false},
      {"credentials without colon", "/", {"Authorization: Basic " + Base64("tolvanorqo")}, false},
      {"bearer token", "/", {"Authorization: Bearer " + credentials}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Call({.target = c.target, .headers = c.headers}, false);
    if (c.accepted) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.Header("Content-Type"), "text/html");
      EXPECT_EQ(reply.body, kHomePage);
      EXPECT_FALSE(reply.Has("WWW-Authenticate"));
    } else {
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.Header("WWW-Authenticate"), R"(Basic realm="Protected Space...",  charset="UTF-8")");
      EXPECT_TRUE(reply.body.starts_with(errorPageStart)) << reply.body;
      EXPECT_TRUE(reply.body.ends_with(errorPageEnd)) << reply.body;
      EXPECT_NE(reply.body.find("#2D72D9"), std::string::npos);
    }
  }
}

TEST_F(Replies, EventsPoolerMethodsAndTheirErrors) {
  const std::string poolerList = Dataware(Record("odOUT", "RESULT", Quoted(Base64("TDM_RDW.RDWPDB"))), kOk);
  const std::string eventsList = Dataware(Record("odOUT", "RESULT", Quoted(Base64("TDM_RDW.RDWSEV"))), kOk);
  const Case cases[] = {
      // Handlerless events: the pure one answers the OK status text alone, the dataware one
      // the envelope with its declared outputs.
      {"pure event", {.target = "/Hora"}, 200, kOk},
      {"name in lower case", {.target = "/hora"}, 200, kOk},
      {"name in capitals, POST", {.method = "POST", .target = "/HORA"}, 200, kOk},
      {"pure event with declared parameters", {.target = "/ImprimirPedido?NumPed=12"}, 200, kOk},
      {"dataware event", {.target = "/GetDados"}, 200, Dataware(kGetDadosParams, kOk)},
      {"dataware event, PUT", {.method = "PUT", .target = "/getdados"}, 200, Dataware(kGetDadosParams, kOk)},
      // A query parameter arrives as an input: it takes the declared output's place as such.
      {"query parameter named like an output", {.target = "/GetDados?colNome=abc&cod=1"}, 200,
       Dataware(Record("odOUT", "DATASETDADOS", "null"), kOk)},
      // A parameter record in a header keeps its own direction, name and Base64 value.
      {"header parameter record",
       {.target = "/GetDados", .headers = {"colNome: " + SentRecord("odOUT", "colNome", "abc")}}, 200,
       Dataware(SentRecord("odOUT", "colnome", "abc") + ", " + Record("odOUT", "DATASETDADOS", "null"), kOk)},
      // Routes.
      {"GET-only event asked with POST", {.method = "POST", .target = "/getProdutos"}, 403, kGetOnly},
      {"GET-only event asked with DELETE", {.method = "DELETE", .target = "/getProdutos?id=1"}, 403, kGetOnly},
      {"OPTIONS is routed like GET", {.method = "OPTIONS", .target = "/getProdutos"}, 200, kOk},
      {"event for every method, with POST", {.method = "POST", .target = "/getClientes"}, 200, kOk},
      // Addressing the events component, positional segments.
      {"component named before the event", {.target = "/RDWSEV/Hora"}, 200, kOk},
      {"component named with its class", {.target = "/TDM_RDW.RDWSEV/Hora"}, 200, kOk},
      {"positional parameters after the event", {.target = "/rdwsev/Hora/x/y?a=1&flag"}, 200, kOk},
      // The empty segment names nothing but still takes its place: "Hora" is then positional
      // and the only name left, "rdwsev", is the event asked for.
      {"empty segment between component and event", {.target = "/RDWSEV//Hora"}, 404, kNotFound},
      {"component by control value",
       {.target = "/Hora",
        .headers = {"dwservereventname: " + SentRecord("odIN", "dwservereventname", "TDM_RDW.RDWSEV")}},
       200, kOk},
      {"another component", {.target = "/RDWPDB/Hora"}, 404, kNotFound},
      {"unknown event", {.target = "/nosuchevent"}, 404, kNotFound},
      {"unknown event, POST with body", {.method = "POST", .target = "/nosuchevent", .body = "a:1\r\nb:2\r\n"},
       404, kNotFound},
      {"Invalid Server Context",
       {.target = "/other/Hora", .headers = {"dwservereventname: " + SentRecord("odIN", "dwservereventname", "bar")}},
       400, Dataware("null", R"({"STATUS":"-5","MENSSAGE":"Invalid Server Context"})"), std::nullopt},
      // Pooler methods that need no database.
      {"GetPoolerList", {.target = "/GetPoolerList"}, 200, poolerList},
      {"getpoolerlist in lower case", {.target = "/getpoolerlist"}, 200, poolerList},
      {"GetPoolerList behind a component is an event name", {.target = "/RDWSEV/GetPoolerList"}, 404, kNotFound},
      {"GetServerEventsList", {.target = "/GetServerEventsList"}, 200, eventsList},
      {"EchoPooler", {.target = "/EchoPooler?Pooler=TDM_RDW.RDWPDB&Result=x"}, 200,
       Dataware(Record("odOUT", "RESULT", Quoted(Base64("127.0.0.1"))), kOk)},
      {"EchoPooler with the pooler name in other case", {.target = "/EchoPooler?Pooler=tdm_rdw.rdwpdb&Result=x"}, 405,
       Dataware(Record("odOUT", "RESULT", R"("")"), R"({"MESSAGE":"NOK", "RESULT":"Invalid Pooler Name..."})")},
      {"EchoPooler with an unknown pooler", {.target = "/EchoPooler?Pooler=TDM_RDW.NONE"}, 405,
       Dataware("null", R"({"MESSAGE":"NOK", "RESULT":"Invalid Pooler Name..."})")},
  };
  for (const auto& c : cases) Check(c, Call(c.request, c.withCredentials));
}

TEST_F(Replies, AsynchronousExecutionIsAcknowledged) {
  const Case cases[] = {
      {"header", {.target = "/Hora", .headers = {"dwassyncexec: true"}}, 200, kAck},
      {"header on a dataware event", {.target = "/GetDados", .headers = {"dwassyncexec: TRUE"}}, 200, kAck},
      {"query parameter", {.target = "/GetDados?dwassyncexec=true"}, 200, kAck},
      {"query parameter read as a boolean", {.target = "/Hora?dwassyncexec=1"}, 200, kAck},
      {"multipart field", {.method = "POST", .target = "/Hora", .form = {{"dwassyncexec", "true"}}}, 200, kAck},
      {"header that is no boolean text", {.target = "/Hora", .headers = {"dwassyncexec: 1"}}, 200, kOk},
  };
  for (const auto& c : cases) Check(c, Call(c.request, c.withCredentials));
}

TEST_F(Replies, MultipartBodiesOfARealClient) {
  const Case cases[] = {
      {"parameter record and a plain field",
       {.method = "POST",
        .target = "/GetDados",
        .form = {{"colNome", SentRecord("odOUT", "colNome", "abc")}, {"cod", "7"}}},
       200, Dataware(SentRecord("odOUT", "colnome", "abc") + ", " + Record("odOUT", "DATASETDADOS", "null"), kOk)},
      {"record of an in-out parameter under its declared name",
       {.method = "POST",
        .target = "/InserirAgendaItens",
        .form = {{"ComandoSQL", SentRecord("odINOUT", "ComandoSQL", "select 1")}}},
       200, Dataware(SentRecord("odINOUT", "comandosql", "select 1"), kOk)},
      {"plain fields only", {.method = "POST", .target = "/GetDados", .form = {{"cod", "1"}, {"other", "2"}}}, 200,
       Dataware(kGetDadosParams, kOk)},
  };
  for (const auto& c : cases) Check(c, Call(c.request, c.withCredentials));
}

TEST_F(Replies, CompressionOnSuccessOnly) {
  struct CompressedCase {
    const char* what;
    HttpRequest request;
    std::string text;  // the reply text that travels compressed
  } compressed[] = {
      {"header", {.target = "/Hora", .headers = {"datacompression: true"}}, kOk},
      {"header in other case, blanks around", {.target = "/Hora", .headers = {"DataCompression:  True "}}, kOk},
      {"query parameter", {.target = "/Hora?datacompression=true"}, kOk},
      {"multipart field", {.method = "POST", .target = "/Hora", .form = {{"datacompression", "true"}}}, kOk},
      {"dataware envelope", {.target = "/GetDados", .headers = {"datacompression: true"}},
       Dataware(kGetDadosParams, kOk)},
      {"acknowledgement", {.target = "/Hora", .headers = {"datacompression: true", "dwassyncexec: true"}}, kAck},
  };
  for (const auto& c : compressed) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Call(c.request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Inflated(reply.body), c.text);
  }
  // Not asked for, or an error: the text travels uncompressed; an error's text strictly escaped.
  const Case plain[] = {
      {"1 is no boolean text", {.target = "/Hora", .headers = {"datacompression: 1"}}, 200, kOk},
      {"yes is no boolean text", {.target = "/Hora?datacompression=yes"}, 200, kOk},
      {"route refused", {.method = "POST", .target = "/getProdutos", .headers = {"datacompression: true"}}, 403,
       "Request rejected. Acceptable HTTP methods\\u003A GET"},
      {"unknown event", {.target = "/nosuchevent", .headers = {"datacompression: true"}}, 404, kNotFound},
      {"EchoPooler refused", {.target = "/EchoPooler?Pooler=x&datacompression=true"}, 405,
       R"(\u007B\"PARAMS\"\u003A\u005Bnull\u005D\u002C \"RESULT\"\u003A\u005B\u007B\"MESSAGE\"\u003A\"NOK\"\u002C)"
       R"( \"RESULT\"\u003A\"Invalid Pooler Name...\"\u007D\u005D\u007D)"},
  };
  for (const auto& c : plain) Check(c, Call(c.request, c.withCredentials));
}

// The binary parameter stream of a reply, read back as a device reads it.
wire::TDWParams Loaded(std::string_view stream) {
  wire::TDWParams params;
  params.LoadFromStream(stream);
  return params;
}

TEST_F(Replies, BinaryRequestRepliesAreParameterStreams) {
  // An event without outputs: the bare 20-byte header (version 6, no records, no data).
  HttpReply bare = Call({.target = "/Hora", .headers = {"binaryrequest: true"}});
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, std::string("\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));

  struct BinaryCase {
    const char* what;
    HttpRequest request;
    bool compressed;
    std::vector<std::pair<std::string, std::optional<std::string>>> outputs;  // name, text (none: null)
  } cases[] = {
      {"declared outputs", {.target = "/GetDados", .headers = {"binaryrequest: true"}}, false,
       {{"COLNOME", std::nullopt}, {"DATASETDADOS", std::nullopt}}},
      {"output sent by the device",
       {.target = "/GetDados",
        .headers = {"binaryrequest: true", "colNome: " + SentRecord("odOUT", "colNome", "abc")}},
       false, {{"COLNOME", "abc"}, {"DATASETDADOS", std::nullopt}}},
      {"compressed", {.target = "/GetDados", .headers = {"binaryrequest: true", "datacompression: true"}}, true,
       {{"COLNOME", std::nullopt}, {"DATASETDADOS", std::nullopt}}},
      {"pooler result", {.target = "/GetPoolerList", .headers = {"binaryrequest: true"}}, false,
       {{"RESULT", "TDM_RDW.RDWPDB"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Call(c.request);
    EXPECT_EQ(reply.status, 200);
    wire::TDWParams params = Loaded(c.compressed ? Inflated(reply.body) : reply.body);
    ASSERT_EQ(params.Count(), static_cast<int>(c.outputs.size()));
    for (int i = 0; i < params.Count(); ++i) {
      const wire::TJSONParam& p = *params.Items(i);
      EXPECT_EQ(p.ParamName(), c.outputs[i].first);
      EXPECT_EQ(p.ObjectDirection(), wire::TObjectDirection::odOUT);
      if (c.outputs[i].second) {
        EXPECT_EQ(p.AsString(), *c.outputs[i].second);
      } else {
        EXPECT_TRUE(p.IsNull()) << p.AsString();
      }
    }
  }
}

TEST_F(Replies, FallbackFilesOnlyFromInsideTheFilesDirectory) {
  const std::string secretPath = (root_ / "secret.txt").string();
  const Case cases[] = {
      // Served as text converted to Windows-1252, with the content type of an event reply.
      {"file of the files directory", {.target = "/readme.txt"}, 200, "caf\xE9 fallback\n"},
      {"file of a subdirectory", {.target = "/sub/inner.txt"}, 200, "inner file\n"},
      {"file in a POST", {.method = "POST", .target = "/readme.txt"}, 200, "caf\xE9 fallback\n"},
      {"missing file", {.target = "/nosuch.txt"}, 404, kNotFound},
      {"name without a dot", {.target = "/sub/inner"}, 404, kNotFound},
      {"dot segments", {.target = "/../secret.txt"}, 404, kNotFound},
      {"dot segments inside", {.target = "/sub/../../secret.txt"}, 404, kNotFound},
      {"encoded dot segments", {.target = "/%2e%2e/secret.txt"}, 404, kNotFound},
      {"encoded slash", {.target = "/..%2fsecret.txt"}, 404, kNotFound},
      {"back-slashes", {.target = "/..\\secret.txt"}, 404, kNotFound},
      {"absolute path", {.target = "/" + secretPath}, 404, kNotFound},
      {"absolute path, encoded slash", {.target = "/%2F" + secretPath.substr(1)}, 404, kNotFound},
      {"symbolic link to a file outside", {.target = "/link.txt"}, 404, kNotFound},
      {"symbolic link to a directory outside", {.target = "/up/secret.txt"}, 404, kNotFound},
      {"directory named like a file", {.target = "/sub/.."}, 404, kNotFound},
      {"without credentials", {.target = "/readme.txt"}, 401, "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    HttpReply reply = Call(c.request, c.withCredentials);
    if (c.withCredentials) {
      Check(c, reply);
    } else {
      EXPECT_EQ(reply.status, 401);
    }
    EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << c.what;
  }
}

// A device in binary mode sends its whole list as one octet-stream field "binarydata".
std::string StreamOf(std::vector<std::tuple<std::string, wire::TObjectDirection, std::string>> items) {
  wire::TDWParams params;
  for (const auto& [name, direction, value] : items) {
    wire::TJSONParam& p = params.CreateParam(name, value);
    p.SetObjectDirection(direction);
  }
  return params.SaveToStream();
}

TEST_F(Replies, BinaryParameterStreamInAFormField) {
  using wire::TObjectDirection::odIN;
  using wire::TObjectDirection::odOUT;
  const std::string stream = StreamOf({{"cod", odIN, "7"}, {"colNome", odOUT, "xyz"}});
  const Case cases[] = {
      {"stream loaded into the list",
       {.method = "POST", .target = "/GetDados", .form = {{"binarydata", stream, "application/octet-stream"}}}, 200,
       Dataware(Record("odOUT", "COLNOME", Quoted(Base64("xyz"))) + ", " + Record("odOUT", "DATASETDADOS", "null"),
                kOk)},
      // Not an octet-stream part: an ordinary field of that name, which the reply does not show.
      {"field of another type", {.method = "POST", .target = "/GetDados", .form = {{"binarydata", "abc"}}}, 200,
       Dataware(kGetDadosParams, kOk)},
  };
  for (const auto& c : cases) Check(c, Call(c.request, c.withCredentials));

  // Binary both ways: the reply stream holds the outputs, the one the device sent included.
  HttpReply binary = Call({.method = "POST",
                           .target = "/GetDados",
                           .headers = {"binaryrequest: true"},
                           .form = {{"binarydata", stream, "application/octet-stream"}}});
  EXPECT_EQ(binary.status, 200);
  wire::TDWParams back = Loaded(binary.body);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items(0)->ParamName(), "COLNOME");
  EXPECT_EQ(back.Items(0)->AsString(), "xyz");
  EXPECT_EQ(back.Items(1)->ParamName(), "DATASETDADOS");

  // Requests that cannot be read get an error reply, and the server goes on serving.
  struct Broken {
    const char* what;
    HttpRequest request;
    const char* mentions;
  } broken[] = {
      {"stream one byte longer than its header says",
       {.method = "POST", .target = "/GetDados", .form = {{"binarydata", stream + "x", "application/octet-stream"}}},
       "Invalid Stream..."},
      {"parameter record cut short",
       {.method = "POST",
        .target = "/Hora",
        .form = {{"x", R"({"ObjectType":"toParam", "Direction":"odIN", "Encoded":"true", "ValueType":"ovString", "x":)"}}},
       ""},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    HttpReply reply = Call(b.request);
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find(b.mentions), std::string::npos) << reply.body;
    EXPECT_EQ(Call({.target = "/Hora"}).body, kOk);
  }
}

// The event names of the orders module, in declared order.
const char* const kEventNames[] = {
    "getClientes", "getProdutos", "getCidades", "getEstados", "getVendedores", "getPedidos", "getTiposPedido",
    "getEmpresas", "getCondicoesPagamento", "getPrazos", "getGrupos", "getSubGrupos", "getRedes", "getSegmentos",
    "getProdutoImagem64", "GetDados", "NovoCliente", "RepInServer", "Pedidos", "GetNumPed", "PedidosItens",
    "Configuracao", "Hora", "ImprimirPedido", "InserirTratamento", "ExcluirTratamento", "AssumirServico",
    "FinalizarAtendimento", "InserirAgenda", "InserirAgendaItens", "VerificarItens"};

std::string DeclaredParam(std::string_view direction, std::string_view value, std::string_view name,
                          bool encoded = true) {
  return std::string(R"({"typeobject":"toParam", "objectdirection":")") + std::string(direction) +
         R"(", "objectvalue":")" + std::string(value) + R"(", "paramname":")" + std::string(name) +
         R"(", "encoded":")" + (encoded ? "true" : "false") + R"(", "default":""})";
}
std::string ListedEvent(std::string_view name, std::string_view mode, std::string_view params) {
  return std::string(R"({"eventname":")") + std::string(name) + R"(", "jsonmode":")" + std::string(mode) +
         R"(", "params":[)" + std::string(params) + R"(], "needauth":"true", "onlypredefparams":"false"})";
}

TEST_F(Replies, GetEventsListsTheEventTable) {
  for (const char* target : {"/GETEVENTS", "/getevents", "/RDWSEV/GetEvents"}) {
    SCOPED_TRACE(target);
    HttpReply reply = Call({.target = target, .headers = {"binaryrequest: true"}});
    ASSERT_EQ(reply.status, 200);
    wire::TDWParams params = Loaded(reply.body);
    ASSERT_NE(params.ItemsString("Error"), nullptr);
    EXPECT_FALSE(params.ItemsString("Error")->AsBoolean());
    ASSERT_NE(params.ItemsString("MessageError"), nullptr);
    EXPECT_TRUE(params.ItemsString("MessageError")->IsNull());
    ASSERT_NE(params.ItemsString("Result"), nullptr);
    const std::string listing = params.ItemsString("Result")->AsString();

    std::string expectedStart = std::string(R"([{"serverevents":[)") +
                                ListedEvent("getClientes", "jmPureJSON",
                                            DeclaredParam("odIN", "ovString", "cod") + ", " +
                                                DeclaredParam("odOUT", "ovString", "NomeCliente") + ", " +
                                                DeclaredParam("odOUT", "ovString", "DataSetCliente")) +
                                ", " + ListedEvent("getProdutos", "jmPureJSON", DeclaredParam("odIN", "ovString", "id"));
    EXPECT_TRUE(listing.starts_with(expectedStart)) << listing.substr(0, expectedStart.size() + 40);
    for (const std::string& entry :
         {ListedEvent("Hora", "jmPureJSON", ""),
          ListedEvent("ImprimirPedido", "jmPureJSON", DeclaredParam("odIN", "ovString", "NumPed", false)),
          ListedEvent("FinalizarAtendimento", "jmDataware", DeclaredParam("odIN", "ovString", "CodTratameto")),
          ListedEvent("NovoCliente", "jmDataware",
                      DeclaredParam("odIN", "ovString", "CPF_CNPJ") + ", " +
                          DeclaredParam("odOUT", "ovString", "CODCLI"))}) {
      EXPECT_NE(listing.find(entry), std::string::npos) << entry;
    }
    EXPECT_TRUE(listing.ends_with(R"("needauth":"true", "onlypredefparams":"false"}]}])")) << listing;
    // Every event, in declared order.
    std::size_t at = 0;
    for (const char* name : kEventNames) {
      at = listing.find(std::string(R"({"eventname":")") + name + "\"", at);
      EXPECT_NE(at, std::string::npos) << name;
    }
  }
  // The JSON form: the listing travels Base64-encoded in "Result", the status text is OK.
  HttpReply json = Call({.target = "/GETEVENTS"});
  EXPECT_EQ(json.status, 200);
  EXPECT_TRUE(json.body.starts_with(R"({"PARAMS":[)")) << json.body.substr(0, 200);
  EXPECT_TRUE(json.body.ends_with(R"(], "RESULT":[)" + kOk + "]}")) << json.body.substr(json.body.size() - 200);
  EXPECT_NE(json.body.find(Record("odOUT", "MESSAGEERROR", "null")), std::string::npos);
  EXPECT_NE(json.body.find(R"("RESULT":")" + Base64(R"([{"serverevents":[{"eventname":"getClientes", )")
                                                        .substr(0, 40)),
            std::string::npos);
}

}  // namespace
}  // namespace tolvanor::testing
