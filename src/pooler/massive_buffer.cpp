/*
 * Reads a massive buffer from its JSON text. Top-level members are taken by position, not by name;
 * the MassiveValue member holds a field list and a line list, and each line's values are decoded
 * by the types of the fields they belong to. A shape that does not fit throws
 * std::invalid_argument prefixed "Invalid massive buffer:", and bad JSON throws JsonSyntaxError.
 * FromJSON builds a fresh buffer and assigns it only at the end, so a failure leaves the object as
 * it was. Lookups by field name ignore case.
 */
#include "pooler/massive_buffer.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "pooler/json_text.h"
#include "wire/ascii.h"
#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

[[noreturn]] void Malformed(const std::string& what) {
  throw std::invalid_argument("Invalid massive buffer: " + what);
}

// Only the exact text "S" is true; "s", "N" or any other value is false.
bool IsYes(element e) { return TextOf(e) == "S"; }

array ArrayOf(element e, const std::string& what) {
  array a;
  if (e.get_array().get(a)) Malformed(what + " is not an array");
  return a;
}

// The value of an object's only (first) member: writers name it, readers take it by position.
element FirstMemberOf(element e, const std::string& what) {
  object o;
  if (e.get_object().get(o) || o.size() == 0) Malformed(what + " is not an object with a member");
  return (*o.begin()).value;
}

// JSON integers are taken directly; any other value, a string or a float included, goes through
// its text to TextToInteger. The string "12" gives 12, while 3000000000 passes the parse and then
// fails the int range check.
int IntegerOf(element e, const std::string& what) {
  std::int64_t v = 0;
  if (e.type() == element_type::INT64) {
    v = e.get_int64().value();
  } else {
    try {
      v = wire::TextToInteger(TextOf(e), false);
    } catch (const wire::WireError&) {
      Malformed(what + " is not an integer");
    }
  }
  if (v < INT32_MIN || v > INT32_MAX) Malformed(what + " is out of range");
  return static_cast<int>(v);
}

// An unknown name gives ovUnknown instead of failing. "ftInteger" is retried as "ovInteger".
wire::TObjectValue TypeOf(std::string_view name) {
  if (auto t = wire::ObjectValueFromName(name)) return *t;
  // Field lists written from a dataset's own field types ("ftString") name the same types.
  if (name.size() > 2 && name.substr(0, 2) == "ft") {
    if (auto t = wire::ObjectValueFromName("ov" + std::string(name.substr(2)))) return *t;
  }
  return wire::TObjectValue::ovUnknown;
}

// Members are read by position and their names are ignored. At least 8 are required, and further
// members are skipped. A blank name fails even when every other member is valid.
TMassiveField ReadField(element e, std::size_t index) {
  const std::string what = "field " + std::to_string(index);
  object o;
  if (e.get_object().get(o)) Malformed(what + " is not an object");
  if (o.size() < 8) Malformed(what + " has " + std::to_string(o.size()) + " members, 8 expected");
  TMassiveField f;
  std::size_t position = 0;
  for (auto member : o) {
    switch (position++) {
      case 0:
        f.name = TextOf(member.value);
        break;
      case 1:
        f.type = TypeOf(TextOf(member.value));
        break;
      case 2:
        f.primary = IsYes(member.value);
        break;
      case 3:
        f.required = IsYes(member.value);
        break;
      case 4:
        f.size = IntegerOf(member.value, what + " size");
        break;
      case 5:
        f.precision = IntegerOf(member.value, what + " precision");
        break;
      case 6:
        f.readOnly = IsYes(member.value);
        break;
      case 7:
        f.autogeneration = IsYes(member.value);
        break;
      default:
        break;
    }
  }
  if (wire::TrimControlsAndSpaces(f.name).empty()) Malformed(what + " has no name");
  return f;
}

// String-typed values are decoded with DecodeStrings in ReadValue.
bool IsStringField(wire::TObjectValue t) {
  using enum wire::TObjectValue;
  return t == ovString || t == ovMemo || t == ovFixedChar || t == ovWideString || t == ovFixedWideChar ||
         t == ovWideMemo;
}

// These types carry Base64 text, decoded into raw bytes in ReadValue.
bool IsBytesField(wire::TObjectValue t) {
  using enum wire::TObjectValue;
  return t == ovBytes || t == ovVarBytes || t == ovBlob || t == ovGraphic || t == ovOraBlob || t == ovOraClob ||
         t == ovStream;
}

