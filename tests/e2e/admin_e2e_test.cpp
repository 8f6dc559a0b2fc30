// The admin port of the real executable: health, and the metrics moving with a device's calls
// (a login, an unknown name, an order upload with a shortage and a re-send) on a scratch
// database; the service port does not serve the admin paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orders/orders_database.h"
#include "service/test_client.h"
#include "support/exposition_reader.h"
#include "support/server_launcher.h"
#include "support/upload_requests.h"

namespace tolvanor::testing {
namespace {

constexpr const char* kAuth = "device:e2e-Secret";

class AdminE2eTest : public OrdersDatabaseTest {
 protected:
  void SetUp() override {
    OrdersDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    port_ = FreePort();
    adminPort_ = FreePort();
    std::vector<std::string> settings = DatabaseSettings(Settings());
    settings.insert(settings.end(), {"TOLVANOR_AUTH_USER=device", "TOLVANOR_AUTH_PASSWORD=e2e-Secret",
                                     "TOLVANOR_ADMIN_PORT=" + std::to_string(adminPort_)});
    server_ = StartHeadlessServer(port_, settings);
  }

  Reply Call(const std::string& raw) {
    TestConnection c(port_);
    c.Send(raw);
    return c.Read();
  }
  Reply Device(const std::string& target) {
    return Get(port_, target, "Authorization: Basic " + wire::EncodeBase64(kAuth) + "\r\n");
  }
  Exposition Scrape() {
    const Reply r = Get(adminPort_, "/metrics");
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r[http::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
    return ReadExposition(r.body());
  }

  std::uint16_t port_ = 0;
  std::uint16_t adminPort_ = 0;
  std::unique_ptr<Process> server_;
};

TEST_F(AdminE2eTest, HealthAndCountersMovingWithADevicesCalls) {
  SetSettings("N", "S");
  Exec("INSERT INTO cadfunc (codfunc, nome, tipovendedor) VALUES (101, 'Ana', 'I')");
  Exec("INSERT INTO cadprod (codprod, qtestoque, pcusto, percomis) VALUES (11, 10, 6, 5), (12, 2, 4, 5)");

  Reply live = Get(adminPort_, "/live");
  EXPECT_EQ(live.result_int(), 200);
  EXPECT_EQ(live.body(), "ok\n");
  EXPECT_EQ(Get(adminPort_, "/ready").result_int(), 200);
  const Exposition before = Scrape();

  EXPECT_EQ(Device("/Configuracao?Email=r%40x.i&Senha=x").result_int(), 200);
  EXPECT_EQ(Device("/NoSuchEvent").result_int(), 404);
  // The admin paths on the service port are names like any other.
  const Reply metricsThere = Device("/metrics");
  EXPECT_EQ(metricsThere.result_int(), 404);
  EXPECT_EQ(metricsThere.body().find("tolvanor_"), std::string::npos);
  EXPECT_EQ(Device("/live").result_int(), 404);
  EXPECT_EQ(Get(port_, "/Configuracao").result_int(), 401);

  Reply r = Call(upload::PedidosRequest(kAuth, {{.PED_COD = "ADM-1", .TOTAL = 90}}));
  ASSERT_EQ(r.result_int(), 200) << r.body();
  r = Call(upload::GetNumPedRequest(kAuth, "ADM-1", 101));
  const std::string numped = upload::NumPedidoOf(r.body());
  ASSERT_FALSE(numped.empty()) << r.body();
  // 5 of product 11 (10 in stock), 5 of product 12 (2 in stock: a shortage); then the same
  // items again, which stores and counts nothing.
  const std::string items = upload::PedidosItensRequest(
      kAuth, {{.PED_COD_CENTRAL = numped, .PRO_COD = 11, .ITM_QUANTIDADE = 5, .ITM_PRECO_UNITARIO = 10},
              {.PED_COD_CENTRAL = numped, .PRO_COD = 12, .ITM_QUANTIDADE = 5, .ITM_PRECO_UNITARIO = 8, .ITM_COD = 2}});
  for (int send = 0; send < 2; ++send) {
    r = Call(items);
    ASSERT_EQ(r.result_int(), 200) << r.body();
  }
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM pedidoitens"), "2");
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM ruptura"), "1");

  const Exposition after = Scrape();
  auto delta = [&](const std::string& key) { return after.Get(key) - before.Get(key); };
  auto requests = [](const char* event, int code) {
    return "tolvanor_requests_total{event=\"" + std::string(event) + "\",code=\"" + std::to_string(code) + "\"}";
  };
  EXPECT_EQ(delta(requests("Configuracao", 200)), 1);
  EXPECT_EQ(delta(requests("Configuracao", 401)), 1);
  EXPECT_EQ(delta(requests("unknown", 404)), 3);  // NoSuchEvent, metrics, live
  EXPECT_EQ(delta(requests("Pedidos", 200)), 1);
  EXPECT_EQ(delta(requests("GetNumPed", 200)), 1);
  EXPECT_EQ(delta(requests("PedidosItens", 200)), 2);
  EXPECT_EQ(delta("tolvanor_request_duration_seconds_count{event=\"PedidosItens\"}"), 2);
  EXPECT_EQ(delta("tolvanor_orders_stored_total"), 1);
  EXPECT_EQ(delta("tolvanor_order_items_stored_total"), 2);
  EXPECT_EQ(delta("tolvanor_stock_shortages_total"), 1);
  EXPECT_EQ(after.Get("tolvanor_requests_in_flight"), 0);
  EXPECT_EQ(after.Get("tolvanor_db_connections{state=\"busy\"}"), 0);  // each request's closed with it
  EXPECT_GT(after.Get("process_resident_memory_bytes"), 0);
}

}  // namespace
}  // namespace tolvanor::testing
