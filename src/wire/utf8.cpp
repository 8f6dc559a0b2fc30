/*
 * Writes code points as UTF-8, and repairs text so that only well-formed UTF-8 remains.
 */
#include "wire/utf8.h"

namespace tolvanor::wire {

// U+00E9 takes the two-byte branch: 0xC0|3 gives 0xC3 and 0x80|0x29 gives 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ValidUtf8(std::string_view text) {
  // Header lines are nearly always plain ASCII: copy that stretch at once.
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  // A text that is all ASCII is returned as a straight copy, without decoding.
  if (i == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, i));
  while (i < text.size()) {
    const Utf8Char c = DecodeUtf8At(text, i, Utf8Invalid::kReplaceMaximalPart);
    // Valid sequences are copied byte for byte, and each invalid stretch adds one U+FFFD. Because
    // length is at least 1, the loop always advances.
    if (c.valid) {
      out.append(text.substr(i, c.length));
    } else {
      AppendUtf8(out, kReplacementCharacter);
    }
    i += c.length;
  }
  return out;
}

}  // namespace tolvanor::wire
