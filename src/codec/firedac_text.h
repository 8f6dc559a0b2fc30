// Text conversions of FireDAC streams: wide values are UTF-16LE, 8-bit values use the
// writer's ANSI code page (Windows-1252 on the Portuguese Windows hosts the app talks to);
// our datasets hold UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvanor::codec::fds {

// UTF-16LE bytes (an even count) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
// UTF-8 to UTF-16LE bytes; an invalid UTF-8 byte becomes U+FFFD.
std::string Utf8ToUtf16Le(std::string_view utf8);
// 8-bit values are Windows-1252: see wire/cp1252.h.

}  // namespace tolvanor::codec::fds
