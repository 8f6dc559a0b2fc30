#include "wire/value_encoding.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet decode as zero bits: devices send what they send, and the
// reader must never refuse or skip.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

[[noreturn]] void ThrowNotFloat(std::string_view text) {
  throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
}
[[noreturn]] void ThrowNotInteger(std::string_view text) {
  throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
}
[[noreturn]] void ThrowNotDate(std::string_view text) {
  throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
}

void ReplaceAll(std::string& text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      out.append(to);
    } else {
      out.push_back(c);
    }
  }
  text.swap(out);
}

double RoundHalfEven(double x) {
  double floor = std::floor(x);
  double diff = x - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1;
}

const std::chrono::sys_days kDayZero{std::chrono::year{1899} / 12 / 30};

}  // namespace

// --- Base64 -------------------------------------------------------------------------------

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(kBase64Alphabet[(n >> 6) & 63]);
    out.push_back(kBase64Alphabet[n & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = p[i] << 16;
    if (rest == 2) n |= p[i + 1] << 8;
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::size_t usable = text.size() - text.size() % 4;
  std::string out;
  out.reserve(usable / 4 * 3);
  for (std::size_t i = 0; i < usable; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      n = (n << 6) | kDecodeTable[static_cast<unsigned char>(text[i + k])];
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  }
  if (usable > 0 && text[usable - 1] == '=') {
    out.pop_back();
    if (text[usable - 2] == '=') out.pop_back();
  }
  return out;
}

std::string EncodeStrings(std::string_view text) { return EncodeBase64(text); }
std::string DecodeStrings(std::string_view text) { return DecodeBase64(text); }

// --- Texts --------------------------------------------------------------------------------

std::string StringToJsonString(std::string_view text) {
  // The eight replacements run one after the other, but none of them produces a character
  // that a later one replaces, so one pass gives the same text.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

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
    if (c >= 0xF8) len = 1;
    std::size_t k = 1;
    while (k < len && i + k < utf8.size() && (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80) ++k;
    out.push_back('?');
    i += (k == len) ? len : 1;
  }
  return out;
}

// --- Floats -------------------------------------------------------------------------------

std::string BuildStringFloat(std::string_view text, TJsonMode mode, std::string_view decimalMark) {
  std::string out(text);
  if (mode == TJsonMode::jmPureJSON) {
    if (!decimalMark.empty() && decimalMark != ".") ReplaceAll(out, '.', decimalMark);
  } else {
    ReplaceAll(out, '.', "D");
  }
  return out;
}

std::string BuildFloatString(std::string_view wire) {
  std::string out(wire);
  ReplaceAll(out, 'D', ".");
  return out;
}

double TextToFloat(std::string_view text) {
  std::string_view t = TrimControlsAndSpaces(text);
  // Validate the plain decimal grammar first: from_chars alone would also take "inf", "nan"
  // and hexadecimal forms, which are no float texts on the wire.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissaDigits = 0;
  while (i < t.size() && IsAsciiDigit(t[i])) ++i, ++mantissaDigits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsAsciiDigit(t[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) ThrowNotFloat(text);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < t.size() && IsAsciiDigit(t[i])) ++i, ++expDigits;
    if (expDigits == 0) ThrowNotFloat(text);
  }
  if (i != t.size()) ThrowNotFloat(text);

  std::string_view number = t;
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  auto res = std::from_chars(number.data(), number.data() + number.size(), value);
  if (res.ec != std::errc{} || res.ptr != number.data() + number.size()) ThrowNotFloat(text);
  return value;
}

double RoundCurrency(double value) { return RoundHalfEven(value * 10000.0) / 10000.0; }

// --- Integers and booleans ----------------------------------------------------------------