// After trimming, an optional minus sign and then 1 to 18 digits are accepted. "-86400" passes,
// while "1.5", "+5" and a 19-digit number do not.
bool IsWholeNumber(std::string_view text) {
  text = wire::TrimControlsAndSpaces(text);
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A column value of the values array, decoded by the field's type.
TMassiveValue ReadValue(element e, wire::TObjectValue type, const std::string& what) {
  // Null gives an absent value, and arrays and objects fail. Numbers and booleans keep their JSON
  // text, and dates must be whole seconds.
  if (e.is_null()) return std::nullopt;
  if (e.type() == element_type::ARRAY || e.type() == element_type::OBJECT) Malformed(what + " is not a value");
  std::string text = TextOf(e);
  if (IsStringField(type)) return wire::DecodeStrings(text);
  if (IsBytesField(type)) return wire::DecodeBase64(text);
  if (wire::IsDateType(type) && !IsWholeNumber(text)) Malformed(what + " is not a date (whole seconds)");
  return text;
}

// "type|value" of the old-keys array; "null" or nothing after the bar is null.
TMassiveValue ReadOldKey(element e, wire::TObjectValue type, const std::string& what) {
  if (e.is_null()) return std::nullopt;
  const std::string text = TextOf(e);
  const std::size_t bar = text.find('|');
  if (bar == std::string::npos) Malformed(what + " has no \"|\" between type and value");
  std::string value = text.substr(bar + 1);
  if (value.empty() || value == "null") return std::nullopt;
  if (wire::IsDateType(type) && !IsWholeNumber(value)) Malformed(what + " is not a date (whole seconds)");
  return value;
}

// Matching is exact and case-sensitive; anything else is mmOther.
TMassiveMode ModeOf(std::string_view text) {
  if (text == "mmInsert") return TMassiveMode::mmInsert;
  if (text == "mmUpdate") return TMassiveMode::mmUpdate;
  if (text == "mmDelete") return TMassiveMode::mmDelete;
  if (text == "mmExec") return TMassiveMode::mmExec;
  return TMassiveMode::mmOther;
}

}  // namespace

// The whole trimmed text must be one integer; from_chars accepts a leading minus but not a plus.
// "129600" gives 1.5 days.
double MassiveDays(std::string_view seconds) {
  seconds = wire::TrimControlsAndSpaces(seconds);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), n);
  if (ec != std::errc() || end != seconds.data() + seconds.size()) {
    throw wire::ConversionError("'" + std::string(seconds) + "' is not a date in whole seconds");
  }
  return static_cast<double>(n) / 86400.0;
}

