// Reading of parameter JSON with the properties the position-based readers need: members in
// document order, a repeated key keeps its first position and takes the last value, a JSON
// null reads as empty text with a null mark, a nested object or array reads as its JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanor::wire {

struct JsonMember {
  std::string key;
  std::string text;
  bool isNull = false;
};
using JsonMembers = std::vector<JsonMember>;

// The whole text is parsed first; malformed JSON raises JsonSyntaxError with the reader's
// message. A root that is not an object has no members. Members from position `textsOf` on
// keep their key only (a reader that needs no more spares copying large values).
JsonMembers ReadRootMembers(std::string_view json, std::size_t textsOf = SIZE_MAX);
// The elements of the array under the root object's first key: the members of each object
// element, nothing for an element that is not an object. No array there gives no elements.
std::vector<std::optional<JsonMembers>> ReadFirstArray(std::string_view json);

}  // namespace tolvanor::wire
