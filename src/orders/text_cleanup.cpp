#include "orders/text_cleanup.h"

namespace tolvanor::orders {
namespace {

// The replacement of a Latin-1 code point (U+0080..U+00FF), or 0 when it stays.
char Plain(unsigned cp) {
  switch (cp) {
    case 0xA7: case 0xAA: case 0xB2: case 0xB3: case 0xB4: case 0xB9: case 0xBA: return ' ';
    case 0xC7: return 'C';
    case 0xD1: return 'N';
    case 0xE7: return 'c';
    case 0xF1: return 'n';
    default: break;
  }
  if (cp >= 0xC0 && cp <= 0xC4) return 'A';
  if (cp >= 0xC8 && cp <= 0xCB) return 'E';
  if (cp >= 0xCC && cp <= 0xCF) return 'I';
  if (cp >= 0xD2 && cp <= 0xD6) return 'O';
  if (cp >= 0xD9 && cp <= 0xDC) return 'U';
  if (cp >= 0xE0 && cp <= 0xE4) return 'a';
  if (cp >= 0xE8 && cp <= 0xEB) return 'e';
  if (cp >= 0xEC && cp <= 0xEF) return 'i';
  if (cp >= 0xF2 && cp <= 0xF6) return 'o';
  if (cp >= 0xF9 && cp <= 0xFC) return 'u';
  return 0;
}

}  // namespace

std::string SoNumeros(std::string_view Texto) {
  // UTF-8 continuation and lead bytes are all 0x80 or above, so an ASCII digit byte is always
  // a digit character of its own.
  std::string digits;
  for (char c : Texto) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? std::string("00000000000") : digits;
}

std::string TrocaVirgula(std::string_view str) {
  std::string out(str);
  for (char& c : out) {
    if (c == ',') c = '.';
  }
  return out;
}

std::string RetiraAcentuacao(std::string_view str) {
  // Every character of the table lies in U+0000..U+00FF, so besides ASCII only the two-byte
  // sequences C2 xx and C3 xx can change.
  std::string out;
  out.reserve(str.size());
  for (std::size_t i = 0; i < str.size(); ++i) {
    const auto b = static_cast<unsigned char>(str[i]);
    if (b == '#' || b == '&' || b == '\'' || b == '<' || b == '>' || b == '|') {
      out += ' ';
      continue;
    }
    if ((b == 0xC2 || b == 0xC3) && i + 1 < str.size()) {
      const auto next = static_cast<unsigned char>(str[i + 1]);
      if ((next & 0xC0) == 0x80) {
        if (char p = Plain(((b & 0x1Fu) << 6) | (next & 0x3Fu))) {
          out += p;
          ++i;
          continue;
        }
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

}  // namespace tolvanor::orders