// Members 0 to 3 are not read, member 4 is the table and member 5 is MassiveValue; members 6 to 11
// are optional. ReflectChanges is on only for "true" in any case. The link text holds one
// "master=detail" pair per line, as in "id=master_id\r\ncode=mcode"; a line without "=" gives an
// empty detail name.
void TMassiveDatasetBuffer::FromJSON(std::string_view text) {
  simdjson::dom::parser parser;
  element root;
  if (auto error = parser.parse(text.data(), text.size()).get(root)) {
    throw wire::JsonSyntaxError(std::string("malformed JSON: ") + simdjson::error_message(error));
  }
  object members;
  if (root.get_object().get(members)) Malformed("not a JSON object");
  if (members.size() < 6) Malformed("it has " + std::to_string(members.size()) + " members, at least 6 expected");

  TMassiveDatasetBuffer b;
  element massive;
  std::size_t position = 0;
  for (auto member : members) {
    switch (position++) {
      case 4:
        b.TableName = TextOf(member.value);
        break;
      case 5:
        massive = member.value;
        break;
      case 6:
        b.ReflectChanges = wire::EqualsIgnoringCase(wire::TrimControlsAndSpaces(TextOf(member.value)), "true");
        break;
      case 7:
        b.SequenceName = TextOf(member.value);
        break;
      case 8:
        b.SequenceField = TextOf(member.value);
        break;
      case 9:
        b.MyCompTag = TextOf(member.value);
        break;
      case 10:
        b.MasterCompTag = TextOf(member.value);
        break;
      case 11:
        if (!member.value.is_null()) {
          const std::string links = wire::DecodeStrings(TextOf(member.value));
          std::size_t start = 0;
          while (start < links.size()) {
            std::size_t end = links.find_first_of("\r\n", start);
            if (end == std::string::npos) end = links.size();
            const std::string_view line = std::string_view(links).substr(start, end - start);
            if (!line.empty()) {
              const std::size_t eq = line.find('=');
              b.MasterFields.emplace_back(line.substr(0, eq));
              b.DetailFields.emplace_back(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1));
            }
            start = end + 1;
          }
        }
        break;
      default:
        break;
    }
  }
  // A table name is required, even when every other member is valid.
  if (wire::TrimControlsAndSpaces(b.TableName).empty()) Malformed("it names no table");

  // MassiveValue must be [ {name: [fields]}, {name: [lines]} ], each list read from its object's
  // first member.
  const array parts = ArrayOf(massive, "\"MassiveValue\"");
  if (parts.size() != 2) Malformed("\"MassiveValue\" has " + std::to_string(parts.size()) + " elements, 2 expected");
  const array fields = ArrayOf(FirstMemberOf(parts.at(0).value(), "the field list"), "the field list");
  const array lines = ArrayOf(FirstMemberOf(parts.at(1).value(), "the line list"), "the line list");

  // Fields are read before lines because each line's values are decoded by field type. Keys are
  // computed once for the old-key checks.
  for (element f : fields) b.Fields.push_back(ReadField(f, b.Fields.size()));
  const std::vector<const TMassiveField*> keys = b.KeyFields();

  std::size_t index = 0;
  for (element l : lines) {
    const std::string what = "line " + std::to_string(index++);
    // Each line is an array whose first element is its value array, and that array starts with the
    // mode text.
    const array parts = ArrayOf(l, what);
    if (parts.size() == 0) Malformed(what + " is empty");
    const array values = ArrayOf(parts.at(0).value(), what + " values");
    if (values.size() == 0) Malformed(what + " has no mode");
    TMassiveLine line;
    element mode = values.at(0).value();
    if (mode.type() != element_type::STRING) Malformed(what + " mode is not a text");
    line.modeText = TextOf(mode);
    line.mode = ModeOf(line.modeText);
    switch (line.mode) {
      case TMassiveMode::mmInsert:
      case TMassiveMode::mmDelete: {
        // Inserts and deletes carry one value per field after the mode, in field-list order; extra
        // values are ignored.
        if (values.size() - 1 < b.Fields.size()) {
          Malformed(what + " has " + std::to_string(values.size() - 1) + " values for " +
                    std::to_string(b.Fields.size()) + " fields");
        }
        for (std::size_t i = 0; i < b.Fields.size(); ++i) {
          line.values.push_back(ReadValue(values.at(i + 1).value(), b.Fields[i].type,
                                          what + " value of " + b.Fields[i].name));
        }
        break;
      }
      case TMassiveMode::mmUpdate: {
        // An update's second part holds old keys in key-field order, and its third part the
        // changed field names. values[i + 1] pairs with changed[i], and a name outside the field
        // list is decoded as ovUnknown.
        if (parts.size() < 3) Malformed(what + " (an update) has no old keys and changed fields");
        const array oldKeys = ArrayOf(parts.at(1).value(), what + " old keys");
        const array changed = ArrayOf(parts.at(2).value(), what + " changed fields");
        if (changed.size() > values.size() - 1) {
          Malformed(what + " has " + std::to_string(values.size() - 1) + " values for " +
                    std::to_string(changed.size()) + " changed fields");
        }
        if (oldKeys.size() < keys.size()) {
          Malformed(what + " has " + std::to_string(oldKeys.size()) + " old keys for " + std::to_string(keys.size()) +
                    " key fields");
        }
        std::size_t i = 0;
        for (element name : changed) {
          line.changed.push_back(TextOf(name));
          const TMassiveField* field = b.FieldByName(line.changed.back());
          line.values.push_back(ReadValue(values.at(++i).value(),
                                          field ? field->type : wire::TObjectValue::ovUnknown,
                                          what + " value of " + line.changed.back()));
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
          line.oldKeys.push_back(ReadOldKey(oldKeys.at(k).value(), keys[k]->type, what + " old key " + keys[k]->name));
        }
        break;
      }
      case TMassiveMode::mmExec: {
        // The second value is the SQL text and the optional third is the parameters' JSON text;
        // both go through DecodeStrings.
        if (values.size() < 2) Malformed(what + " (a free statement) has no SQL text");
        line.sql = wire::DecodeStrings(TextOf(values.at(1).value()));
        if (values.size() > 2 && !values.at(2).value().is_null()) {
          line.params = wire::DecodeStrings(TextOf(values.at(2).value()));
        }
        break;
      }
      case TMassiveMode::mmOther:
        // The line is still kept in Lines; Apply returns false for it.
        break;  // applies nothing
    }
    b.Lines.push_back(std::move(line));
  }
  *this = std::move(b);
}

// Returns the first field whose name matches ignoring case, or -1 when none does.
int TMassiveDatasetBuffer::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    if (wire::EqualsIgnoringCase(Fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

const TMassiveField* TMassiveDatasetBuffer::FieldByName(std::string_view name) const {
  const int i = FieldIndex(name);
  return i < 0 ? nullptr : &Fields[static_cast<std::size_t>(i)];
}

// The pointers point into Fields and stay valid only while Fields is not changed.
std::vector<const TMassiveField*> TMassiveDatasetBuffer::KeyFields() const {
  std::vector<const TMassiveField*> keys;
  for (const TMassiveField& f : Fields) {
    if (f.primary) keys.push_back(&f);
  }
  return keys;
}

// An update line holds values only for its changed fields, in the order of changed; other lines
// hold one value per field by index. nullptr means the line has no value for the name, which
// differs from a present but absent (null) value; exec lines have no values at all.
const TMassiveValue* TMassiveDatasetBuffer::LineValue(const TMassiveLine& line, std::string_view name) const {
  if (line.mode == TMassiveMode::mmUpdate) {
    for (std::size_t i = 0; i < line.changed.size(); ++i) {
      if (wire::EqualsIgnoringCase(line.changed[i], name)) return &line.values[i];
    }
    return nullptr;
  }
  const int i = FieldIndex(name);
  if (i < 0 || static_cast<std::size_t>(i) >= line.values.size()) return nullptr;
  return &line.values[static_cast<std::size_t>(i)];
}

}  // namespace tolvanor::pooler
