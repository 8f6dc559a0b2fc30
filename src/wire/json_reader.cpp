/*
 * Parses JSON with simdjson's DOM parser and turns objects into member lists in document order.
 * Parse raises JsonSyntaxError on malformed input, MemberOf renders one value as text, and
 * MembersOf folds repeated keys. ReadRootMembers and ReadFirstArray each own a parser for the
 * call, so the parsed views never outlive them.
 */
#include "wire/json_reader.h"

#include <simdjson.h>

#include <unordered_map>

#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

element Parse(simdjson::dom::parser& parser, std::string_view json) {
  element root;
  auto error = parser.parse(json.data(), json.size()).get(root);
  if (error) throw JsonSyntaxError(std::string("malformed JSON: ") + simdjson::error_message(error));
  return root;
}

JsonMember MemberOf(std::string_view key, element value) {
  JsonMember m;
  m.key = key;
  switch (value.type()) {
    // Strings arrive unescaped; numbers, objects and arrays fall to the default branch and come
    // back as minified JSON text. A JSON null leaves text empty and sets isNull.
    case element_type::STRING: m.text = std::string_view(value.get_string()); break;
    case element_type::NULL_VALUE: m.isNull = true; break;
    case element_type::BOOL: m.text = bool(value.get_bool()) ? "true" : "false"; break;
    default: m.text = simdjson::minify(value); break;
  }
  return m;
}

JsonMembers MembersOf(simdjson::dom::object object, std::size_t textsOf = SIZE_MAX) {
  JsonMembers members;
  // Keys as views into the parser's own buffer, which outlives this loop. Records have five
  // members, so a linear search is cheapest; large objects get an index.
  std::vector<std::string_view> keys;
  std::unordered_map<std::string_view, std::size_t> index;
  constexpr std::size_t kLinearLimit = 16;
  for (auto field : object) {
    // at == keys.size() means a new key. For keys a, b, a the third field finds at = 0 and
    // replaces members[0], so two members remain and a holds its last value.
    std::size_t at = keys.size();
    if (keys.size() < kLinearLimit) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == field.key) {
          at = i;
          break;
        }
      }
    } else {
      // The index is built once, on the first field past sixteen keys. try_emplace keeps a
      // repeated key's first position and gives a new key the next one.
      if (index.empty()) {
        for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], i);
      }
      auto [it, fresh] = index.try_emplace(field.key, keys.size());
      at = it->second;
    }
    // textsOf counts folded positions: with 4, the fifth distinct key keeps only its key.
    JsonMember member = at < textsOf ? MemberOf(field.key, field.value) : JsonMember{std::string(field.key), {}, false};
    if (at == keys.size()) {
      keys.push_back(field.key);
      members.push_back(std::move(member));
    } else {
      members[at] = std::move(member);
    }
  }
  return members;
}

}  // namespace

JsonMembers ReadRootMembers(std::string_view json, std::size_t textsOf) {
  simdjson::dom::parser parser;
  element root = Parse(parser, json);
  if (root.type() != element_type::OBJECT) return {};
  return MembersOf(root.get_object(), textsOf);
}

std::vector<std::optional<JsonMembers>> ReadFirstArray(std::string_view json) {
  simdjson::dom::parser parser;
  element root = Parse(parser, json);
  std::vector<std::optional<JsonMembers>> elements;
  if (root.type() != element_type::OBJECT) return elements;
  simdjson::dom::object object = root.get_object();
  auto first = object.begin();
  if (first == object.end()) return elements;
  // The last occurrence of the first key wins, as for every repeated key.
  element value = first.value();
  std::string_view firstKey = first.key();
  for (auto field : object) {
    if (field.key == firstKey) value = field.value;
  }
  if (value.type() != element_type::ARRAY) return elements;
  for (element item : value.get_array()) {
    if (item.type() == element_type::OBJECT) {
      elements.emplace_back(MembersOf(item.get_object()));
    } else {
      // Non-object elements stay as nullopt so positions match the array's indices.
      elements.emplace_back(std::nullopt);
    }
  }
  return elements;
}

}  // namespace tolvanor::wire
