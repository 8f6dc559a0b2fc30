// What counting adds to a request on the service port, beside the cheapest whole request the
// intake handles (the authenticated home page, no network): finding the name, the in-flight
// gauge, two clock reads, the status counter and the duration histogram. With two threads the
// counters are shared, as between the service's workers. And what the admin port's status
// page costs off the device path: one point of the history (every 10 s), and the page drawn
// from a full hour of points.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "metrics/history.h"
#include "metrics/metrics.h"
#include "service/intake.h"
#include "service/server_method_data_module.h"
#include "service/service_host.h"
#include "service/status_page.h"
#include "wire/value_encoding.h"

namespace {

using namespace tolvanor;

void DeclareNames() {
  const std::vector<std::string_view> names{"GetPoolerList", "ExecuteCommandJSON", "ApplyUpdates", "GETEVENTS",
                                            "Configuracao",  "GetNumPed",          "Pedidos",      "PedidosItens",
                                            "NovoCliente",   "Hora",               "getClientes",  "getProdutos"};
  metrics::DeclareEvents(names);
}

void BM_IntakeHomePage(benchmark::State& state) {  // baseline: one whole request
  service::TVORADIServiceSynPooler s;
  s.SetServerMethod(service::TComponentClass::Of<service::TServerMethodDataModule>(
      [] { return std::make_unique<service::TServerMethodDataModule>(); }));
  service::RequestContext request;
  request.url.push_back('/');
  request.method = "GET";
  request.headers = "Host: 127.0.0.1:8082\r\nAuthorization: Basic " + wire::EncodeStrings("tolvanor:qolvy");
  request.remoteIP = "127.0.0.1";
  for (auto _ : state) {
    service::RequestContext c = request;
    if (service::aCommandGet(s, c) != 200) state.SkipWithError("not 200");
  }
}
BENCHMARK(BM_IntakeHomePage)->ThreadRange(1, 2);

void BM_CountOneRequest(benchmark::State& state) {
  DeclareNames();
  const std::string_view name = "pedidositens";
  for (auto _ : state) {
    const metrics::EventId event = metrics::FindEvent(name);
    metrics::RequestsInFlight().Add(1);
    const auto started = std::chrono::steady_clock::now();
    metrics::RequestsInFlight().Add(-1);
    metrics::CountRequest(event, 200);
    metrics::ObserveDuration(event, std::chrono::steady_clock::now() - started);
  }
}
BENCHMARK(BM_CountOneRequest)->ThreadRange(1, 2);

void BM_HistoryPoint(benchmark::State& state) {
  DeclareNames();
  metrics::History history;
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    now += std::chrono::seconds(10);
    history.Record(now);
  }
}
BENCHMARK(BM_HistoryPoint);

// Nine charts over 361 points, twelve events with requests in every step.
void BM_StatusPageFullHour(benchmark::State& state) {
  DeclareNames();
  std::vector<metrics::HistoryPoint> points(361);
  const std::int64_t now = 1'700'000'000'000;
  for (std::size_t i = 0; i < points.size(); ++i) {
    auto& p = points[i];
    p.unixMillis = now - static_cast<std::int64_t>(points.size() - 1 - i) * 10'000;
    p.seconds = 10;
    for (std::size_t e = 0; e <= 12; ++e) p.requests[e] = static_cast<std::uint32_t>(100 + (i * 7 + e) % 50);
    p.clientErrors = static_cast<std::uint32_t>(i % 5);
    p.failedCredentials = static_cast<std::uint32_t>(i % 4);
    p.orders = static_cast<std::uint32_t>(i % 9);
    p.orderItems = static_cast<std::uint32_t>(i % 20);
    p.latency[0] = {0.01f, 0.02f, 0.05f};
    p.latency[1] = {0.02f, 0.04f, 0.09f};
    p.dbBusy = static_cast<std::int32_t>(i % 4);
    p.dbIdle = 8;
    p.connectionsOpen = static_cast<std::int32_t>(100 + i % 30);
  }
  service::TStatusFigures figures;
  figures.nowUnixMillis = now;
  figures.version = "0.1.0";
  std::size_t bytes = 0;
  for (auto _ : state) bytes = service::RenderStatusPage(points, figures).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusPageFullHour)->Unit(benchmark::kMicrosecond);

}  // namespace
