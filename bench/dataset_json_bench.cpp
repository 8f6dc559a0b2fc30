// Rendering a result set of 100,000 rows and 10 columns as dataware JSON with encoded strings,
// the pooler's usual reply, beside two baselines measured in the same run: copying the same
// number of output bytes (memcpy), and a plain snprintf dump of the same cells without the
// wire format's encoding rules.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wire/dataset.h"
#include "wire/dataset_json.h"

namespace {

using tolvanor::wire::Cell;
using tolvanor::wire::MemDataset;
using enum tolvanor::wire::TObjectValue;

// Every benchmark reports items as iterations times this count, so each iteration counts as one
// pass over all rows.
constexpr int kRows = 100'000;

// Built once by the function-local static on first call; each benchmark then takes its own copy
// before its timed loop, so all three read identical rows.
const MemDataset& Orders() {
  static const MemDataset ds = [] {
    MemDataset d({{.name = "NUMPED", .type = ovAutoInc, .inKey = true, .autoIncrement = true},
                  {.name = "CODCLI", .type = ovLargeint},
                  {.name = "NOME", .type = ovString, .size = 60},
                  {.name = "CIDADE", .type = ovString, .size = 40},
                  {.name = "UF", .type = ovFixedChar, .size = 2},
                  {.name = "TOTAL", .type = ovBCD, .size = 2, .precision = 15},
                  {.name = "QTD", .type = ovFloat},
                  {.name = "DATA", .type = ovDateTime},
                  {.name = "ATIVO", .type = ovBoolean},
                  {.name = "OBS", .type = ovMemo}});
    // Names and cities mix plain ASCII with escaped non-ASCII bytes, so the string cells are not
    // all plain text.
    const char* names[] = {"ANA MARIA DA SILVA", "JOS\xC3\x89 CARLOS PEREIRA", "MERCADO S\xC3\x83O JO\xC3\x83O LTDA",
                           "PADARIA BOM P\xC3\x83O"};
    const char* cities[] = {"S\xC3\x83O PAULO", "CAMPINAS", "BELO HORIZONTE", "CURITIBA"};
    for (int i = 0; i < kRows; ++i) {
      // Values cycle with i. Name and city follow i % 4, so row 5 takes names[1]. TOTAL is 1234.56
      // + (i % 1000) * 0.01, so row 1234 gives 1236.90. OBS is null whenever i % 5 == 0 (rows 0,
      // 5, 10, …).
      d.AppendRow({std::int64_t{100000 + i}, std::int64_t{4711 + i % 977}, std::string(names[i % 4]),
                   std::string(cities[i % 4]), std::string("SP"), 1234.56 + i % 1000 * 0.01, (i % 37) * 0.5,
                   45356.25 + i * 0.001, std::int64_t{i % 2},
                   i % 5 == 0 ? Cell{std::monostate{}} : Cell{std::string("entregar pela manh\xC3\xA3, port\xC3\xA3o 2")}});
    }
    return d;
  }();
  return ds;
}

// Times the whole rendering with EncodedValue set, building a fresh string on every iteration.
void BM_DatasetJsonDataware(benchmark::State& state) {
  MemDataset ds = Orders();
  tolvanor::wire::DatasetJsonOptions options;
  options.TableName = "pedidos";
  options.EncodedValue = true;
  // Keeps the size of the last rendering; it feeds both the byte throughput and the output_bytes
  // counter.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = tolvanor::wire::DatasetToJSON(ds, options);
    bytes = json.size();
    // Passing the data pointer keeps the compiler from discarding the rendered string.
    benchmark::DoNotOptimize(json.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DatasetJsonDataware)->Unit(benchmark::kMillisecond);

// Baseline: copying as many bytes as the rendering writes.
void BM_BaselineMemcpySameSize(benchmark::State& state) {
  MemDataset ds = Orders();
  tolvanor::wire::DatasetJsonOptions options;
  options.TableName = "pedidos";
  options.EncodedValue = true;
  // Rendered once, outside the timed loop, only to get as many bytes as the rendering writes.
  const std::string source = tolvanor::wire::DatasetToJSON(ds, options);
  for (auto _ : state) {
    // The zero-filled allocation stays inside the loop, so each iteration pays for one allocation
    // as the rendering does.
    std::string copy(source.size(), '\0');
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_BaselineMemcpySameSize)->Unit(benchmark::kMillisecond);

// Baseline: the same cells read through the same dataset interface and dumped with snprintf
// (numbers with %lld / %.15g, texts quoted as they stand: no escaping, no Base64).
void BM_BaselineSnprintfCells(benchmark::State& state) {
  MemDataset ds = Orders();
  const auto& fields = ds.Fields();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = "[";
    char buf[64];
    // Next left the cursor at the end in the previous iteration, so each pass starts by rewinding.
    ds.Rewind();
    // row serves only to choose the separator: the first row opens with "[" and later rows with ",
    // [".
    for (int row = 0; ds.Next(); ++row) {
      out += row ? ", [" : "[";
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        if (ds.IsNull(i)) {
          out += "null";
        } else if (tolvanor::wire::IsFloatType(fields[i].type) || tolvanor::wire::IsDateType(fields[i].type)) {
          out.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.15g", ds.AsFloat(i))));
        } else if (tolvanor::wire::IsIntegerType(fields[i].type)) {
          out.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%lld",
                                                                 static_cast<long long>(ds.AsInteger(i)))));
        } else {
          out += '"';
          out += ds.AsText(i);
          out += '"';
        }
      }
      out += ']';
    }
    out += ']';
    // Like the rendering benchmark, this keeps the last pass's size for the byte throughput and
    // output_bytes.
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BaselineSnprintfCells)->Unit(benchmark::kMillisecond);

}  // namespace
