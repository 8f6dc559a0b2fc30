// CPU cost of the request intake per request, without the network: the authenticated home
// page through aCommandGet beside the bare home-page handler (which only builds and frees the
// data module), and a request with query and multipart parameters.
#include <benchmark/benchmark.h>

#include "service/home_page.h"
#include "service/intake.h"
#include "service/server_method_data_module.h"
#include "service/service_host.h"
#include "wire/value_encoding.h"

namespace {

using namespace tolvanor;

void Configure(service::TVORADIServiceSynPooler& s) {
  s.SetServerMethod(service::TComponentClass::Of<service::TServerMethodDataModule>(
      [] { return std::make_unique<service::TServerMethodDataModule>(); }));
}

service::RequestContext HomeRequest() {
  service::RequestContext c;
  c.url.push_back('/');  // (assigning a one-letter literal trips a false -Wrestrict of g++ 12)
  c.method = "GET";
  c.headers = "Host: 127.0.0.1:8082\r\nAuthorization: Basic ";
  c.headers += wire::EncodeStrings("tolvanor:qolvy");
  c.remoteIP = "127.0.0.1";
  return c;
}

void BM_HomePageHandler(benchmark::State& state) {  // baseline
  service::TVORADIServiceSynPooler s;
  Configure(s);
  const service::RequestContext request = HomeRequest();
  for (auto _ : state) {
    service::RequestContext c = request;
    if (const auto& cls = s.ServerMethodClass()) {
      service::TRequestDataModule module(*cls);
      module.Free();
    }
    c.outBody = service::HomePageText(s);
    benchmark::DoNotOptimize(c.outBody);
  }
}
BENCHMARK(BM_HomePageHandler);

void BM_IntakeHomePage(benchmark::State& state) {
  service::TVORADIServiceSynPooler s;
  Configure(s);
  const service::RequestContext request = HomeRequest();
  for (auto _ : state) {
    service::RequestContext c = request;
    if (service::aCommandGet(s, c) != 200) state.SkipWithError("not 200");
  }
}
BENCHMARK(BM_IntakeHomePage);

void BM_IntakeMultipartEvent(benchmark::State& state) {
  service::TVORADIServiceSynPooler s;
  Configure(s);
  service::RequestContext request = HomeRequest();
  request.method = "POST";
  request.url = "/RDWSEV/Pedidos?imei=123456&email=a%40b.c";
  const std::string boundary = "------------------------d74496d66958873e";
  request.headers += "\r\nUser-Agent: okhttp/4.9\r\nContent-Type: multipart/form-data; boundary=" + boundary;
  for (const char* field : {"codfunc", "numped", "dwencodestrings"}) {
    request.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\nMTIz\r\n";
  }
  request.body += "--" + boundary + "--\r\n";
  for (auto _ : state) {
    service::RequestContext c = request;
    benchmark::DoNotOptimize(service::aCommandGet(s, c));  // 404: no dispatcher installed
  }
}
BENCHMARK(BM_IntakeMultipartEvent);

}  // namespace
