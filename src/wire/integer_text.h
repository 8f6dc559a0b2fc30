// Integer texts as the wire reads them.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvanor::wire {

// Reads a decimal integer (surrounding blanks and a sign allowed). With wide off the value
// must fit 32 bits. Raises ConversionError otherwise.
std::int64_t TextToInteger(std::string_view text, bool wide);

}  // namespace tolvanor::wire
