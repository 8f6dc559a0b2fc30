// Fuzzes the OpenDatasets lines reader and the parameter lists inside the lines: anything may
// be refused with the reader's errors, nothing may crash or read out of bounds.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "pooler/dataset_lines.h"
#include "wire/dw_params.h"
#include "wire/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvanor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    for (const pooler::TDatasetLine& line : pooler::ReadDatasetLines(text)) {
      if (!line.params) continue;
      try {
        wire::TDWParams params;
        params.FromJSON(*line.params);
        for (int i = 0; i < params.Count(); ++i) (void)params.Items(i)->Value();
      } catch (const wire::WireError&) {
      }
    }
  } catch (const wire::JsonSyntaxError&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
