#include "wire/json_escape.h"

namespace tolvanor::wire {

std::string StringToJsonString(std::string_view text) {
  // The eight replacements run one after the other, but none of them produces a character
  // that a later one replaces, so one pass gives the same text.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace tolvanor::wire
