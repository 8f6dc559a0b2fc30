// The strict escaper writes texts from the database and error messages into replies. For any
// bytes it must produce plain ASCII that a standard JSON reader accepts as a string, and that
// string must be the input itself whenever the input is valid UTF-8.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/strict_escape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string escaped = tolvanor::wire::StrictJsonEscape(in);
  for (char c : escaped) {
    if (c < 0x20 || c > 0x7E) __builtin_trap();
  }
  simdjson::padded_string json("\"" + escaped + "\"");
  simdjson::dom::parser parser;
  std::string_view back;
  if (parser.parse(json).get_string().get(back) != simdjson::SUCCESS) __builtin_trap();
  if (simdjson::validate_utf8(in.data(), in.size()) && back != in) __builtin_trap();
  return 0;
}
