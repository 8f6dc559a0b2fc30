#include "wire/json_value.h"

#include <cstring>

#include "wire/dataset_json.h"
#include "wire/value_encoding.h"
#include "wire/value_groups.h"

namespace tolvanor::wire {
namespace {

using enum TObjectValue;

bool Contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

bool IsQuoted(std::string_view text) { return text.size() >= 2 && text.front() == '"' && text.back() == '"'; }

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

}  // namespace

void TJSONValue::StoreNull() {
  null_ = true;
  bytes_.clear();
}

void TJSONValue::StoreText(std::string_view text, std::string* donor) {
  if (text.empty() || text == "null") {
    if (KeepsEmptyText(ObjectValue)) {
      null_ = false;
      bytes_.clear();
    } else {
      StoreNull();
    }
    return;
  }
  bool quoted = KeepsEmptyText(ObjectValue) || ObjectValue == ovDataSet || (ObjectValue == ovObject && Encoded) ||
                IsDateLike(ObjectValue) || IsFloatType(ObjectValue);
  if (Encoding == TEncodeSelect::esUtf8) {
    const std::size_t size = text.size() + (quoted ? 2 : 0);
    if (donor != nullptr && text.size() >= donor->size() / 2 && size <= donor->size() &&
        text.data() >= donor->data() && text.data() + text.size() <= donor->data() + donor->size()) {
      // The text, moved to the front of the donor's own room (most of which it fills).
      std::memmove(donor->data() + (quoted ? 1 : 0), text.data(), text.size());
      if (quoted) {
        (*donor)[0] = '"';
        (*donor)[size - 1] = '"';
      }
      donor->resize(size);
      bytes_ = std::move(*donor);
      donor->clear();
      null_ = false;
      return;
    }
    // One copy of the text, whatever its size (`text` may view bytes_ itself).
    std::string stored;
    stored.reserve(text.size() + (quoted ? 2 : 0));
    if (quoted) stored += '"';
    stored += text;
    if (quoted) stored += '"';
    bytes_ = std::move(stored);
  } else {
    std::string stored = ToCharset(text, Encoding);
    bytes_ = quoted ? Quote(stored) : std::move(stored);
  }
  null_ = false;
}

std::string TJSONValue::RawText() const {
  std::string_view t = bytes_;
  if (!t.empty() && t.front() == '"') t.remove_prefix(1);
  if (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(TrimControlsAndSpaces(t));
}

std::optional<std::string> TJSONValue::ReadText() const {
  if (null_) return std::nullopt;
  std::string text = RawText();
  if (Encoded && !(IsBinaryType(ObjectValue) && Binary) && !text.empty()) text = DecodeStrings(text);
  if (ObjectValue == ovString && !text.empty() && text.front() == '"') {
    text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
  }
  return text;
}

Variant TJSONValue::ReadValue() const {
  std::optional<std::string> read = ReadText();
  if (!read) return Variant::Null();
  std::string& t = *read;
  bool emptyOrNull = t.empty() || EqualsIgnoringCase(t, "null");
  if (IsFloatType(ObjectValue)) {
    return Variant::Float(emptyOrNull ? 0.0 : TextToFloat(BuildFloatString(t)));
  }
  if (IsDateLike(ObjectValue)) {
    if (emptyOrNull) return Variant::DateTime(0);
    if (Contains(t, '/') || Contains(t, '-')) return Variant::Text(std::move(t));
    return Variant::DateTime(UnixToDateTime(TextToInteger(t, true)));
  }
  if (IsIntegerType(ObjectValue)) {
    if (ObjectValue == ovBoolean) return Variant::Boolean(ReadBooleanText(t));
    if (emptyOrNull) return Variant::Text(std::move(t));
    return Variant::Integer(TextToInteger(t, ObjectValue == ovLargeint || ObjectValue == ovLongWord));
  }
  return Variant::Text(std::move(t));
}

std::string TJSONValue::ToJSON() const {
  // X: the stored text, or what stands for a missing one.
  std::string x = bytes_;
  if (x.empty()) x = null_ ? "null" : (IsTextType(ObjectValue) || IsBlobValue(ObjectValue)) ? "" : "null";
  std::string_view trimmedX = TrimControlsAndSpaces(x);

  std::string t = x;
  if (!TrimControlsAndSpaces(t).empty() && IsQuoted(t)) t = t.substr(1, t.size() - 2);
  if (!Encoded && !TrimControlsAndSpaces(t).empty() && !LooksLikeJson(t) && !IsBlobValue(ObjectValue)) {
    t = StringToJsonString(t);
  }
  bool emptyDate = false;
  if (null_) {
    t = "null";
  } else if (IsDateType(ObjectValue) && (TrimControlsAndSpaces(t).empty() || trimmedX == "\"null\"")) {
    t = "\"\"";
    emptyDate = true;
  }
  if (JsonMode != TJsonMode::jmDataware) return t;

  std::string slot;
  if (TypeObject == TTypeObject::toDataset) {
    slot = "[" + t + "]";
  } else if (ObjectValue == ovObject) {
    slot = Encoded ? Quote(t) : t;
  } else if (null_) {
    slot = t;
  } else if (IsTextType(ObjectValue) || IsDateType(ObjectValue)) {
    slot = emptyDate ? t : Quote(t);
  } else if (IsFloatType(ObjectValue)) {
    slot = Quote(BuildStringFloat(t, TJsonMode::jmDataware));
  } else if (IsBinaryType(ObjectValue)) {
    slot = IsQuoted(t) ? t : Quote(t);
  } else {
    slot = trimmedX == "\"null\"" ? std::string(trimmedX) : t;
  }

  std::string record;
  record.reserve(100 + Tagname.size() + slot.size());
  record += "{\"ObjectType\":\"";
  record += Name(TypeObject);
  record += "\", \"Direction\":\"";
  record += Name(ObjectDirection);
  record += "\", \"Encoded\":\"";
  record += Encoded ? "true" : "false";
  record += "\", \"ValueType\":\"";
  record += Name(ObjectValue);
  record += "\", \"";
  record += Tagname;
  record += "\":";
  record += slot;
  record += '}';
  // A holder made by itself, with its default tag and no value, renders nothing.
  if (record.find("\"TAGJSON\":}") != std::string::npos) return {};
  return record;
}

void TJSONValue::LoadFromDataset(Dataset& dataset, const DatasetJsonOptions& options) {
  LoadDatasetText(options.TableName, RenderDatasetJSON(dataset, options), options.EncodedValue,
                  options.JsonModeD);
}

void TJSONValue::LoadDatasetText(std::string_view tableName, std::string renderedText, bool encodedValue,
                                 TJsonMode jsonModeD) {
  Tagname = LowerAscii(tableName);
  if (jsonModeD == TJsonMode::jmDataware && TrimControlsAndSpaces(Tagname).empty()) Tagname = "zazovada";
  TypeObject = TTypeObject::toDataset;
  ObjectDirection = TObjectDirection::odINOUT;
  ObjectValue = ovDataSet;
  Encoded = encodedValue;
  JsonMode = jsonModeD;
  null_ = renderedText.empty();
  bytes_ = std::move(renderedText);
}

}  // namespace tolvanor::wire
