// Length rules of the handlers count characters as the devices' own strings do: UTF-16 code
// units. The program holds UTF-8, so a character outside the Basic Multilingual Plane counts
// twice, every other character once.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvanor::orders {

// UTF-16 code units of a UTF-8 text. A byte that starts no valid sequence counts as one unit,
// as it does when such text reaches a device.
inline std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool valid = len != 0 && i + len <= utf8.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    }
    if (!valid) {
      ++units;
      ++i;
      continue;
    }
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace tolvanor::orders
