// A device's upload cycle over HTTP against the real executable and a scratch database: two
// order headers (Pedidos), their central numbers (GetNumPed), their items (PedidosItens), and a
// second upload of one order's items; then what the database holds, worked out by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "support/server_launcher.h"
#include "support/upload_requests.h"
#include "orders/orders_database.h"
#include "service/test_client.h"

namespace tolvanor::testing {
namespace {

constexpr const char* kAuth = "device:e2e-Secret";

class OrderUploadE2eTest : public OrdersDatabaseTest {
 protected:
  void SetUp() override {
    OrdersDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    port_ = FreePort();
    std::vector<std::string> settings = DatabaseSettings(Settings());
    settings.insert(settings.end(), {"TOLVANOR_AUTH_USER=device", "TOLVANOR_AUTH_PASSWORD=e2e-Secret"});
    server_ = StartHeadlessServer(port_, settings);
  }

  Reply Call(const std::string& raw) {
    TestConnection c(port_);
    c.Send(raw);
    return c.Read();
  }
  std::string NumPed(const std::string& numpedtab) {
    const Reply r = Call(upload::GetNumPedRequest(kAuth, numpedtab, 101));
    EXPECT_EQ(r.result_int(), 200) << r.body();
    return upload::NumPedidoOf(r.body());
  }
  std::vector<std::string> Row(const std::string& sql) {
    db::ResultSet rs = conn.Query(sql);
    std::vector<std::string> row;
    if (!rs.First()) return row;
    for (std::size_t c = 0; c < rs.Fields().size(); ++c) row.push_back(rs.IsNull(c) ? "NULL" : rs.AsText(c));
    return row;
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
};

TEST_F(OrderUploadE2eTest, HeadersNumbersAndItemsOfTwoOrders) {
  SetSettings("N", "S");
  Exec("INSERT INTO cadfunc (codfunc, nome, tipovendedor) VALUES (101, 'Ana', 'I')");
  Exec(
      "INSERT INTO cadprod (codprod, qtestoque, pcusto, percomis) VALUES (11, 10, 6, 5), (12, 2, 4, 5), (13, 0, 3, 5)");

  const std::string ok = "{\"PARAMS\":[null], \"RESULT\":[{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}]}";
  Reply r = Call(upload::PedidosRequest(kAuth, {{.PED_COD = "E2E-1", .TOTAL = 70}, {.PED_COD = "E2E-2", .TOTAL = 5}}));
  ASSERT_EQ(r.result_int(), 200) << r.body();
  EXPECT_EQ(r.body(), ok);

  const std::string a = NumPed("E2E-1"), b = NumPed("E2E-2");
  EXPECT_EQ(a, Scalar("SELECT numped FROM pedido WHERE numpedtab = 'E2E-1'"));
  EXPECT_EQ(b, Scalar("SELECT numped FROM pedido WHERE numpedtab = 'E2E-2'"));
  ASSERT_NE(a, b);
  EXPECT_EQ(Row("SELECT tipopedido, vltotal, codfunc, codcli FROM pedido WHERE numped = " + a),
            (std::vector<std::string>{"E", "70.00", "101", "2"}));

  // A: 5 of product 11 (stock 10: enough), 5 of 12 (stock 2: cut to 2, 3 short);
  // B: 1 of 13 (none left: the item is deleted, and with it the order).
  r = Call(upload::PedidosItensRequest(
      kAuth, {{.PED_COD_CENTRAL = a, .PRO_COD = 11, .ITM_QUANTIDADE = 5, .ITM_PRECO_UNITARIO = 10},
              {.PED_COD_CENTRAL = a, .PRO_COD = 12, .ITM_QUANTIDADE = 5, .ITM_PRECO_UNITARIO = 8, .ITM_COD = 2},
              {.PED_COD_CENTRAL = b, .PRO_COD = 13, .ITM_QUANTIDADE = 1, .ITM_PRECO_UNITARIO = 5}}));
  ASSERT_EQ(r.result_int(), 200) << r.body();
  EXPECT_EQ(r.body(), ok);
  // The same order again, one more unit of 11: only that unit leaves the stock.
  r = Call(upload::PedidosItensRequest(
      kAuth, {{.PED_COD_CENTRAL = a, .PRO_COD = 11, .ITM_QUANTIDADE = 1, .ITM_PRECO_UNITARIO = 10, .ITM_COD = 3}}));
  ASSERT_EQ(r.result_int(), 200) << r.body();

  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(qtestoque ORDER BY codprod) FROM cadprod"), "4.00,0.00,0.00");
  // Profit per line at unit cost price + 5 % commission: (10 - 6.5) x 5, and for the cut item,
  // re-priced by the second upload at its stored quantity, (8 - 4.4) x 2.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(codprod, ':', qt, ':', vlliq, ':', vllucro) ORDER BY coditem) "
                   "FROM pedidoitens WHERE numped = " +
                   a),
            "11:5.00:50.00:17.50,12:2.00:16.00:7.20,11:1.00:10.00:3.50");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(CodProd, ':', Qt, ':', VLUNIT) ORDER BY CodRuptura) FROM ruptura"),
            "12:3.00:8.00,13:1.00:5.00");
  // A: items 50 + 16 + 10 = 76; commission 0.50 + 0.40 + 0.50 = 1.40, 1.4 x 100 / 76 = 1.8421;
  // cost at purchase price 6 x 5 + 4 x 2 + 6 x 1 = 44, (76 - 44) x 100 / 76 = 42.1053.
  EXPECT_EQ(Row("SELECT vltotal, vlliquido, vlcusto, vlcomissao, PercComiss, perlucroreal, vlpcustovendareal "
                "FROM pedido WHERE numped = " +
                a),
            (std::vector<std::string>{"76.00", "76.00", "8.00", "1.40", "1.8421", "42.1053", "44.00"}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedido WHERE numped = " + b), "0");
}

// One upload names three orders, the third worth nothing (its only item is free), in each form a
// device may send it: the two ordinary orders are stored, the third goes with its item and
// gives back its stock, and the device gets the ordinary answer. Sent again (no answer came),
// the items of the two are re-sends and those of the third name an order that is gone: nothing
// more is stored. The server's log names the order deleted and the items not stored.
TEST_F(OrderUploadE2eTest, AnOrderWorthNothingIsDeletedAndTheOthersOfTheUploadAreStored) {
  SetSettings("N", "S");
  Exec("INSERT INTO cadfunc (codfunc, nome, tipovendedor) VALUES (101, 'Ana', 'I')");
  const std::string ok = "{\"PARAMS\":[null], \"RESULT\":[{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}]}";
  const std::pair<const char*, upload::ItemsForm> forms[] = {{"string record", upload::ItemsForm::stringRecord},
                                                             {"stream record", upload::ItemsForm::streamRecord},
                                                             {"binary parameters", upload::ItemsForm::binaryParams}};
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    for (const char* table : {"cadprod", "pedido", "pedidoitens", "ruptura"}) Exec(std::string("DELETE FROM ") + table);
    Exec("INSERT INTO cadprod (codprod, qtestoque, pcusto, percomis) VALUES (11, 10, 6, 5), (12, 5, 4, 5)");
    const std::string tag = std::string("W") + name[0];
    Reply r = Call(upload::PedidosRequest(
        kAuth, {{.PED_COD = tag + "-1", .TOTAL = 28}, {.PED_COD = tag + "-2", .TOTAL = 30}, {.PED_COD = tag + "-3"}}));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    const std::string a = NumPed(tag + "-1"), b = NumPed(tag + "-2"), w = NumPed(tag + "-3");
    const std::vector<upload::Item> items = {
        {.PED_COD_CENTRAL = a, .PRO_COD = 11, .ITM_QUANTIDADE = 2, .ITM_PRECO_UNITARIO = 10},
        {.PED_COD_CENTRAL = a, .PRO_COD = 12, .ITM_QUANTIDADE = 1, .ITM_PRECO_UNITARIO = 8, .ITM_COD = 2},
        {.PED_COD_CENTRAL = b, .PRO_COD = 11, .ITM_QUANTIDADE = 3, .ITM_PRECO_UNITARIO = 10},
        {.PED_COD_CENTRAL = w, .PRO_COD = 12, .ITM_QUANTIDADE = 1, .ITM_PRECO_UNITARIO = 0}};
    for (int send = 1; send <= 2; ++send) {
      SCOPED_TRACE(send);
      r = Call(upload::PedidosItensRequest(kAuth, items, form));
      ASSERT_EQ(r.result_int(), 200) << r.body();
      EXPECT_EQ(r.body(), ok);
      EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(codprod, ':', qtestoque ORDER BY codprod) FROM cadprod"),
                "11:5.00,12:4.00");  // 10 - 2 - 3; 5 - 1, the free one's 1 given back
      EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(numped, ':', codprod, ':', qt ORDER BY coditem) FROM pedidoitens"),
                a + ":11:2.00," + a + ":12:1.00," + b + ":11:3.00");
      EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(numped, ':', vltotal ORDER BY numped) FROM pedido"),
                a + ":28.00," + b + ":30.00");
      const std::string logged =
          send == 1 ? "order " + w + " (representative 101) deleted: its items total 0 or less"
                    : "1 item(s) of order " + w + " (representative 101) not stored: the order does not exist";
      EXPECT_TRUE(server_->WaitForLine(logged, std::chrono::seconds(10))) << server_->Errors();
    }
  }
}

TEST_F(OrderUploadE2eTest, AnUploadThatFailsIsAnsweredWithItsReasonAndStoresNothing) {
  SetSettings("N", "S");
  Exec("INSERT INTO cadprod (codprod, qtestoque, pcusto, percomis) VALUES (11, 10, 6, 5)");
  const Reply r = Call(upload::PedidosItensRequest(
      kAuth, {{.PED_COD_CENTRAL = "1", .PRO_COD = 11, .ITM_QUANTIDADE = 1, .ITM_PRECO_UNITARIO = 10},
              {.PED_COD_CENTRAL = "1) or (1=1", .PRO_COD = 11, .ITM_QUANTIDADE = 1, .ITM_PRECO_UNITARIO = 10}}));
  EXPECT_EQ(r.result_int(), 500);
  EXPECT_NE(r.body().find("PED_COD_CENTRAL of item row 2 is not an integer"), std::string::npos) << r.body();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedidoitens"), "0");
  EXPECT_EQ(Scalar("SELECT qtestoque FROM cadprod"), "10.00");
}

}  // namespace
}  // namespace tolvanor::testing
