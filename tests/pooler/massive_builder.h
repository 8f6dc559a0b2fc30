// Massive buffers written as clients write them: field objects, lines and the buffer object
// with its members in their order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wire/value_encoding.h"

namespace tolvanor::testing {

inline std::string MassiveField(std::string_view name, std::string_view type, bool primary, bool readOnly = false,
                                bool autogen = false) {
  auto yn = [](bool b) { return b ? "S" : "N"; };
  return "{\"Field\":\"" + std::string(name) + "\", \"Type\":\"" + std::string(type) + "\", \"Primary\":\"" +
         yn(primary) + "\", \"Required\":\"N\", \"Size\":20, \"Precision\":0, \"ReadOnly\":\"" + yn(readOnly) +
         "\", \"Autogeneration\":\"" + yn(autogen) + "\"}";
}

inline std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Members 0 to 5, then the optional members when `reflect` or a tag is given.
inline std::string MassiveBuffer(std::string_view table, const std::vector<std::string>& fields,
                                 const std::vector<std::string>& lines, bool reflect = false,
                                 std::string_view myTag = "", std::string_view masterTag = "") {
  std::string text =
      "{\"ObjectType\":\"toMassive\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovObject\", "
      "\"TableName\":\"" +
      std::string(table) + "\", \"MassiveValue\":[{\"fields\":[" + Joined(fields) + "]}, {\"lines\":[" +
      Joined(lines) + "]}]";
  if (reflect || !myTag.empty() || !masterTag.empty()) {
    text += std::string(", \"reflectionchanges\":\"") + (reflect ? "true" : "false") +
            "\", \"sequencename\":\"\", \"sequencefield\":\"\", \"mycomptag\":\"" + std::string(myTag) +
            "\", \"mastercomptag\":\"" + std::string(masterTag) + "\", \"mastercompfields\":\"\"";
  }
  return text + "}";
}

// A value of a line: null, or the text in the form of its field's type (strings encoded).
inline std::string Str(std::string_view text) { return "\"" + wire::EncodeStrings(text) + "\""; }
inline std::string Raw(std::string_view text) { return "\"" + std::string(text) + "\""; }
inline const char* kNull = "null";

inline std::string InsertLine(const std::vector<std::string>& values) {
  return "[[\"mmInsert\", " + Joined(values) + "]]";
}
inline std::string DeleteLine(const std::vector<std::string>& values) {
  return "[[\"mmDelete\", " + Joined(values) + "]]";
}
// values: the new values of `changed`; oldKeys: "type|value" texts.
inline std::string UpdateLine(const std::vector<std::string>& values, const std::vector<std::string>& oldKeys,
                              const std::vector<std::string>& changed) {
  std::vector<std::string> keys, names;
  for (const std::string& k : oldKeys) keys.push_back("\"" + k + "\"");
  for (const std::string& n : changed) names.push_back("\"" + n + "\"");
  return "[[\"mmUpdate\", " + Joined(values) + "], [" + Joined(keys) + "], [" + Joined(names) + "]]";
}
inline std::string ExecLine(std::string_view sql, std::string_view params = "") {
  return "[[\"mmExec\", \"" + wire::EncodeStrings(sql) + "\", \"" + wire::EncodeStrings(params) + "\"]]";
}

}  // namespace tolvanor::testing
