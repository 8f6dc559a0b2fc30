// Base64 against memcpy of the same bytes, and reading a 1,000-parameter list text against
// parsing the same text alone. Run: build-bench/bench/wire_params_bench
#include <benchmark/benchmark.h>

#include <simdjson.h>

#include <cstring>
#include <random>
#include <string>

#include "wire/dw_params.h"
#include "wire/value_encoding.h"

namespace {

using namespace tolvanor::wire;

// Seeded with a fixed value, so every call returns the same bytes and each benchmark works on
// identical input; each char keeps the low 8 bits of a 32-bit draw.
std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Baseline for the Base64 pair: it moves the same number of bytes per iteration, and DoNotOptimize
// with ClobberMemory keeps the copy from being dropped as dead.
void BM_Memcpy(benchmark::State& state) {
  std::string src = RandomBytes(static_cast<std::size_t>(state.range(0)));
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The rate counts raw input bytes, not the longer encoded text, so the figure compares directly
// with BM_Memcpy.
void BM_Base64Encode(benchmark::State& state) {
  std::string src = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(EncodeBase64(src));
  state.SetBytesProcessed(state.iterations() * state.range(0));  // input bytes
}

// Encoding happens once, outside the loop, so only decoding is timed.
void BM_Base64Decode(benchmark::State& state) {
  std::string text = EncodeBase64(RandomBytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(DecodeBase64(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));  // decoded bytes
}

// A request-like list: strings (encoded), integers, floats, dates, booleans, a few blobs.
std::string ListText(int count) {
  // With i % 3 one parameter in three is odIN and the rest odINOUT; i % 6 cycles six value kinds,
  // so 1000 parameters give 167 each of kinds 0 to 3 and 166 each of kinds 4 and 5.
  TDWParams list;
  for (int i = 0; i < count; ++i) {
    TJSONParam& p = list.CreateParam("param" + std::to_string(i));
    p.SetObjectDirection(i % 3 == 0 ? TObjectDirection::odIN : TObjectDirection::odINOUT);
    switch (i % 6) {
      case 0: p.SetAsString("Cliente número " + std::to_string(i)); break;
      case 1: p.SetAsInteger(i * 7); break;
      case 2: p.SetAsFloat(i * 1.25); break;
      case 3: p.SetAsDateTime(36526.0 + i); break;
      case 4: p.SetAsBoolean(i % 2 == 0); break;
      // Every blob holds the same 64 bytes, because RandomBytes reseeds on each call.
      default: p.LoadFromStream(RandomBytes(64)); break;
    }
  }
  return list.ToJSON();
}

void BM_ParseListTextOnly(benchmark::State& state) {
  // The list text goes inside an object under PARAMS so the parser gets one document; those extra
  // bytes also count in this benchmark's byte rate.
  std::string text = "{\"PARAMS\":[" + ListText(static_cast<int>(state.range(0))) + "]}";
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// A fresh list is built on each iteration, so construction and teardown are timed together with
// the read; Count keeps the result live.
void BM_ReadParamList(benchmark::State& state) {
  std::string text = ListText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TDWParams list;
    list.FromJSON(text);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The byte benchmarks use 1 MiB, and the list benchmarks use 1000 parameters, matching ListText's
// count.
BENCHMARK(BM_Memcpy)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode)->Arg(1 << 20);
BENCHMARK(BM_ParseListTextOnly)->Arg(1000);
BENCHMARK(BM_ReadParamList)->Arg(1000);

}  // namespace
