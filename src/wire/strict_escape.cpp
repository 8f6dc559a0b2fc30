#include "wire/strict_escape.h"

#include <array>
#include <cstdint>

#include "wire/utf8.h"

namespace tolvanor::wire {
namespace {

// What happens to each ASCII character.
enum class Ascii : std::uint8_t { kKeep, kShort, kUnicode, kSlash };

constexpr std::array<Ascii, 128> MakeAsciiTable() {
  std::array<Ascii, 128> t{};
  for (auto& a : t) a = Ascii::kUnicode;
  for (int c = '0'; c <= '9'; ++c) t[c] = Ascii::kKeep;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = Ascii::kKeep;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = Ascii::kKeep;
  for (char c : {' ', '!', '$', '\'', '(', ')', '*', '-', '.', '_', '@'}) t[static_cast<unsigned char>(c)] = Ascii::kKeep;
  for (char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) t[static_cast<unsigned char>(c)] = Ascii::kShort;
  t['/'] = Ascii::kSlash;
  return t;
}
constexpr std::array<Ascii, 128> kAscii = MakeAsciiTable();

char ShortEscape(char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return c;  // '"' and '\\' escape as themselves
  }
}

void AppendUnit(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char buf[6] = {'\\', 'u', kHex[unit >> 12 & 0xF], kHex[unit >> 8 & 0xF], kHex[unit >> 4 & 0xF],
                 kHex[unit & 0xF]};
  out.append(buf, sizeof buf);
}

void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x10000) {
    AppendUnit(out, cp);
  } else {
    cp -= 0x10000;
    AppendUnit(out, 0xD800 | (cp >> 10));
    AppendUnit(out, 0xDC00 | (cp & 0x3FF));
  }
}

}  // namespace

void AppendStrictJsonEscape(std::string& out, std::string_view s) {
  // The output is never shorter than the input, so this reserve is only a lower bound.
  out.reserve(out.size() + s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const Utf8Char ch = DecodeUtf8At(s, i, Utf8Invalid::kReplaceMaximalPart);
      AppendCodePoint(out, ch.codePoint);
      i += ch.length;
      continue;
    }
    switch (kAscii[c]) {
      case Ascii::kKeep: {
        // Copy the whole run of plain characters at once.
        std::size_t j = i + 1;
        while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 &&
               kAscii[static_cast<unsigned char>(s[j])] == Ascii::kKeep) {
          ++j;
        }
        out.append(s.data() + i, j - i);
        i = j;
        continue;
      }
      case Ascii::kShort:
        out.push_back('\\');
        out.push_back(ShortEscape(static_cast<char>(c)));
        break;
      case Ascii::kSlash:
        // A slash is escaped only when the input byte just before it is '<': "</b>" gives "<\/b>".
        if (i > 0 && s[i - 1] == '<') out.push_back('\\');
        out.push_back('/');
        break;
      case Ascii::kUnicode:
        AppendUnit(out, c);
        break;
    }
    ++i;
  }
}

std::string StrictJsonEscape(std::string_view utf8) {
  std::string out;
  AppendStrictJsonEscape(out, utf8);
  return out;
}

}  // namespace tolvanor::wire
