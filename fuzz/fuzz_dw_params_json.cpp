// A parameter list text from a request body: read it, render it in both modes, and carry it
// through the binary stream form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/dw_params.h"
#include "wire/errors.h"

using namespace tolvanor::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TDWParams list;
  try {
    list.FromJSON(text);
  } catch (const WireError&) {
    return 0;
  }
  (void)list.ToJSON();
  (void)GetParamsReturn(list);
  list.JsonMode = TJsonMode::jmPureJSON;
  (void)list.ToJSON();
  for (int i = 0; i < list.Count(); ++i) {
    try {
      (void)list.Items(i)->AsString();
      (void)list.Items(i)->Value();
    } catch (const WireError&) {
    }
  }
  try {
    TDWParams back;
    back.LoadFromStream(list.SaveToStream());
  } catch (const WireError&) {
  }
  return 0;
}
