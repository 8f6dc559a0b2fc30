// Remote SQL requests over HTTP as the desktop and mobile clients send them: parameter records in
// form fields, and the reply's output parameters read back.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/dw_params.h"
#include "wire/json_param.h"

namespace tolvanor::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string Record(std::string_view name, wire::TObjectValue type, std::string_view value, bool encoded,
                          wire::TObjectDirection direction = wire::TObjectDirection::odINOUT) {
  wire::TJSONParam p;
  p.SetParamName(name);
  p.SetObjectDirection(direction);
  p.SetObjectValue(type);
  p.SetValue(value, encoded);
  return p.ToJSON();
}
inline std::string Text(std::string_view name, std::string_view value) {
  return Record(name, wire::TObjectValue::ovString, value, true);
}
inline std::string Flag(std::string_view name, bool value) {
  return Record(name, wire::TObjectValue::ovBoolean, value ? "true" : "false", false);
}

// The fields a client sends with every statement method.
inline Fields Frame(Fields more = {}) {
  Fields f{{"Pooler", Text("Pooler", "TDM_RDW.RDWPDB")},
           {"Error", Flag("Error", false)},
           {"MessageError", Text("MessageError", "")},
           {"Result", Record("Result", wire::TObjectValue::ovString, "", true, wire::TObjectDirection::odOUT)},
           {"RowsAffected",
            Record("RowsAffected", wire::TObjectValue::ovInteger, "0", false, wire::TObjectDirection::odOUT)}};
  f.insert(f.end(), more.begin(), more.end());
  return f;
}

// The reply's output parameters, read from its PARAMS as a parameter list.
inline wire::TDWParams ReplyParams(const std::string& body) {
  wire::TDWParams params;
  const std::size_t start = body.find("{\"PARAMS\":[");
  const std::size_t end = body.rfind("], \"RESULT\":[");
  if (start != 0 || end == std::string::npos) throw std::runtime_error("not a PARAMS/RESULT reply: " + body);
  params.FromJSON(body.substr(11, end - 11));
  return params;
}

}  // namespace tolvanor::testing
