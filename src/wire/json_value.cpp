#include "wire/json_value.h"

#include <algorithm>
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

// Texts of strings, memos, GUIDs, datasets, encoded objects, dates and floats are kept inside one
// pair of double quotes.
bool TJSONValue::StoredInQuotes() const {
  return KeepsEmptyText(ObjectValue) || ObjectValue == ovDataSet || (ObjectValue == ovObject && Encoded) ||
         IsDateLike(ObjectValue) || IsFloatType(ObjectValue);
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
  const bool quoted = StoredInQuotes();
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

void TJSONValue::StoreTaken(std::string&& text) {
  // What the view form stores, without copying the text: ToCharset changes nothing in UTF-8
  // or in ASCII text, and the quote pair goes on in place.
  if (text.empty() || text == "null" ||
      (Encoding != TEncodeSelect::esUtf8 && !std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      }))) {
    StoreText(std::string_view(text));
    return;
  }
  const bool quoted = StoredInQuotes();
  if (quoted) {
    text.reserve(text.size() + 2);
    text.insert(text.begin(), '"');
    text.push_back('"');
  }
  bytes_ = std::move(text);
  null_ = false;
}

std::string TJSONValue::RawText() const { return std::string(RawTextView()); }

std::string_view TJSONValue::RawTextView() const {
  std::string_view t = bytes_;
  if (!t.empty() && t.front() == '"') t.remove_prefix(1);
  if (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return TrimControlsAndSpaces(t);
}

std::optional<std::string> TJSONValue::ReadText() const {
  if (null_) return std::nullopt;
  const std::string_view raw = RawTextView();
  // Decoded from the stored bytes themselves: a large value is not copied first.
  std::string text = Encoded && !(IsBinaryType(ObjectValue) && Binary) && !raw.empty() ? DecodeStrings(raw)
                                                                                       : std::string(raw);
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
  std::string out;
  AppendJSON(out);
  return out;
}

void TJSONValue::AppendJSON(std::string& out) const {
  // X: the stored text, or what stands for a missing one. Views, so that a large value is
  // copied once, into `out`.
  std::string_view x = bytes_;
  if (x.empty()) x = null_ ? "null" : (IsTextType(ObjectValue) || IsBlobValue(ObjectValue)) ? "" : "null";
  std::string_view trimmedX = TrimControlsAndSpaces(x);

  std::string_view t = x;
  std::string made;  // t, when it had to be written anew
  if (!TrimControlsAndSpaces(t).empty() && IsQuoted(t)) t = t.substr(1, t.size() - 2);
  if (!Encoded && !TrimControlsAndSpaces(t).empty() && !LooksLikeJson(t) && !IsBlobValue(ObjectValue)) {
    made = StringToJsonString(t);
    t = made;
  }
  bool emptyDate = false;
  if (null_) {
    t = "null";
  } else if (IsDateType(ObjectValue) && (TrimControlsAndSpaces(t).empty() || trimmedX == "\"null\"")) {
    t = "\"\"";
    emptyDate = true;
  }
  if (JsonMode != TJsonMode::jmDataware) {
    out += t;
    return;
  }

  const std::size_t start = out.size();
  out.reserve(start + 100 + Tagname.size() + t.size());
  out += "{\"ObjectType\":\"";
  out += Name(TypeObject);
  out += "\", \"Direction\":\"";
  out += Name(ObjectDirection);
  out += "\", \"Encoded\":\"";
  out += Encoded ? "true" : "false";
  out += "\", \"ValueType\":\"";
  out += Name(ObjectValue);
  out += "\", \"";
  out += Tagname;
  out += "\":";
  auto quoted = [&out](std::string_view text) {
    out += '"';
    out += text;
    out += '"';
  };
  if (TypeObject == TTypeObject::toDataset) {
    out += '[';
    out += t;
    out += ']';
  } else if (ObjectValue == ovObject) {
    if (Encoded) {
      quoted(t);
    } else {
      out += t;
    }
  } else if (null_) {
    out += t;
  } else if (IsTextType(ObjectValue) || IsDateType(ObjectValue)) {
    if (emptyDate) {
      out += t;
    } else {
      quoted(t);
    }
  } else if (IsFloatType(ObjectValue)) {
    quoted(BuildStringFloat(t, TJsonMode::jmDataware));
  } else if (IsBinaryType(ObjectValue)) {
    if (IsQuoted(t)) {
      out += t;
    } else {
      quoted(t);
    }
  } else {
    out += trimmedX == "\"null\"" ? trimmedX : t;
  }
  out += '}';
  // A holder made by itself, with its default tag and no value, renders nothing.
  if (std::string_view(out).substr(start).find("\"TAGJSON\":}") != std::string_view::npos) out.resize(start);
}

bool TJSONValue::TakeJSON(std::string& out) {
  constexpr std::size_t kWorthTaking = std::size_t{1} << 20;
  // Only where the record is the head, the stored bytes as they are, and "}": an encoded text
  // stored inside its quote pair (AppendJSON's text branch then writes exactly those bytes).
  const std::string_view x = bytes_;
  if (x.size() < kWorthTaking || JsonMode != TJsonMode::jmDataware || TypeObject == TTypeObject::toDataset ||
      ObjectValue == ovObject || null_ || !Encoded || !IsTextType(ObjectValue) || IsDateType(ObjectValue) ||
      !IsQuoted(x) || TrimControlsAndSpaces(x).size() != x.size() ||
      x.find("\"TAGJSON\":}") != std::string_view::npos) {
    return false;
  }
  std::string head;
  head.reserve(out.size() + 100 + Tagname.size());
  head += out;
  head += "{\"ObjectType\":\"";
  head += Name(TypeObject);
  head += "\", \"Direction\":\"";
  head += Name(ObjectDirection);
  head += "\", \"Encoded\":\"true\", \"ValueType\":\"";
  head += Name(ObjectValue);
  head += "\", \"";
  head += Tagname;
  head += "\":";
  std::string taken = std::move(bytes_);
  bytes_.clear();
  null_ = true;
  taken.insert(0, head);  // within the spare room the value was stored with, when it has it
  taken += '}';
  out = std::move(taken);
  return true;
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
