/*
 * Writes booleans as "true"/"false" and reads them back by three different rules of trimming and
 * case.
 */
#include "wire/boolean_text.h"

#include "wire/ascii.h"

namespace tolvanor::wire {

std::string BooleanToString(bool value) { return value ? "true" : "false"; }
std::string GetStringFromBoolean(bool value) { return BooleanToString(value); }
// " true " reads true here but false in GetBooleanFromString, which does not trim.
bool StringToBoolean(std::string_view text) { return LowerAscii(TrimControlsAndSpaces(text)) == "true"; }
bool GetBooleanFromString(std::string_view text) { return UpperAscii(text) == "TRUE"; }
bool ReadBooleanText(std::string_view text) { return text == "1" || EqualsIgnoringCase(text, "true"); }

}  // namespace tolvanor::wire
