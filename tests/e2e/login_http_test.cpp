// The app's first calls against the real executable over HTTP: login with settings, the
// customer lookup and the order number, on a database of the test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "support/server_launcher.h"
#include "db/statement.h"
#include "orders/handler_test.h"
#include "orders/server_time.h"
#include "service/curl_client.h"
#include "service/test_client.h"
#include "wire/dw_params.h"
#include "wire/value_encoding.h"

namespace tolvanor::testing {
namespace {

class LoginOverHttp : public OrdersHandlerTest {
 protected:
  void SetUp() override {
    OrdersHandlerTest::SetUp();
    if (HasFatalFailure()) return;
    port_ = FreePort();
    std::vector<std::string> settings = DatabaseSettings(Settings());
    settings.insert(settings.end(), {"TOLVANOR_AUTH_USER=device", "TOLVANOR_AUTH_PASSWORD=secret-e2e"});
    server_ = StartHeadlessServer(port_, settings);
  }
  void TearDown() override {
    if (server_) {
      server_->Signal(SIGTERM);
      EXPECT_EQ(server_->Wait(), 0) << server_->Errors();
    }
    OrdersHandlerTest::TearDown();
  }

  HttpReply Get(const std::string& target, std::vector<std::string> headers = {}) {
    headers.push_back(BasicAuth("device", "secret-e2e"));
    return Send(port_, HttpRequest{.target = target, .headers = headers});
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
};

const char* const kLogin = "/Configuracao?Email=ana.souza%40vedaza.example&Senha=ana2024&iMei=356938035643809";

TEST_F(LoginOverHttp, ConfiguracaoAnswersTheVersionAndCarriesTheLoginInItsParameters) {
  HttpReply r = Get(kLogin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"versao\":\"3.2.7\"}");

  // The binary form of the reply carries the out-parameters the app reads.
  struct Case {
    std::string target;
    const char* codFunc;
    const char* liberado;
    const char* usuario;
  } cases[] = {
      {kLogin, "101", "S", "Ana Souza"},
      {"/Configuracao?Email=ana.souza%40vedaza.example&Senha=wrong&iMei=356938035643809", "1000", "N", ""},
      {"/Configuracao?Email=r%40x.i&Senha=x&iMei=356938035643809", "", "", ""},  // five characters: no login
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string before = Scalar("select count(*) from log_tavrin");
    r = Get(c.target, {"binaryrequest: true"});
    ASSERT_EQ(r.status, 200) << r.body;
    wire::TDWParams out;
    out.LoadFromStream(r.body);
    EXPECT_EQ(out.Param("CodFunc").AsString(), c.codFunc);
    EXPECT_EQ(out.Param("Liberado").AsString(), c.liberado);
    EXPECT_EQ(out.Param("VersaoAtual").AsString(), "3.2.7");
    EXPECT_EQ(out.Param("TipoTabelaAPP").AsString(), "P");
    EXPECT_EQ(Scalar("select count(*) from log_tavrin"), std::to_string(std::stoi(before) + 1));
    EXPECT_EQ(Scalar("select usuario from log_tavrin order by id desc limit 1"), c.usuario);
  }

  Exec("DELETE FROM paramgerais WHERE CodFilial=1");
  EXPECT_EQ(Get(kLogin).body, "{\"versao\":0}");
}

TEST_F(LoginOverHttp, NovoClienteAnswersTheCodeInItsParameters) {
  Exec("INSERT INTO cadcliente (CODCLI, nome, cpf, cnpj) VALUES (2, 'Joao', '123.456.789-09', NULL),"
       " (1, 'Mercearia', NULL, '11.222.333/0001-81')");
  const std::string record =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", \"CODCLI\":";
  const std::string ok = "], \"RESULT\":[{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}]}";
  struct Case {
    const char* id;
    std::string codcli;
  } cases[] = {
      {"12345678909", "\"" + wire::EncodeBase64("2") + "\""},
      {"123.456.789-09", "\"" + wire::EncodeBase64("2") + "\""},
      {"11.222.333%2F0001-81", "\"" + wire::EncodeBase64("1") + "\""},
      {"98765432100", "null"},
  };
  for (const Case& c : cases) {
    HttpReply r = Get(std::string("/NovoCliente?CPF_CNPJ=") + c.id);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"PARAMS\":[" + record + c.codcli + "}" + ok) << c.id;
  }
}

TEST_F(LoginOverHttp, GetNumPedAnswersTodaysHeader) {
  const db::Date today = orders::LocalNow().date;
  db::Statement ins(conn, "insert into pedido (numpedtab, dtpedido, codfunc) values ('A-0001', :d, 101)");
  ins.ParamByName("d").SetDate(today);
  const std::string numped = std::to_string(ins.Execute().lastInsertId);
  HttpReply r = Get("/GetNumPed?numpedtab=A-0001&codfunc=101");
  if (orders::LocalNow().date != today) GTEST_SKIP() << "the date changed during the call";
  EXPECT_EQ(r.status, 200);
  const std::string dataset =
      "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovDataSet\", "
      "\"cliente\":[{\"fields\":[{\"Field\":\"numped\", \"Type\":\"ftAutoInc\", \"Primary\":\"S\", \"Required\":\"N\", "
      "\"Size\":0, \"Precision\":0, \"ReadOnly\":\"S\", \"Autogeneration\":\"S\"}], \"buildside\":\"D\"}, "
      "{\"lines\":[{\"line0\":[" + numped + "]}]}]}";
  EXPECT_EQ(r.body,
            "{\"PARAMS\":[{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"false\", "
            "\"ValueType\":\"ovInteger\", \"NUMPEDIDO\":" + numped + "}, {\"ObjectType\":\"toParam\", "
            "\"Direction\":\"odOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", \"DATASETNUMPED\":\"" +
            wire::EncodeBase64(dataset) + "\"}], \"RESULT\":[{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}]}");
}

}  // namespace
}  // namespace tolvanor::testing
