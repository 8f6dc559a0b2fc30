// A binary parameter stream from a request: the first byte picks the direction filter, the
// rest is the stream. What was read is written and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/dw_params.h"
#include "wire/errors.h"

using namespace tolvanor::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto filter = static_cast<TDWParamExpType>(data[0] % 4);
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  TDWParams list;
  try {
    list.LoadFromStream(stream, filter);
  } catch (const WireError&) {
  }
  try {
    (void)list.ToJSON();
    TDWParams back;
    back.LoadFromStream(list.SaveToStream(filter), filter);
  } catch (const WireError&) {
  }
  return 0;
}
