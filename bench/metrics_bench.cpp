// What counting adds to a request on the service port, beside the cheapest whole request the
// intake handles (the authenticated home page, no network): finding the name, the in-flight
// gauge, two clock reads, the status counter and the duration histogram. With two threads the
// counters are shared, as between the service's workers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "metrics/metrics.h"
#include "service/intake.h"
#include "service/server_method_data_module.h"
#include "service/service_host.h"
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

}  // namespace
