// Text conversions of FireDAC streams: wide values are UTF-16LE, 8-bit values use the
// writer's ANSI code page (Windows-1252 on the Portuguese Windows hosts the app talks to);
// our datasets hold UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvanor::db::fds {

// UTF-16LE bytes (an even count) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
// UTF-8 to UTF-16LE bytes; an invalid UTF-8 byte becomes U+FFFD.
std::string Utf8ToUtf16Le(std::string_view utf8);
// Windows-1252 to UTF-8; the five unassigned bytes map to the C1 controls of the same value,
// as Windows does.
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1252; a character the code page lacks becomes "?", as the Windows
// conversion does by default.
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace tolvanor::db::fds
