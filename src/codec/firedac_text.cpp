/*
 * Converts text between UTF-16LE byte strings and UTF-8. Decoding joins surrogate pairs and turns
 * any unpaired surrogate into U+FFFD. Encoding splits code points above U+FFFF into surrogate
 * pairs. The wire UTF-8 helpers do the per-code-point work in both directions.
 */
#include "codec/firedac_text.h"

#include <array>
#include <cstdint>

#include "wire/utf8.h"

namespace tolvanor::codec::fds {
namespace {

// Writes one UTF-16 unit as two bytes, low byte first, as the little-endian layout requires.
void AppendUtf16(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A trailing odd byte is ignored, since only whole 16-bit units are read.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * k]) |
                                 (static_cast<std::uint8_t>(bytes[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t low = unit(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // High unit 0xD83D with low unit 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600,
        // and both units are consumed.
        wire::AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    wire::AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? wire::kReplacementCharacter : u);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    // An invalid byte becomes U+FFFD on its own.
    const wire::Utf8Char c = wire::DecodeUtf8At(utf8, i, wire::Utf8Invalid::kSkipByte);
    i += c.length;
    const char32_t cp = c.codePoint;
    if (cp >= 0x10000) {
      // For U+1F600, cp - 0x10000 = 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low
      // unit is 0xDC00 + 0x200 = 0xDE00.
      AppendUtf16(out, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      AppendUtf16(out, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      AppendUtf16(out, static_cast<char16_t>(cp));
    }
  }
  return out;
}


}  // namespace tolvanor::codec::fds
