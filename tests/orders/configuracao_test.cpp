// Configuracao on a TDM_RDW of its own per request, against a database of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "orders/handler_test.h"
#include "orders/server_time.h"
#include "service/auth_throttle.h"
#include "support/write_conflicts.h"

namespace tolvanor::orders {
namespace {

using testing::Items;
using testing::OrdersHandlerTest;
using testing::EventReply;

const db::DateTime kNow{db::Date{2024, 2, 29}, db::Time{13, 5, 9}};

class Configuracao : public OrdersHandlerTest {
 protected:
  EventReply Login(const std::string& email, const std::string& senha, const std::string& iMei) {
    auto dm = Module();
    dm->Clock = ServerClock([] { return kNow; });
    return Call(*dm, "Configuracao", Items{{"Email", email}, {"Senha", senha}, {"iMei", iMei}});
  }
  std::string LogRows() { return Scalar("select count(*) from log_tavrin"); }
};

// With the service's throttle: past the limit an account's logins answer as failed without a
// check, the right password included; the connection log is written all the same; other
// accounts and addresses go on; a right password below the limit gets in.
TEST_F(Configuracao, GuessingARepresentativesPasswordIsThrottled) {
  service::AuthThrottle throttle(service::AuthThrottleSettings{.loginPerAccount = {3, std::chrono::hours(1)},
                                                               .loginPerAddress = {5, std::chrono::hours(1)}});
  auto login = [&](const std::string& email, const std::string& senha, const std::string& ip) {
    auto dm = Module();
    dm->Clock = ServerClock([] { return kNow; });
    dm->Throttle = &throttle;
    dm->SetClientInfo(ip, "", 0, "", "", "");
    EventReply r = Call(*dm, "Configuracao", Items{{"Email", email}, {"Senha", senha}, {"iMei", "356938035643809"}});
    return r.Value("CodFunc") + "/" + r.Value("Liberado");
  };
  EXPECT_EQ(login("ana.souza@vedaza.example", "x", "203.0.113.1"), "1000/N");
  EXPECT_EQ(login("ana.souza@vedaza.example", "ana2024", "203.0.113.1"), "101/S");  // after a mistake
  EXPECT_EQ(login("ANA.SOUZA@vedaza.example", "y", "203.0.113.2"), "1000/N");
  EXPECT_EQ(login("ana.souza@vedaza.example", "z", "203.0.113.3"), "1000/N");  // the third failure
  EXPECT_EQ(login("ana.souza@vedaza.example", "ana2024", "203.0.113.4"), "1000/N");  // not checked
  EXPECT_EQ(login("r@x.io", "rui", "203.0.113.1"), "104/S");
  // One address trying accounts: its fifth failure throttles it, whatever the account.
  for (const char* email : {"a1@vedaza.example", "a2@vedaza.example", "a3@vedaza.example", "a4@vedaza.example"}) {
    EXPECT_EQ(login(email, "x", "198.51.100.9"), "1000/N");
  }
  EXPECT_EQ(login("r@x.io", "x", "198.51.100.9"), "1000/N");
  EXPECT_EQ(login("r@x.io", "rui", "198.51.100.9"), "1000/N");
  EXPECT_EQ(login("r@x.io", "rui", "198.51.100.10"), "104/S");
  EXPECT_EQ(LogRows(), "13");
}

TEST_F(Configuracao, ActiveRepresentativeGetsTheSettingsAndOneLogRow) {
  EventReply r = Login("ana.souza@vedaza.example", "ana2024", "356938035643809");
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.jsonMode, wire::TJsonMode::jmPureJSON);
  EXPECT_EQ(r.body, "{\"versao\":\"3.2.7\"}");
  const std::pair<const char*, const char*> expected[] = {
      {"VersaoAtualNuvela", "1.4.0"}, {"VersaoAtual", "3.2.7"},     {"ExibeEstoque", "S"},
      {"Espanhol", "N"},              {"ImportaCidade", "I"},       {"CriticarEstoqueAPP", "C"},
      {"AlteraPrecoAPP", "A"},        {"DescontoProdAPP", "D"},     {"TipoTabelaAPP", "P"},
      {"CodFunc", "101"},             {"Liberado", "S"},            {"Senha", "ana2024"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(r.Value(name), value) << name;

  EXPECT_EQ(LogRows(), "1");
  EXPECT_EQ(Scalar("select concat_ws('|', iMei, usuario, DtConexao, HrConexao) from log_tavrin"),
            "356938035643809|Ana Souza|2024-02-29|2024-02-29 13:05:09");
}

TEST_F(Configuracao, LoginNeedsSixCharactersAndAnswers1000AndNWhenNobodyMatches) {
  // A representative whose e-mail is only five characters long: never looked up.
  Exec("INSERT INTO cadfunc (codfunc, nome, Email, SenhaVendedor, ativo) VALUES (105, 'Curto', 'r@x.i', 'x', 'S')");
  const char* const kNone = "<unwritten>";
  struct Case {
    const char* email;
    const char* senha;
    const char* codFunc;
    const char* liberado;
    const char* usuario;  // in the call's log row
  } cases[] = {
      {"r@x.io", "rui", "104", "S", "Rui"},                 // six characters
      {"r@x.i", "x", kNone, kNone, ""},                     // five
      {" \t r@x.i\r\n ", "x", kNone, kNone, ""},            // five once trimmed
      {"", "", kNone, kNone, ""},
      {"ana.souza@vedaza.example", "ANA2024", "1000", "N", ""},   // wrong password
      {"ana.souza@vedaza.example", "", "1000", "N", ""},
      {"  r@x.io", "rui", "1000", "N", ""},                 // long enough trimmed, matched with the blanks
      {"carla.dias@vedaza.example", "carla2024", "103", "N", "Carla Dias"},  // switched off
      {"x' OR '1'='1", "x' OR '1'='1", "1000", "N", ""},    // quotes are values, not SQL
  };
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    const std::string iMei = "device-" + std::to_string(++call);
    EventReply r = Login(c.email, c.senha, iMei);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"versao\":\"3.2.7\"}");
    EXPECT_EQ(r.Value("CodFunc"), c.codFunc);
    EXPECT_EQ(r.Value("Liberado"), c.liberado);
    EXPECT_EQ(r.Param("Senha").AsString(), c.senha);  // in-out, goes back as it came
    // Exactly one log row per call, whether or not the login succeeded.
    EXPECT_EQ(LogRows(), std::to_string(call));
    EXPECT_EQ(Scalar("select concat(count(*), '|', max(usuario)) from log_tavrin where iMei='" + iMei + "'"),
              "1|" + std::string(c.usuario));
  }
}

TEST_F(Configuracao, DeviceIdNeedsSixCharactersAndIsLoggedAsSent) {
  const std::string longId = " " + std::string(200, '7') + "-tablet ";
  struct Case {
    std::string iMei;
    int rows;
  } cases[] = {{"", 0}, {"12345", 0}, {"\t12345 \r\n", 0}, {"123456", 1}, {longId, 1}};
  int total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iMei);
    EventReply r = Login("ana.souza@vedaza.example", "ana2024", c.iMei);
    ASSERT_EQ(r.status, 200) << r.body;
    total += c.rows;
    EXPECT_EQ(LogRows(), std::to_string(total));
  }
  EXPECT_EQ(Scalar("select concat('[', iMei, ']') from log_tavrin where id=(select max(id) from log_tavrin)"),
            "[" + longId + "]");
}

