// Texts in the charset a value holder keeps.
#pragma once

#include <string>
#include <string_view>

#include "wire/types.h"

namespace tolvanor::wire {

// The text as a holder of this charset stores it: UTF-8 unchanged; for esASCII and esANSI
// every character outside 7-bit ASCII (and every invalid UTF-8 byte) becomes "?".
std::string ToCharset(std::string_view utf8, TEncodeSelect encoding);

}  // namespace tolvanor::wire
