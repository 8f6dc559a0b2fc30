// The admin port of the real executable: health, and the metrics moving with a device's calls
// (a login, an unknown name, an order upload with a shortage and a re-send) on a scratch
// database; the service port does not serve the admin paths. After such traffic: the status
// page in a real browser (headless Chromium), and every query of the Grafana dashboard through
// a real Prometheus scraping the admin port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orders/orders_database.h"
#include "service/status_page.h"
#include "service/test_client.h"
#include "support/process.h"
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

  // A device's day in small: a login, a refused one, an unknown name, an order with two
  // items of which one finds too little stock. `round` makes the order number its own.
  void Traffic(int round) {
    EXPECT_EQ(Device("/Configuracao?Email=r%40x.i&Senha=x").result_int(), 200);
    EXPECT_EQ(Get(port_, "/Configuracao").result_int(), 401);
    EXPECT_EQ(Device("/NoSuchEvent").result_int(), 404);
    const std::string order = "WEB-" + std::to_string(round);
    Reply r = Call(upload::PedidosRequest(kAuth, {{.PED_COD = order, .TOTAL = 90}}));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    r = Call(upload::GetNumPedRequest(kAuth, order, 101));
    const std::string numped = upload::NumPedidoOf(r.body());
    ASSERT_FALSE(numped.empty()) << r.body();
    r = Call(upload::PedidosItensRequest(
        kAuth, {{.PED_COD_CENTRAL = numped, .PRO_COD = 11, .ITM_QUANTIDADE = 5, .ITM_PRECO_UNITARIO = 10},
                {.PED_COD_CENTRAL = numped, .PRO_COD = 12, .ITM_QUANTIDADE = 5, .ITM_PRECO_UNITARIO = 8, .ITM_COD = 2}}));
    ASSERT_EQ(r.result_int(), 200) << r.body();
  }
  void PrepareTraffic() {
    SetSettings("N", "S");
    Exec("INSERT INTO cadfunc (codfunc, nome, tipovendedor) VALUES (101, 'Ana', 'I')");
    Exec("INSERT INTO cadprod (codprod, qtestoque, pcusto, percomis) VALUES (11, 1000, 6, 5), (12, 0, 4, 5)");
  }

  std::uint16_t port_ = 0;
  std::uint16_t adminPort_ = 0;
  std::unique_ptr<Process> server_;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of the test's own under the temporary directory, removed at the end.
struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const std::string& stem)
      : path(std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
};

// The address of every request a Chromium net log (JSON, one event a line) shows the page at
// 127.0.0.1 making: the page itself and what it loaded. Chromium's own requests (its update and
// account services) belong to no page and are left out.
std::vector<std::string> PageRequests(const std::string& log) {
  std::vector<std::string> urls;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"network_isolation_key\":\"http://127.0.0.1 ") == std::string::npos) continue;
    const std::string key = "\"url\":\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const std::size_t from = at + key.size();
    urls.push_back(line.substr(from, line.find('"', from) - from));
  }
  return urls;
}

// The value of an attribute of the element that starts at `at`.
std::string Attribute(const std::string& html, std::size_t at, const std::string& name) {
  const std::size_t end = html.find('>', at);
  const std::size_t found = html.find(" " + name + "=\"", at);
  if (found == std::string::npos || found > end) return {};
  const std::size_t value = found + name.size() + 3;
  return html.substr(value, html.find('"', value) - value);
}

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

// Headless Chromium loads the status page after some traffic: every chart drew points with a
// value above zero, and every request the page made went to the admin port. (Chromium resolves
// no name here, so its own background requests cannot leave the machine either.)
TEST_F(AdminE2eTest, TheStatusPageInABrowser) {
  PrepareTraffic();
  Traffic(1);
  // A device connection open while the page is taken.
  TestConnection open(port_);
  open.Send("GET /NoSuchEvent HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + wire::EncodeBase64(kAuth) + "\r\n\r\n");
  EXPECT_EQ(open.Read().result_int(), 404);

  ScratchDir dir("tolvanor-chromium");
  const std::string page = "http://127.0.0.1:" + std::to_string(adminPort_) + "/status";
  const std::string command =
      "exec chromium --headless --no-sandbox --disable-gpu --no-first-run --no-default-browser-check "
      "--disable-background-networking --disable-component-update --disable-sync --disable-default-apps "
      "--disable-extensions --disable-breakpad --host-resolver-rules='MAP * ~NOTFOUND , EXCLUDE 127.0.0.1' "
      "--user-data-dir='" + (dir.path / "profile").string() +
      "' --log-net-log='" + (dir.path / "net.json").string() + "' --dump-dom '" + page + "' > '" +
      (dir.path / "dom.html").string() + "'";
  Process chromium("/bin/sh", {"-c", command}, {"PATH=/usr/bin:/bin", "HOME=" + dir.path.string()});
  ASSERT_EQ(chromium.Wait(std::chrono::seconds(90)), 0) << chromium.Errors();

  const std::string dom = ReadFile(dir.path / "dom.html");
  ASSERT_NE(dom.find("<h1>Tolvanor "), std::string::npos) << dom.substr(0, 500);
  std::size_t charts = 0;
  for (std::size_t at = dom.find("<svg"); at != std::string::npos; at = dom.find("<svg", at + 1)) {
    const std::string name = Attribute(dom, at, "data-chart");
    SCOPED_TRACE(name);
    ++charts;
    EXPECT_NE(Attribute(dom, at, "data-drawn"), "0");
    EXPECT_NE(Attribute(dom, at, "data-max"), "0");
    EXPECT_LT(dom.find("<path data-series=", at), dom.find("</svg>", at));
  }
  EXPECT_EQ(charts, service::kStatusCharts.size());

  const std::vector<std::string> urls = PageRequests(ReadFile(dir.path / "net.json"));
  EXPECT_FALSE(urls.empty());  // the page itself at least
  for (const std::string& url : urls) {
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(adminPort_) + "/")) << url;
  }
}

