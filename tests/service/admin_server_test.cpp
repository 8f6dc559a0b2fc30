// The admin port: what it answers, and that it answers while every worker of the service port
// is busy, without counting itself into the service's metrics.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "metrics/exposition.h"
#include "metrics/metrics.h"
#include "service/admin_server.h"
#include "service/http_server.h"
#include "service/service_host.h"
#include "service/status_page.h"
#include "service/test_client.h"
#include "support/exposition_reader.h"

namespace tolvanor::service {
namespace {

TEST(AdminServer, AnswersOnlyItsThreePathsToGetAndHead) {
  struct Case {
    const char* method;
    const char* url;
    const char* readiness;  // what the check says
    int status;
    const char* body;  // nullptr: not compared
  } cases[] = {
      {"GET", "/live", "", 200, "ok\n"},
      {"HEAD", "/live", "", 200, "ok\n"},
      {"GET", "/live?probe=1", "", 200, "ok\n"},
      {"GET", "/ready", "", 200, "ok\n"},
      {"GET", "/ready", "the database\r\ndoes not answer", 503, "the database  does not answer\n"},
      {"GET", "/metrics", "", 200, nullptr},
      {"POST", "/metrics", "", 405, nullptr},
      {"DELETE", "/ready", "", 405, nullptr},
      {"GET", "/", "", 404, nullptr},
      {"GET", "/Live", "", 404, nullptr},
      {"GET", "/metrics/", "", 404, nullptr},
      {"GET", "/Configuracao", "", 404, nullptr},
      {"POST", "/nothing", "", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    RequestContext ctx;
    ctx.method = c.method;
    ctx.url = c.url;
    ctx.outHeaders = TVORADIHTTPServer::kStandardHeaders;
    int checks = 0;
    const int status = AnswerAdminRequest(ctx, [&] {
      ++checks;
      return std::string(c.readiness);
    });
    EXPECT_EQ(status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(ctx.outBody, c.body);
    }
    EXPECT_EQ(checks, std::string_view(c.url) == "/ready" && status != 405 ? 1 : 0);
    EXPECT_EQ(ctx.outHeaders.find("Allow: GET, HEAD") != std::string::npos, status == 405);
    if (std::string_view(c.url) == "/metrics" && status == 200) {
      EXPECT_EQ(ctx.outContentType, "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_NO_THROW(testing::ReadExposition(ctx.outBody));
    } else {
      EXPECT_EQ(ctx.outContentType, "text/plain; charset=utf-8");
    }
  }
}

TEST(AdminServer, AnswersWhileEveryServiceWorkerIsBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TVORADIServiceSynPooler service;
  service.ServicePort = testing::FreePort();
  service.ServerThreadPoolCount = 1;
  service.SetRequestIntake([released](const TVORADIServiceSynPooler&, RequestContext& context) {
    released.wait();
    context.outBody = "done";
    return 200;
  });
  service.SetActive(true);
  const auto devicePort = static_cast<std::uint16_t>(service.ServicePort);
  TAdminServer admin({.address = "127.0.0.1", .port = 0},
                     [&service] { return service.Active() ? std::string() : std::string("the service is not active"); });
  auto scrape = [&] {
    const testing::Reply reply = testing::Get(admin.Port(), "/metrics");
    EXPECT_EQ(reply.result_int(), 200);
    return testing::ReadExposition(reply.body());
  };
  const std::string unknownOk = "tolvanor_requests_total{event=\"unknown\",code=\"200\"}";
  const double before = scrape().Get(unknownOk);

  // The one worker is held by the first request; the second waits for it.
  testing::TestConnection first(devicePort), second(devicePort);
  first.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  second.Send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (metrics::RequestsInFlight().Value() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const testing::Reply live = testing::Get(admin.Port(), "/live");
  EXPECT_EQ(live.result_int(), 200);
  EXPECT_EQ(live.body(), "ok\n");
  EXPECT_EQ(testing::Get(admin.Port(), "/ready").result_int(), 200);
  const testing::Exposition busy = scrape();
  EXPECT_EQ(busy.Get("tolvanor_requests_in_flight"), 1);
  // The second connection may still wait to be accepted by the held worker; the admin port's
  // own connections are not counted.
  EXPECT_GE(busy.Get("tolvanor_connections_open"), 1);
  EXPECT_LE(busy.Get("tolvanor_connections_open"), 2);

  release.set_value();
  EXPECT_EQ(first.Read().body(), "done");
  EXPECT_EQ(second.Read().body(), "done");
  const testing::Exposition after = scrape();
  EXPECT_EQ(after.Get(unknownOk) - before, 2);  // the device requests only, not the admin port's
  EXPECT_EQ(after.Get("tolvanor_requests_in_flight"), 0);

  service.SetActive(false);
  const testing::Reply ready = testing::Get(admin.Port(), "/ready");
  EXPECT_EQ(ready.result_int(), 503);
  EXPECT_EQ(ready.body(), "the service is not active\n");
}

// The status page at / and /status (HEAD as GET), sent so that it can load nothing; without
// a page those paths are not there.
TEST(AdminServer, ServesTheStatusPageAtTheRootAndStatus) {
  for (const char* url : {"/", "/status", "/status?x=1"}) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + url);
      RequestContext ctx;
      ctx.method = method;
      ctx.url = url;
      EXPECT_EQ(AnswerAdminRequest(ctx, {}, {}, [] { return std::string("<html>page</html>"); }), 200);
      EXPECT_EQ(ctx.outBody, "<html>page</html>");
      EXPECT_EQ(ctx.outContentType, "text/html; charset=utf-8");
      EXPECT_NE(ctx.outHeaders.find("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'"),
                std::string::npos);
    }
  }
  RequestContext post;
  post.method = "POST";
  post.url = "/status";
  EXPECT_EQ(AnswerAdminRequest(post, {}, {}, [] { return std::string("page"); }), 405);
  RequestContext other;
  other.method = "GET";
  other.url = "/status/x";
  EXPECT_EQ(AnswerAdminRequest(other, {}, {}, [] { return std::string("page"); }), 404);
}

// Every chart draws the points it has, texts from outside are escaped, and the page names no
// other place to load anything from.
TEST(AdminServer, TheStatusPageDrawsEveryChartFromItsPoints) {
  const std::vector<std::string_view> names{"Configuracao", "Pedidos", "PedidosItens"};
  metrics::DeclareEvents(names);
  const std::int64_t now = 1'700'000'000'000;
  std::vector<metrics::HistoryPoint> points(3);
  for (std::size_t i = 0; i < points.size(); ++i) {
    auto& p = points[i];
    p.unixMillis = now - static_cast<std::int64_t>(points.size() - 1 - i) * 10'000;
    p.seconds = 10;
    p.requests[metrics::FindEvent("Pedidos")] = 20;
    p.clientErrors = 5;
    p.failedCredentials = 2;
    p.orders = 3;
    p.stockShortages = 1;
    p.latency[0] = {0.01f, 0.02f, 0.03f};
    p.latency[1] = {0.004f, 0.008f, 0.1f};
    p.dbBusy = 1;
    p.connectionsOpen = 7;
  }
  TStatusFigures figures{.nowUnixMillis = now, .uptimeSeconds = 3725, .version = "9.8.7",
                         .readiness = "the database <does> not answer", .databaseVersion = "10.11.6-MariaDB",
                         .tls = true, .refreshSeconds = 10,
                         .settings = {{"auth_user", "<script>alert(1)</script>"}}};
  const std::string page = RenderStatusPage(points, figures);
  for (const std::string& chart : kStatusCharts) {
    SCOPED_TRACE(chart);
    const std::size_t at = page.find("data-chart=\"" + chart + "\"");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = page.find("</svg>", at);
    const std::size_t drawn = page.find("data-drawn=\"", at) + 12;
    EXPECT_NE(page.substr(drawn, page.find('"', drawn) - drawn), "0");
    EXPECT_LT(page.find("<path data-series=", at), end);
  }
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("the database &lt;does&gt; not answer"), std::string::npos);
  EXPECT_NE(page.find("1 h 2 min 5 s"), std::string::npos);
  EXPECT_NE(page.find("10.11.6-MariaDB"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"10\">"), std::string::npos);
  EXPECT_EQ(page.find("http"), page.find("http-equiv"));  // no address of anywhere
  // Pedidos at 2 requests a second is the requests chart's one series; the latencies in ms,
  // three series of three points each.
  EXPECT_NE(page.find("data-series=\"Pedidos\""), std::string::npos);
  EXPECT_NE(page.find("data-chart=\"latency-PedidosItens\" data-drawn=\"9\" data-max=\"100\""),
            std::string::npos);
}

TEST(AdminServer, AnAddressThatIsNotOneFailsTheStart) {
  EXPECT_THROW(TAdminServer({.address = "admin.example", .port = 0}, {}), std::runtime_error);
}

}  // namespace
}  // namespace tolvanor::service
