/*
 * Converts bookmark bytes to upper-case hex text and parses such text back into bytes.
 */
#include "wire/bookmark.h"

#include "wire/ascii.h"

namespace tolvanor::wire {

std::string BookmarkToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first, so byte 0xA5 becomes "A5".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string HexToBookmark(std::string_view text) {
  std::string_view t = TrimControlsAndSpaces(text);
  std::string out;
  // Only complete pairs are read; "ABC" yields the single byte 0xAB and the lone "C" is ignored.
  for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
    int hi = HexDigitValue(t[i]);
    int lo = HexDigitValue(t[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace tolvanor::wire
