/*
 * Encodes bytes to standard padded Base64 and decodes Base64 text back into bytes. The decoder
 * never rejects input. Encoding writes whole 3-byte groups straight into the resized output and
 * appends any 1- or 2-byte tail with padding. Base64Appender carries up to two leftover bytes
 * between Append calls, so pieces encode exactly as their concatenation would. Finish must be
 * called once at the end to flush the held bytes.
 */
#include "wire/base64.h"

#include <array>
#include <cstdint>

namespace tolvanor::wire {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet decode as zero bits: devices send what they send, and the
// reader must never refuse or skip.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  // Zero-initialised, so every byte not overwritten by the loop below keeps decode value 0.
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  // Reserves room for the padded tail as well, but resizes only for whole groups; the tail is
  // added with push_back, so it cannot reallocate.
  out.reserve(at + (bytes.size() + 2) / 3 * 4);
  out.resize(at + bytes.size() / 3 * 4);
  char* o = out.data() + at;
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    // For example "Man" (4D 61 6E) gives n = 0x4D616E, whose four 6-bit slices 19, 22, 5, 46
    // encode as "TWFu".
    std::uint32_t n = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *o++ = kBase64Alphabet[(n >> 18) & 63];
    *o++ = kBase64Alphabet[(n >> 12) & 63];
    *o++ = kBase64Alphabet[(n >> 6) & 63];
    *o++ = kBase64Alphabet[n & 63];
  }
  // The one or two leftover bytes become two or three characters plus padding; "Ma" gives n =
  // 0x4D6100, slices 19, 22, 4, so "TWE=".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = p[i] << 16;
    if (rest == 2) n |= p[i + 1] << 8;
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

void Base64Appender::Append(std::string& out, std::string_view bytes) {
  // Tops up a group left from earlier calls; if this piece is too short to complete it, nothing is
  // written yet.
  if (held_ > 0) {
    while (held_ < 3 && !bytes.empty()) {
      held3_[held_++] = bytes.front();
      bytes.remove_prefix(1);
    }
    if (held_ < 3) return;
    AppendBase64(out, std::string_view(held3_, 3));
    held_ = 0;
  }
  // Encodes only whole groups now; the remainder (0 to 2 bytes) is held, so pieces of 4 then 2
  // bytes emit 4 characters, then 4 more.
  const std::size_t whole = bytes.size() - bytes.size() % 3;
  AppendBase64(out, bytes.substr(0, whole));
  for (char c : bytes.substr(whole)) held3_[held_++] = c;
}

void Base64Appender::Finish(std::string& out) {
  AppendBase64(out, std::string_view(held3_, held_));
  held_ = 0;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  AppendDecodedBase64(out, text);
  return out;
}

void AppendDecodedBase64(std::string& out, std::string_view text) {
  // Trailing characters beyond a multiple of four are dropped; 10 characters decode as 8, giving 6
  // bytes.
  std::size_t usable = text.size() - text.size() % 4;
  const std::size_t at = out.size();
  out.resize(at + usable / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out.data() + at;
  for (std::size_t i = 0; i < usable; i += 4) {
    const std::uint32_t n = (std::uint32_t{kDecodeTable[in[i]]} << 18) | (std::uint32_t{kDecodeTable[in[i + 1]]} << 12) |
                            (std::uint32_t{kDecodeTable[in[i + 2]]} << 6) | kDecodeTable[in[i + 3]];
    *o++ = static_cast<char>((n >> 16) & 0xFF);
    *o++ = static_cast<char>((n >> 8) & 0xFF);
    *o++ = static_cast<char>(n & 0xFF);
  }
  // Only the last kept group's padding is checked. It runs after decoding, so "=" (value 0) first
  // produced zero bytes that are then removed.
  if (usable > 0 && text[usable - 1] == '=') {
    out.pop_back();
    if (text[usable - 2] == '=') out.pop_back();
  }
}

std::string EncodeStrings(std::string_view text) { return EncodeBase64(text); }
std::string DecodeStrings(std::string_view text) { return DecodeBase64(text); }

}  // namespace tolvanor::wire
