// The dataset lines of OpenDatasets: a JSON array with one array per dataset,
//   [["<SQL, encoded>", "<parameter list text, encoded>", "true", "false", "false"], ...]
// member 0 the statement, 1 its parameters (only when the element has more than one member),
// 2 binary event, 3 metadata (read, not used), 4 compatible mode. Texts are decoded with
// DecodeStrings; a flag is on when its text, trimmed, is "true" ignoring case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanor::pooler {

struct TDatasetLine {
  std::string sql;
  std::optional<std::string> params;  // the parameter list text (TDWParams::FromJSON)
  bool binaryEvent = false;
  bool metaData = false;
  bool compatibleMode = false;
};

// Throws wire::JsonSyntaxError for malformed JSON and std::invalid_argument for JSON of
// another shape (a root that is not an array, an element that is not an array of texts).
std::vector<TDatasetLine> ReadDatasetLines(std::string_view text);

}  // namespace tolvanor::pooler
