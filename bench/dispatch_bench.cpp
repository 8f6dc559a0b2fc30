// What one request costs between parsing and reply composition when it names a server event:
// building its own TDM_RDW (31 events and their parameter declarations) and dispatching the
// handlerless event Hora. The baseline builds a data module with no components at all.
#include <benchmark/benchmark.h>

#include <memory>

#include "orders/dm_rdw.h"
#include "pooler/pooler_service_methods.h"
#include "service/request_context.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/uri_options.h"

namespace {

using namespace tolvanor;

void BM_BaselineEmptyDataModule(benchmark::State& state) {
  for (auto _ : state) {
    auto dm = std::make_unique<service::TServerMethodDataModule>();
    benchmark::DoNotOptimize(dm.get());
  }
}
BENCHMARK(BM_BaselineEmptyDataModule);

void BM_BuildDM_RDW(benchmark::State& state) {
  const service::TComponentClass cls = orders::DM_RDWClass(db::ConnectionSettings{});
  for (auto _ : state) {
    auto dm = cls.Create();
    benchmark::DoNotOptimize(dm.get());
  }
}
BENCHMARK(BM_BuildDM_RDW);

// The instance, a parameter list with the three headers curl sends, and the dispatch of Hora.
void BM_BuildAndDispatchHora(benchmark::State& state) {
  const service::TComponentClass cls = orders::DM_RDWClass(db::ConnectionSettings{});
  pooler::TPoolerServiceMethods dispatcher;
  service::RequestContext http;
  service::THeaderList headers;
  headers.lines = {{"Host", "localhost:8082"}, {"User-Agent", "curl/7.88.1"}, {"Accept", "*/*"}};
  for (auto _ : state) {
    service::TRequestDataModule dm(cls);
    wire::TDWParams params;
    for (const auto& [name, value] : headers.lines) {
      wire::TJSONParam p(params.Encoding);
      p.SetParamName(name);
      p.SetObjectDirection(wire::TObjectDirection::odIN);
      p.SetAsString(value);
      params.Add(std::move(p));
    }
    wire::TVORADIUriOptions uri;
    uri.EventName = "hora";
    service::TServiceMethodsCall call;
    call.dataModule = dm.get();
    call.request = &http;
    call.headers = &headers;
    call.params = &params;
    call.uri = &uri;
    benchmark::DoNotOptimize(dispatcher.ServiceMethods(call));
  }
}
BENCHMARK(BM_BuildAndDispatchHora);

}  // namespace
