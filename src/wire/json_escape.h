// The plain JSON escaping of parameter texts (the strict escaper of dataset cells is
// strict_escape.h).
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

// JSON escaping of a plain text: backslash, double quote, slash, backspace, tab, line feed,
// form feed and carriage return, in that order; nothing else (other control characters and
// non-ASCII pass unchanged).
std::string StringToJsonString(std::string_view text);

}  // namespace tolvanor::wire
