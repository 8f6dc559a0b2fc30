/*
 * Parses decimal integer text for the wire, allowing surrounding blanks and a sign, and limits the
 * value to 32 bits unless wide is set.
 */
#include "wire/integer_text.h"

#include <charconv>
#include <limits>
#include <string>

#include "wire/ascii.h"
#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

[[noreturn]] void ThrowNotInteger(std::string_view text) {
  throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

// The '+' is removed because from_chars rejects it. An empty text or a lone '-' raises at once. A
// value beyond 64 bits raises too, and "3000000000" raises when wide is false.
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

}  // namespace tolvanor::wire
