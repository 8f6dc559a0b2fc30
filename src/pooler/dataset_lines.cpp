/*
 * Parses the OpenDatasets request text into TDatasetLine records. simdjson builds a DOM of the
 * whole text, and the root must be an array whose every element is a non-empty array. Each
 * element's members are read by position into the statement, the parameter text and three flags.
 * Members after the fifth are ignored, and missing trailing members leave the struct's defaults:
 * no params and every flag false.
 */
#include "pooler/dataset_lines.h"

#include <simdjson.h>

#include <stdexcept>

#include "pooler/json_text.h"
#include "wire/ascii.h"
#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A flag is on only when its text, trimmed of controls and spaces, equals "true" ignoring case;
// any other text reads as false.
bool FlagOf(element e) { return wire::EqualsIgnoringCase(wire::TrimControlsAndSpaces(TextOf(e)), "true"); }

}  // namespace

std::vector<TDatasetLine> ReadDatasetLines(std::string_view text) {
  simdjson::dom::parser parser;
  element root;
  if (auto error = parser.parse(text.data(), text.size()).get(root)) {
    throw wire::JsonSyntaxError(std::string("malformed JSON: ") + simdjson::error_message(error));
  }
  simdjson::dom::array datasets;
  if (root.get_array().get(datasets)) throw std::invalid_argument("The dataset lines are not a JSON array");
  std::vector<TDatasetLine> lines;
  std::size_t index = 0;
  for (element item : datasets) {
    simdjson::dom::array members;
    // An empty array is refused because member 0, the statement, is required; the index in the
    // message counts from 0.
    if (item.get_array().get(members) || members.size() == 0) {
      throw std::invalid_argument("Dataset line " + std::to_string(index) + " is not an array with a statement");
    }
    TDatasetLine line;
    std::size_t position = 0;
    for (element member : members) {
      switch (position++) {
        case 0:
          line.sql = wire::DecodeStrings(TextOf(member));
          break;
        case 1:
          line.params = wire::DecodeStrings(TextOf(member));
          break;
        case 2:
          line.binaryEvent = FlagOf(member);
          break;
        case 3:
          line.metaData = FlagOf(member);
          break;
        case 4:
          line.compatibleMode = FlagOf(member);
          break;
        default:
          break;
      }
    }
    lines.push_back(std::move(line));
    ++index;
  }
  return lines;
}

}  // namespace tolvanor::pooler