// On a cluster the log row may lose to a conflicting write another node committed first: it is
// written again, once.
TEST_F(Configuracao, LogRowThatLostAWriteConflictIsWrittenAgain) {
  testing::InjectWriteConflicts(conn, "log_tavrin", "INSERT", 1);
  EventReply r = Login("ana.souza@vedaza.example", "ana2024", "356938035643809");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(testing::WriteConflictsFired(conn, "log_tavrin"), 1);
  EXPECT_EQ(LogRows(), "1");
}

TEST_F(Configuracao, WithoutTheSettingsRowTheSettingsGoBackEmpty) {
  Exec("DELETE FROM paramgerais WHERE CodFilial=1");  // branch 2 stays and must not be read
  EventReply r = Login("ana.souza@vedaza.example", "ana2024", "356938035643809");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"versao\":0}");
  for (const char* name : {"VersaoAtualNuvela", "VersaoAtual", "ExibeEstoque", "Espanhol", "ImportaCidade",
                           "CriticarEstoqueAPP", "AlteraPrecoAPP", "DescontoProdAPP", "TipoTabelaAPP"}) {
    EXPECT_EQ(r.Param(name).AsString(), "") << name;
  }
  EXPECT_EQ(r.Value("CodFunc"), "101");
  EXPECT_EQ(LogRows(), "1");
}

TEST_F(Configuracao, ResultCarriesTheStoredVersionAsItIs) {
  struct Case {
    const char* change;
    const char* body;
  } cases[] = {
      {"UPDATE paramgerais SET VersaoApp=NULL WHERE CodFilial=1", "{\"versao\":\"\"}"},
      // Not valid JSON, and meant so: devices get the stored version byte for byte (see the
      // handler's Result).
      {"UPDATE paramgerais SET VersaoApp='4.0 \"b\"' WHERE CodFilial=1", "{\"versao\":\"4.0 \"b\"\"}"},
      {"DELETE FROM paramgerais", "{\"versao\":0}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Exec(c.change);
    EXPECT_EQ(Login("", "", "").body, c.body);
  }
}

TEST_F(Configuracao, FailingStatementAnswersItsMessageAndKeepsWhatWasWritten) {
  // The last read fails: the log row written before it stays.
  Exec("ALTER TABLE paramgerais DROP COLUMN TipoTabelaAPP");
  EventReply r = Login("ana.souza@vedaza.example", "ana2024", "356938035643809");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.jsonMode, wire::TJsonMode::jmPureJSON);
  EXPECT_TRUE(r.body.starts_with("Unknown column 'TipoTabelaAPP' in ")) << r.body;
  EXPECT_EQ(LogRows(), "1");

  Exec("DROP TABLE log_tavrin");
  r = Login("ana.souza@vedaza.example", "ana2024", "356938035643809");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.ends_with(".log_tavrin' doesn't exist")) << r.body;
}

}  // namespace
}  // namespace tolvanor::orders
