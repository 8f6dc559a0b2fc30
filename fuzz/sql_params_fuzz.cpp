// Statement texts from remote callers go through the named-parameter translation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/sql_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolvanor::db::TranslateParams;
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  auto t = TranslateParams(sql);
  if (t.text.size() > sql.size()) __builtin_trap();
  for (std::size_t m : t.markers) {
    if (m >= t.names.size()) __builtin_trap();
  }
  // Markers become "?", which a second pass sees as the same number of bare markers and
  // leaves as they are: the translation neither invents nor loses a marker.
  auto again = TranslateParams(t.text);
  if (again.text != t.text || again.markers.size() != t.markers.size()) __builtin_trap();
  return 0;
}
