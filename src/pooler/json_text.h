// The text of a JSON member as the pooler's readers take it: strings as they are, every other
// value (numbers, booleans, nested objects and arrays) as its JSON text.
#pragma once

#include <string>
#include <string_view>

#include <simdjson.h>

namespace tolvanor::pooler {

inline std::string TextOf(simdjson::dom::element e) {
  if (e.type() == simdjson::dom::element_type::STRING) return std::string(std::string_view(e.get_string()));
  return simdjson::minify(e);
}

}  // namespace tolvanor::pooler
