// ASCII text rules, locale-independent on purpose: only the 26 letters change case, only
// '0'-'9' are digits, and every other byte (UTF-8 bytes included) is left as it is. Each name
// says which rule it applies.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tolvanor::wire {

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// The value of a hexadecimal digit (either case), or -1.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char UpperAsciiChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAsciiChar(c);
  return out;
}
inline std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAsciiChar(c);
  return out;
}

// Equal, starts with, contains: ignoring the case of ASCII letters.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  }
  return true;
}
inline bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}
inline bool ContainsIgnoringCase(std::string_view text, std::string_view what) {
  if (what.empty() || what.size() > text.size()) return false;
  auto it = std::search(text.begin(), text.end(), what.begin(), what.end(),
                        [](char a, char b) { return LowerAsciiChar(a) == LowerAsciiChar(b); });
  return it != text.end();
}

// Trimming as the wire readers do it: every byte up to and including the blank (all control
// characters and the space) goes at both ends.
inline std::string_view TrimControlsAndSpaces(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

// Trimming as HTTP header fields and number texts want it: spaces and tabs only.
inline bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
inline std::string_view TrimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && IsSpaceOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpaceOrTab(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tolvanor::wire