std::int64_t TextToInteger(std::string_view text, bool wide) {
  std::string_view t = TrimControlsAndSpaces(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || (t.front() == '-' && t.size() == 1)) ThrowNotInteger(text);
  std::int64_t value = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  if (res.ec != std::errc{} || res.ptr != t.data() + t.size()) ThrowNotInteger(text);
  if (!wide && (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max())) {
    ThrowNotInteger(text);
  }
  return value;
}

std::string BooleanToString(bool value) { return value ? "true" : "false"; }
std::string GetStringFromBoolean(bool value) { return BooleanToString(value); }
bool StringToBoolean(std::string_view text) { return LowerAscii(TrimControlsAndSpaces(text)) == "true"; }
bool GetBooleanFromString(std::string_view text) { return UpperAscii(text) == "TRUE"; }
bool ReadBooleanText(std::string_view text) { return text == "1" || EqualsIgnoringCase(text, "true"); }

// --- Dates --------------------------------------------------------------------------------

std::int64_t DateTimeToUnix(double dayCount) {
  double seconds = RoundHalfEven(dayCount * 86400.0);
  if (!(seconds > -9.2e18 && seconds < 9.2e18)) {
    throw ConversionError("date-time value out of range");
  }
  return static_cast<std::int64_t>(seconds);
}

double UnixToDateTime(std::int64_t seconds) { return static_cast<double>(seconds) / 86400.0; }

std::string DateTimeToText(double dayCount) {
  using namespace std::chrono;
  if (!(std::fabs(dayCount) < 3.0e6)) return FloatToText(dayCount);
  // Day counts before the epoch keep the time of day as a positive fraction: -1.25 is
  // 1899-12-29 06:00.
  double whole = std::trunc(dayCount);
  auto secondsOfDay = static_cast<long>(RoundHalfEven(std::fabs(dayCount - whole) * 86400.0));
  auto day = static_cast<long>(whole);
  if (secondsOfDay >= 86400) {
    secondsOfDay -= 86400;
    day += 1;
  }
  year_month_day ymd{kDayZero + days{day}};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                secondsOfDay / 3600, secondsOfDay / 60 % 60, secondsOfDay % 60);
  return buf;
}

double TextToDateTime(std::string_view text) {
  using namespace std::chrono;
  std::string_view t = TrimControlsAndSpaces(text);
  if (t.find('-', 1) == std::string_view::npos && t.find('/') == std::string_view::npos) {
    try {
      return TextToFloat(t);
    } catch (const ConversionError&) {
      ThrowNotDate(text);
    }
  }
  int y = 0;
  unsigned mo = 0;
  unsigned d = 0;
  int h = 0;
  int mi = 0;
  int s = 0;
  int consumed = 0;
  std::string s0(t);
  bool iso = std::sscanf(s0.c_str(), "%4d-%2u-%2u%n", &y, &mo, &d, &consumed) == 3;
  if (!iso && std::sscanf(s0.c_str(), "%2u/%2u/%4d%n", &d, &mo, &y, &consumed) != 3) ThrowNotDate(text);
  std::string_view rest = t.substr(static_cast<std::size_t>(consumed));
  if (!rest.empty()) {
    std::string r(rest);
    int used = 0;
    int fields = std::sscanf(r.c_str(), " %2d:%2d%n:%2d%n", &h, &mi, &used, &s, &used);
    if (fields < 2 || static_cast<std::size_t>(used) != r.size()) ThrowNotDate(text);
  }
  year_month_day ymd{year{y}, month{mo}, day{d}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) ThrowNotDate(text);
  double dayNumber = static_cast<double>((sys_days{ymd} - kDayZero).count());
  double fraction = (h * 3600 + mi * 60 + s) / 86400.0;
  return dayNumber >= 0 ? dayNumber + fraction : dayNumber - fraction;
}

// --- Bookmarks ----------------------------------------------------------------------------

std::string BookmarkToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string HexToBookmark(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string_view t = TrimControlsAndSpaces(text);
  std::string out;
  for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
    int hi = nibble(t[i]);
    int lo = nibble(t[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace tolvanor::wire
