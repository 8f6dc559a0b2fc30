#include "wire/cp1252.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "wire/utf8.h"

namespace tolvanor::wire {
namespace {

// Code points of the bytes 0x80-0x9F; the rest of the code page is Latin-1.
constexpr std::array<char32_t, 32> kHigh{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Where the run of ASCII bytes from `from` ends: eight bytes at a time while it lasts.
std::size_t AsciiRunEnd(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Converts `in` into `out`, which may be `in`'s own bytes: one byte per character is never
// more than the character's UTF-8, so writing never overtakes reading. Answers the bytes written.
std::size_t ConvertUtf8(std::string_view in, char* out) {
  std::size_t i = 0;
  std::size_t w = 0;
  while (i < in.size()) {
    // Plain ASCII stays as it is: move such a stretch at once.
    const std::size_t ascii = AsciiRunEnd(in, i);
    if (out + w != in.data() + i) std::memmove(out + w, in.data() + i, ascii - i);
    w += ascii - i;
    i = ascii;
    if (i == in.size()) break;
    const Utf8Char c = DecodeUtf8At(in, i, Utf8Invalid::kSkipByte);
    i += c.length;
    if (!c.valid) {
      out[w++] = '?';
      continue;
    }
    const char32_t cp = c.codePoint;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out[w++] = static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (std::size_t k = 0; k < kHigh.size(); ++k) {
      if (kHigh[k] == cp) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out[w++] = mapped;
  }
  return w;
}

}  // namespace

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out(utf8.size(), '\0');
  out.resize(ConvertUtf8(utf8, out.data()));
  return out;
}

void Utf8ToCp1252InPlace(std::string& text) { text.resize(ConvertUtf8(text, text.data())); }

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char c : bytes) {
    AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

}  // namespace tolvanor::wire
