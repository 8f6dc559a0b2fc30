// NovoCliente: the search value for the ids the app sends, and the lookup on a TDM_RDW.
#include <gtest/gtest.h>

#include <string>

#include "orders/handler_test.h"
#include "orders/novo_cliente.h"
#include "service/status_texts.h"
#include "wire/dw_params.h"

namespace tolvanor::orders {
namespace {

using testing::OrdersHandlerTest;
using testing::EventReply;

TEST(NovoClienteSearchValue, FormFollowsElevenOrFourteenDigitsElseTheLength) {
  struct Case {
    const char* id;
    const char* value;
  } cases[] = {
      {"12345678909", "123.456.789-09"},
      {"11222333000181", "11.222.333/0001-81"},
      {"123.456.789-09", "123.456.789-09"},            // 14 characters, 11 digits: still a person
      {"11.222.333/0001-81", "11.222.333/0001-81"},
      {" \t123 456 789 09\r\n", "123.456.789-09"},
      {"CPF 123.456.789-09", "123.456.789-09"},
      // Neither 11 nor 14 digits: more than 12 characters gives the company form, else the
      // person form, with the groups the digits reach.
      {"123", "123..-"},
      {"123456789012", "123.456.789-01"},
      {"1234567890123", "12.345.678/9012-3"},
      {"12.345.678-9012", "12.345.678/9012-"},
      {"", "000.000.000-00"},
      {"   ", "000.000.000-00"},
      {"abc", "000.000.000-00"},
      {"no digits at all", "00.000.000/000-"},
      {"0", "0..-"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "1", "1..-"},  // 13 bytes, 7 characters
  };
  for (const Case& c : cases) EXPECT_EQ(novo_cliente::SearchValue(c.id, false), c.value) << c.id;
  EXPECT_EQ(novo_cliente::SearchValue(" 20-12345678-9\t", true), "20-12345678-9");
  EXPECT_EQ(novo_cliente::SearchValue("12345678909", true), "12345678909");
  EXPECT_EQ(novo_cliente::SearchValue("", true), "");
}

class NovoCliente : public OrdersHandlerTest {
 protected:
  void SetUp() override {
    OrdersHandlerTest::SetUp();
    Exec("INSERT INTO cadcliente (CODCLI, nome, cpf, cnpj) VALUES"
         " (1, 'Mercearia', NULL, '11.222.333/0001-81'),"
         " (2, 'Joao', '123.456.789-09', NULL),"
         " (8, 'Comercial Andina', NULL, '20-12345678-9')");
  }
  EventReply Find(const std::string& id) { return Call("NovoCliente", {{"CPF_CNPJ", id}}); }
};

TEST_F(NovoCliente, FindsPersonsAndCompaniesByTheirStoredForm) {
  struct Case {
    const char* id;
    const char* codcli;
  } cases[] = {
      {"12345678909", "2"}, {"123.456.789-09", "2"}, {" 123.456.789-09 ", "2"},
      {"11222333000181", "1"}, {"11.222.333/0001-81", "1"},
      {"20-12345678-9", "<unwritten>"},  // not Spanish mode: searched as 201.234.567-89
      {"98765432100", "<unwritten>"}, {"", "<unwritten>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EventReply r = Find(c.id);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.jsonMode, wire::TJsonMode::jmDataware);
    EXPECT_EQ(r.body, service::kStatusOK);
    EXPECT_EQ(r.Value("CODCLI"), c.codcli);
  }
  // What the reply's PARAMS carry when nobody is found: the declared output without a value.
  EventReply r = Find("98765432100");
  EXPECT_EQ(wire::GetParamsReturn(r.params),
            "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
            "\"CODCLI\":null}");
}

TEST_F(NovoCliente, SpanishModeSearchesTheIdAsSent) {
  Exec("UPDATE paramgerais SET EspanholAPP='S' WHERE CodFilial=1");
  struct Case {
    const char* id;
    const char* codcli;
  } cases[] = {
      {" 20-12345678-9\t", "8"},
      {"123.456.789-09", "2"},
      {"12345678909", "<unwritten>"},
      {"20123456789", "<unwritten>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.id).Value("CODCLI"), c.codcli) << c.id;

  // Only branch 1 decides: without its row, ids are formatted again.
  Exec("DELETE FROM paramgerais WHERE CodFilial=1");
  Exec("UPDATE paramgerais SET EspanholAPP='S'");
  EXPECT_EQ(Find("12345678909").Value("CODCLI"), "2");
}

}  // namespace
}  // namespace tolvanor::orders
