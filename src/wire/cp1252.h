// Windows-1252, the 8-bit code page of the devices' hosts: reply bodies and the texts of the
// binary parameter stream travel in it, one byte per character.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

// UTF-8 to Windows-1252. A character the code page lacks, and every byte of invalid UTF-8,
// becomes "?". The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// stand for the C1 controls of the same number, so every byte value survives a round trip.
std::string Utf8ToCp1252(std::string_view utf8);
// The same within the text's own bytes (a large reply body is not copied).
void Utf8ToCp1252InPlace(std::string& text);
// Windows-1252 to UTF-8; every byte has a character.
std::string Cp1252ToUtf8(std::string_view bytes);

}  // namespace tolvanor::wire