// A Prometheus on loopback scrapes the admin port every second; after two rounds of traffic
// (scraped before, between and after) every expression of the Grafana dashboard answers with data through its HTTP API, and
// promtool finds nothing wrong with /metrics.
TEST_F(AdminE2eTest, EveryDashboardQueryAnswersThroughPrometheus) {
  ScratchDir dir("tolvanor-prometheus");
  const Reply metrics = Get(adminPort_, "/metrics");
  std::ofstream(dir.path / "metrics.txt", std::ios::binary) << metrics.body();
  Process promtool("/bin/sh", {"-c", "exec promtool check metrics < '" + (dir.path / "metrics.txt").string() + "' 1>&2"},
                   {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(promtool.Wait(), 0) << promtool.Errors();

  const std::uint16_t prometheusPort = FreePort();
  std::ofstream(dir.path / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n  - job_name: tolvanor\n"
         "    static_configs:\n      - targets: ['127.0.0.1:" << adminPort_ << "']\n";
  Process prometheus("/usr/bin/prometheus",
                     {"--config.file=" + (dir.path / "prometheus.yml").string(),
                      "--storage.tsdb.path=" + (dir.path / "data").string(),
                      "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                     {"PATH=/usr/bin:/bin", "HOME=" + dir.path.string()});
  ASSERT_TRUE(prometheus.WaitForLine("Server is ready to receive web requests", std::chrono::seconds(30)))
      << prometheus.Errors();

  auto encode = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  };
  // Data: a success with at least one sample whose value is a number (not NaN).
  auto answers = [&](const std::string& expr, std::string& body) {
    const Reply r = Get(prometheusPort, "/api/v1/query?query=" + encode(expr));
    body = r.body();
    if (r.result_int() != 200 || body.find("\"status\":\"success\"") == std::string::npos) return false;
    for (std::size_t at = body.find("\"value\":["); at != std::string::npos; at = body.find("\"value\":[", at + 1)) {
      const std::size_t value = body.find(",\"", at) + 2;
      if (body.compare(value, 3, "NaN") != 0) return true;
    }
    return false;
  };
  // Until `expr` has data, within 30 s.
  auto await = [&](const std::string& expr) {
    std::string body;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answers(expr, body) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return answers(expr, body);
  };
  // Two rounds of traffic with a scrape before, between and after them, so that every rate
  // has an increase to show.
  ASSERT_TRUE(await("up{job=\"tolvanor\"} == 1"));
  PrepareTraffic();
  Traffic(1);
  ASSERT_TRUE(await("tolvanor_orders_stored_total > 0"));
  Traffic(2);
  ASSERT_TRUE(await("tolvanor_orders_stored_total > 1"));

  // The dashboard's expressions, read from its JSON ("expr": "...", with \" and \\ escapes).
  const std::string dashboard = ReadFile(std::filesystem::path(TOLVANOR_SOURCE_DIR) / "packaging/grafana/tolvanor-dashboard.json");
  std::vector<std::string> expressions;
  const std::string key = "\"expr\": \"";
  for (std::size_t at = dashboard.find(key); at != std::string::npos; at = dashboard.find(key, at)) {
    std::string expr;
    for (at += key.size(); at < dashboard.size() && dashboard[at] != '"'; ++at) {
      if (dashboard[at] == '\\') ++at;
      expr += dashboard[at];
    }
    expressions.push_back(expr);
  }
  ASSERT_GE(expressions.size(), 15u);

  for (const std::string& expr : expressions) {
    std::string body;
    EXPECT_TRUE(answers(expr, body)) << expr << "\n" << body.substr(0, 2000);
  }
}

}  // namespace
}  // namespace tolvanor::testing
