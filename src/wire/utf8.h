// UTF-8 reading, with the two ways this program treats bytes that are not UTF-8. Only
// well-formed, shortest-form sequences of Unicode scalar values are characters; everything
// else is invalid, and each caller names what it does with it:
//
//   Utf8Invalid::kSkipByte            the invalid stretch is one byte; the next byte starts
//                                     afresh (code page conversions, FireDAC wide texts)
//   Utf8Invalid::kReplaceMaximalPart  the maximal invalid subpart (the longest start of a
//                                     well-formed sequence, or one byte) is one character
//                                     (request texts, strict JSON escaping)
//
// Either way an invalid stretch reads as U+FFFD, and reading always moves forward.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvanor::wire {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

enum class Utf8Invalid { kSkipByte, kReplaceMaximalPart };

struct Utf8Char {
  char32_t codePoint = 0;  // kReplacementCharacter when !valid
  std::size_t length = 0;  // bytes read: at least 1
  bool valid = false;
};

// The character at text[i] (i < text.size()).
inline Utf8Char DecodeUtf8At(std::string_view text, std::size_t i, Utf8Invalid policy) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }
  std::size_t k = 1;
  for (; k < length && i + k < text.size(); ++k) {
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (k == length) return {cp, length, true};
  return {kReplacementCharacter, policy == Utf8Invalid::kSkipByte ? 1 : k, false};
}

// Appends the UTF-8 bytes of a code point (below 0x110000).
void AppendUtf8(std::string& out, char32_t cp);

// The text with well-formed UTF-8 kept and every maximal invalid subpart replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace tolvanor::wire
