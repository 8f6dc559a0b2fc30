// Bookmarks: the bytes of a row position, carried as hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

// Bytes to upper-case hexadecimal, two digits a byte, and back. An empty or blank text gives
// no bytes; reading stops at the first pair that is not hexadecimal.
std::string BookmarkToHex(std::string_view bytes);
std::string HexToBookmark(std::string_view text);

}  // namespace tolvanor::wire
