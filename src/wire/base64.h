// Base64 as the devices read and write it: the strict writer and the lenient reader.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

// RFC 4648 alphabet with "=" padding and no line breaks, however long the input.
std::string EncodeBase64(std::string_view bytes);
void AppendBase64(std::string& out, std::string_view bytes);
// The same text made piece by piece, for bytes that arrive in pieces (a result rendered as its
// rows arrive): Append each piece, then Finish once; `out` then ends with exactly what
// EncodeBase64 of all pieces joined gives.
class Base64Appender {
 public:
  void Append(std::string& out, std::string_view bytes);
  void Finish(std::string& out);

 private:
  char held3_[3] = {};
  std::size_t held_ = 0;  // bytes of an unfinished group of three
};
// The lenient reader devices rely on; it never fails. The text is cut to a multiple of four
// characters, every character outside the alphabet (line breaks included) decodes as zero
// bits instead of being skipped, and a trailing "=" or "==" drops one or two bytes of the
// last group.
std::string DecodeBase64(std::string_view text);
void AppendDecodedBase64(std::string& out, std::string_view text);
// Base64 of the UTF-8 bytes of a text, and back. Texts are UTF-8 throughout the program, so
// these are the byte forms above under the names the parameter code uses.
std::string EncodeStrings(std::string_view text);
std::string DecodeStrings(std::string_view text);

}  // namespace tolvanor::wire
