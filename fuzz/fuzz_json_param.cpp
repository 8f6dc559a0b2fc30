// One parameter record from outside (form fields and headers): read it, then render and read
// it back in every way a handler might.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/errors.h"
#include "wire/json_param.h"

using namespace tolvanor::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TJSONParam p;
  try {
    p.FromJSON(text);
  } catch (const WireError&) {
    return 0;
  }
  for (TJsonMode mode : {TJsonMode::jmDataware, TJsonMode::jmPureJSON, TJsonMode::jmUndefined}) {
    p.SetJsonMode(mode);
    (void)p.ToJSON();
  }
  auto quietly = [](auto&& read) {
    try {
      read();
    } catch (const WireError&) {
    }
  };
  quietly([&] { (void)p.AsString(); });
  quietly([&] { (void)p.AsInteger(); });
  quietly([&] { (void)p.AsLargeInt(); });
  quietly([&] { (void)p.AsFloat(); });
  quietly([&] { (void)p.AsCurrency(); });
  quietly([&] { (void)p.AsDateTime(); });
  quietly([&] { (void)p.AsBoolean(); });
  quietly([&] { (void)p.Value(); });
  (void)p.SaveToStream();
  return 0;
}
