// Boolean texts: how booleans are written and the three ways their texts are read back.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

std::string BooleanToString(bool value);       // "true" or "false"
std::string GetStringFromBoolean(bool value);  // the same
bool StringToBoolean(std::string_view text);        // trimmed, lower-cased text is "true"
bool GetBooleanFromString(std::string_view text);   // upper-cased text is "TRUE", no trimming
// How a stored boolean text reads back: "1", or "true" ignoring case.
bool ReadBooleanText(std::string_view text);

}  // namespace tolvanor::wire
