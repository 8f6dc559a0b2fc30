// Fuzzes the massive buffer reader: anything may be refused with the reader's errors, nothing
// may crash or read out of bounds.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "pooler/massive_buffer.h"
#include "wire/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvanor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    pooler::TMassiveDatasetBuffer buffer;
    buffer.FromJSON(text);
    for (const pooler::TMassiveLine& line : buffer.Lines) {
      for (const pooler::TMassiveField& f : buffer.Fields) (void)buffer.LineValue(line, f.name);
    }
  } catch (const wire::JsonSyntaxError&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
