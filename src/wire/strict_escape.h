// The strict JSON escaper of plain string cells in dataset JSON (and of error reply bodies):
// letters, digits, the blank and ! $ ' ( ) * - . _ @ pass; the usual short escapes are used
// for \b \t \n \f \r, the double quote and the back-slash; a slash is escaped only after "<"
// (so "</" cannot close a script element); every other character becomes \u + four
// upper-case hex digits of its UTF-16 code units. Devices decode exactly this form.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

// Escapes UTF-8 text. Characters above U+FFFF are written as their surrogate pair; a byte
// sequence that is not valid UTF-8 is written as U+FFFD, one per maximal invalid subpart.
std::string StrictJsonEscape(std::string_view utf8);

// The same, appending to `out`.
void AppendStrictJsonEscape(std::string& out, std::string_view utf8);

}  // namespace tolvanor::wire
