/*
 * Converts UTF-8 text for a value holder's charset. UTF-8 passes through unchanged. Other charsets
 * keep ASCII and turn each non-ASCII character into one "?".
 */
#include "wire/charset.h"

namespace tolvanor::wire {

std::string ToCharset(std::string_view utf8, TEncodeSelect encoding) {
  if (encoding == TEncodeSelect::esUtf8) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "?" per character: skip the continuation bytes of a well-formed sequence.
    std::size_t len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Lead bytes 0xF8 and above start no valid sequence, so each counts as one character alone.
    if (c >= 0xF8) len = 1;
    std::size_t k = 1;
    while (k < len && i + k < utf8.size() && (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80) ++k;
    out.push_back('?');
    i += (k == len) ? len : 1;
  }
  return out;
}

}  // namespace tolvanor::wire
