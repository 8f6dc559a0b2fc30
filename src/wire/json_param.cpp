#include "wire/json_param.h"

#include <algorithm>

#include "wire/errors.h"
#include "wire/json_reader.h"
#include "wire/value_encoding.h"
#include "wire/value_groups.h"

namespace tolvanor::wire {
namespace {

using enum TObjectValue;

bool IsBlankOrNull(std::string_view text) {
  std::string_view t = TrimControlsAndSpaces(text);
  return t.empty() || EqualsIgnoringCase(t, "null");
}

Variant Zero(TObjectValue requested) {
  if (requested == ovBoolean) return Variant::Boolean(false);
  if (IsFloatType(requested)) return Variant::Float(0);
  if (IsDateType(requested)) return Variant::DateTime(0);
  return Variant::Integer(0);
}

// Texts of the record members to enumerators; unknown texts take these defaults.
TTypeObject TypeObjectOf(std::string_view text) { return TypeObjectFromName(text).value_or(TTypeObject::toObject); }
TObjectDirection DirectionOf(std::string_view text) {
  return DirectionFromName(text).value_or(TObjectDirection::odOUT);
}
TObjectValue ValueTypeOf(std::string_view text) { return ObjectValueFromName(text).value_or(ovSingle); }
bool EncodedOf(std::string_view text) { return EqualsIgnoringCase(text, "true"); }

std::string RemoveCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

TJSONParam::TJSONParam(TEncodeSelect encoding) : encoding_(encoding) {}

void TJSONParam::SetObjectDirection(TObjectDirection d) {
  direction_ = d;
  holder_.ObjectDirection = d;
}

void TJSONParam::SetObjectValue(TObjectValue v) {
  objectValue_ = v;
  binary_ = IsBlobValue(v);
}

void TJSONParam::SetEncoded(bool encoded) {
  encoded_ = encoded;
  holder_.Encoded = encoded;
}

void TJSONParam::SetParamName(std::string_view name) {
  paramName_ = UpperAscii(name);
  holder_.Tagname = paramName_;
}

void TJSONParam::SyncHolder() {
  holder_.JsonMode = jsonMode_;
  holder_.Encoded = encoded_;
  holder_.TypeObject = typeObject_;
  holder_.ObjectDirection = direction_;
  holder_.ObjectValue = objectValue_;
  holder_.Encoding = encoding_;
  holder_.Binary = binary_;
  holder_.FloatDecimalFormat = FloatDecimalFormat;
  holder_.Tagname = paramName_;
}

// --- Values ---------------------------------------------------------------------------------

void TJSONParam::SetValue(std::string_view text, bool encode) {
  encoded_ = encode;
  binary_ = IsBlobValue(objectValue_);
  SyncHolder();
  if (holder_.IsNull() && (text.empty() || text == "null")) {
    holder_.StoreNull();
  } else if (!encode || IsBinaryType(objectValue_)) {
    holder_.StoreText(text);
  } else {
    holder_.StoreTaken(EncodeStrings(text));
  }
}

void TJSONParam::SetStoredValue(std::string&& stored, bool encode) {
  if (stored.empty()) {
    SetValue(std::string_view(), encode);
    return;
  }
  encoded_ = encode;
  binary_ = IsBlobValue(objectValue_);
  SyncHolder();
  holder_.StoreTaken(std::move(stored));
}

bool TJSONParam::StoresEncoded(bool encode) const { return encode && !IsBinaryType(objectValue_); }

void TJSONParam::SetDataValue(const Variant& value, TObjectValue given) {
  if (value.IsNullOrUnassigned()) return;
  // The text is made before anything changes, so a value that does not convert leaves the
  // parameter as it was.
  std::string text;
  TObjectValue type = given;
  bool encoded = encoded_;
  if (given == ovUnknown || given == ovVariant) {
    type = ovString;
    encoded = true;
    text = value.ToText();
  } else if (given == ovGuid) {
    return;  // GUIDs are only ever set as texts through the readers
  } else if (IsTextType(given) || given == ovObject) {
    type = given == ovObject ? ovObject : ovString;
    text = value.ToText();
  } else if (IsIntegerType(given)) {
    encoded = false;
    text = given == ovBoolean ? BooleanToString(value.ToBoolean()) : std::to_string(value.ToInteger(true));
  } else if (IsFloatType(given)) {
    type = ovFloat;
    encoded = false;
    text = BuildStringFloat(FloatToText(value.ToFloat()), jsonMode_, FloatDecimalFormat);
  } else if (IsDateLike(given)) {
    type = ovDateTime;
    encoded = false;
    text = std::to_string(DateTimeToUnix(value.ToDateTime()));
  } else {
    return;  // cursors, datasets, interfaces and binary values are not set this way
  }
  SetObjectValue(type);
  SetValue(text, encoded);
}

Variant TJSONParam::GetAs(TObjectValue requested) const {
  const TObjectValue stored = holder_.ObjectValue;
  if (requested == ovUnknown || requested == ovVariant) return holder_.ReadValue();

  if (IsTextType(requested)) {
    if (holder_.IsNull()) return Variant::Text({});
    std::string text = holder_.ReadValue().ToText();
    if (cripto_.Use && (stored == ovString || stored == ovFixedChar || stored == ovWideString)) {
      text = cripto_.Decrypt(text);
    }
    return Variant::Text(std::move(text));
  }

  if (IsIntegerType(requested) || IsFloatType(requested) || IsDateType(requested)) {
    if (holder_.IsNull()) return Zero(requested);
    if (requested == stored) {
      Variant v = holder_.ReadValue();
      if (v.kind() == Variant::Kind::Text && IsBlankOrNull(v.text())) return Zero(requested);
      return v;
    }
    std::string text = *holder_.ReadText();
    if (requested == ovBoolean) return Variant::Boolean(ReadBooleanText(text));
    if (IsBlankOrNull(text)) return Zero(requested);
    if (IsIntegerType(requested)) {
      return Variant::Integer(TextToInteger(text, requested == ovLargeint || requested == ovLongWord));
    }
    if (IsFloatType(requested)) return Variant::Float(TextToFloat(BuildFloatString(text)));
    return Variant::Text(std::move(text));  // a date asked of another type: its text as it is
  }

  if (IsBinaryType(requested)) {
    if (holder_.IsNull() || holder_.Bytes().empty()) return Variant::Null();
    return Variant::Bytes(DecodeBase64(holder_.RawText()));
  }
  return Variant();
}

Variant TJSONParam::Value() const {
  const TObjectValue own = objectValue_;
  try {
    if (IsTextType(own)) {
      if (holder_.IsNull()) return Variant::Text({});
      std::string text = holder_.ReadValue().ToText();
      if (cripto_.Use) text = cripto_.Decrypt(text);
      return Variant::Text(std::move(text));
    }
    if (IsIntegerType(own) || IsFloatType(own)) {
      if (holder_.IsNull()) return Zero(own);
      return GetAs(own);
    }
    if (IsDateType(own) || IsBinaryType(own)) {
      if (holder_.IsNull()) return Variant::Null();
      return GetAs(own);
    }
    // Objects, datasets and the other kinds answer with what they hold.
    return holder_.ReadValue();
  } catch (const ConversionError&) {
    if (holder_.ObjectValue != own) return Variant::Null();
    throw;
  }
}

void TJSONParam::SetValue(const Variant& value) { SetDataValue(value, objectValue_); }

std::string TJSONParam::AsString() const { return GetAs(ovString).ToText(); }
void TJSONParam::SetAsString(std::string_view text) {
  // What SetDataValue does with a text given as ovString, without copying the text twice.
  SetObjectValue(ovString);
  SetValue(text, encoded_);
}
std::int32_t TJSONParam::AsInteger() const { return static_cast<std::int32_t>(GetAs(ovInteger).ToInteger(false)); }
void TJSONParam::SetAsInteger(std::int32_t n) { SetDataValue(Variant::Integer(n), ovInteger); }
std::int32_t TJSONParam::AsSmallInt() const { return static_cast<std::int32_t>(GetAs(ovSmallint).ToInteger(false)); }
void TJSONParam::SetAsSmallInt(std::int32_t n) { SetDataValue(Variant::Integer(n), ovSmallint); }
std::int32_t TJSONParam::AsShortInt() const { return static_cast<std::int32_t>(GetAs(ovShortint).ToInteger(false)); }
void TJSONParam::SetAsShortInt(std::int32_t n) { SetDataValue(Variant::Integer(n), ovShortint); }
std::int32_t TJSONParam::AsWord() const { return static_cast<std::int32_t>(GetAs(ovWord).ToInteger(false)); }
void TJSONParam::SetAsWord(std::int32_t n) { SetDataValue(Variant::Integer(n), ovWord); }
std::int64_t TJSONParam::AsLongWord() const { return GetAs(ovLongWord).ToInteger(true); }
void TJSONParam::SetAsLongWord(std::int64_t n) { SetDataValue(Variant::Integer(n), ovLongWord); }
std::int64_t TJSONParam::AsLargeInt() const { return GetAs(ovLargeint).ToInteger(true); }
void TJSONParam::SetAsLargeInt(std::int64_t n) { SetDataValue(Variant::Integer(n), ovLargeint); }
bool TJSONParam::AsBoolean() const { return GetAs(ovBoolean).ToBoolean(); }
void TJSONParam::SetAsBoolean(bool b) { SetDataValue(Variant::Boolean(b), ovBoolean); }
double TJSONParam::AsFloat() const { return GetAs(ovFloat).ToFloat(); }
void TJSONParam::SetAsFloat(double d) { SetDataValue(Variant::Float(d), ovFloat); }
float TJSONParam::AsSingle() const { return static_cast<float>(GetAs(ovSingle).ToFloat()); }
void TJSONParam::SetAsSingle(float f) { SetDataValue(Variant::Float(f), ovSingle); }
double TJSONParam::AsCurrency() const { return RoundCurrency(GetAs(ovCurrency).ToFloat()); }
void TJSONParam::SetAsCurrency(double d) { SetDataValue(Variant::Float(RoundCurrency(d)), ovCurrency); }
double TJSONParam::AsBCD() const { return RoundCurrency(GetAs(ovBCD).ToFloat()); }
void TJSONParam::SetAsBCD(double d) { SetDataValue(Variant::Float(RoundCurrency(d)), ovBCD); }
double TJSONParam::AsFMTBCD() const { return GetAs(ovFMTBcd).ToFloat(); }
void TJSONParam::SetAsFMTBCD(double d) { SetDataValue(Variant::Float(d), ovFMTBcd); }
double TJSONParam::AsDate() const { return AsDateTime(); }
void TJSONParam::SetAsDate(double days) { SetDataValue(Variant::DateTime(days), ovDate); }
double TJSONParam::AsTime() const { return AsDateTime(); }
void TJSONParam::SetAsTime(double days) { SetDataValue(Variant::DateTime(days), ovTime); }
double TJSONParam::AsDateTime() const { return GetAs(ovDateTime).ToDateTime(); }
void TJSONParam::SetAsDateTime(double days) { SetDataValue(Variant::DateTime(days), ovDateTime); }
void TJSONParam::SetAsObject(std::string_view json) { SetDataValue(Variant::Text(std::string(json)), ovObject); }
std::string TJSONParam::AsByteString() const { return DecodeBase64(AsString()); }

void TJSONParam::Clear() {
  holder_.StoreNull();
  SetValue("", true);
}

void TJSONParam::LoadFromStream(std::string_view bytes) {
  SetObjectValue(ovBlob);
  SetStoredValue(EncodeBase64(bytes), true);
  binary_ = true;
  holder_.Binary = true;
}

std::string TJSONParam::SaveToStream() const {
  std::string bytes;
  AppendStreamBytes(bytes);
  return bytes;
}

void TJSONParam::AppendStreamBytes(std::string& out) const {
  if (holder_.IsNull()) return;
  AppendDecodedBase64(out, holder_.RawTextView());
}

// --- JSON -----------------------------------------------------------------------------------

std::string TJSONParam::ToJSON() {
  std::string out;
  AppendJSON(out);
  return out;
}

void TJSONParam::TakeJSON(std::string& out) {
  SyncHolder();
  if (jsonMode_ == TJsonMode::jmPureJSON || !holder_.TakeJSON(out)) AppendJSON(out);
}

void TJSONParam::AppendJSON(std::string& out) {
  SyncHolder();
  const std::size_t start = out.size();
  holder_.AppendJSON(out);
  if (jsonMode_ != TJsonMode::jmPureJSON || LooksLikeJson(std::string_view(out).substr(start))) return;
  // A plain value in pure mode goes out as a one-member object, inserted unchanged.
  out.insert(start, "{\"" + paramName_ + "\" : \"");
  out += "\"}";
}

namespace {

// A record whose value is one large JSON string of plain characters (printable ASCII without
// quote or backslash, as Base64 is) reads as valid or not, and with the same members, when that
// string is empty: the record with it emptied, so that the JSON reader does not copy the value
// twice. Empty when the value is small or not such a string.
std::string WithPlainStringEmptied(std::string_view record, std::string_view value) {
  constexpr std::size_t kLarge = 64 * 1024;
  if (value.size() < kLarge) return {};
  const std::size_t start = static_cast<std::size_t>(value.data() - record.data());
  const std::size_t end = start + value.size();
  if (start == 0 || record[start - 1] != '"' || end >= record.size() || record[end] != '"') return {};
  for (char c : value) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return {};
  }
  // The quote before it opens a string (outside strings, a quote always does).
  bool inString = false;
  for (std::size_t k = 0; k < start; ++k) {
    if (!inString) {
      inString = record[k] == '"';
    } else if (record[k] == '\\') {
      ++k;
    } else if (record[k] == '"') {
      inString = false;
    }
  }
  if (!inString) return {};
  std::string emptied;
  emptied.reserve(record.size() - value.size());
  emptied.append(record.substr(0, start)).append(record.substr(end));
  return emptied;
}

}  // namespace

void TJSONParam::FromJSON(std::string_view text, std::string* donor) {
  // A record can be as large as the body: copied only when there are line breaks to remove
  // (the copy is then what the value may take).
  std::string withoutCrLf;
  if (text.find("\r\n") != std::string_view::npos) {
    withoutCrLf = RemoveCrLf(text);
    donor = &withoutCrLf;
  }
  std::string_view record = withoutCrLf.empty() ? text : std::string_view(withoutCrLf);
  if (record.empty() || (record.front() != '{' && record.front() != '[')) return;
  std::string_view value = CutValue(record);
  // The fifth member's key is the name; its value is the cut above. A large plain value is
  // left out of the reading when that changes nothing read (a member before it that reads
  // empty is read again from the whole record).
  const std::string emptied = WithPlainStringEmptied(record, value);
  JsonMembers members = ReadRootMembers(emptied.empty() ? record : std::string_view(emptied), 4);
  if (!emptied.empty() && std::any_of(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(members.size(), 4)),
                                      [](const JsonMember& m) { return m.text.empty(); })) {
    members = ReadRootMembers(record, 4);
  }
  if (members.empty()) return;
  auto member = [&](std::size_t i) -> std::string_view {
    return i < members.size() ? std::string_view(members[i].text) : std::string_view();
  };
  typeObject_ = TypeObjectOf(member(0));
  SetObjectDirection(DirectionOf(member(1)));
  SetEncoded(EncodedOf(member(2)));
  objectValue_ = ValueTypeOf(member(3));
  // The record's own key, lower-cased and kept as it is (not through the name setter).
  paramName_ = members.size() > 4 ? LowerAscii(members[4].key) : std::string();

  // The value is stored straight from the record (it can be as large as the body).
  std::string decoded;
  if (objectValue_ == ovGuid) {
    value = decoded = DecodeStrings(value);
    donor = nullptr;
  }
  binary_ = IsBinaryType(objectValue_);
  SyncHolder();
  holder_.StoreText(value, donor);
}

std::string_view CutValue(std::string_view record) {
  if (record.empty()) return {};
  constexpr std::string_view kMarker = "\"ValueType\":\"";
  std::size_t at = record.find(kMarker);
  // Without the marker the cut starts where it would after a marker at the very beginning:
  // a record written with blanks after its colons yields a wrong value, as devices expect.
  std::size_t start = at == std::string_view::npos ? kMarker.size() - 1 : at + kMarker.size();
  std::string_view rest = start < record.size() ? record.substr(start) : std::string_view();
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return {};
  rest.remove_prefix(colon + 1);
  if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  if (rest == "}") return {};
  std::size_t brace = rest.rfind('}');
  if (brace != std::string_view::npos) rest = rest.substr(0, brace);
  if (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return rest;
}

// --- Copies ---------------------------------------------------------------------------------

void TJSONParam::CopyFrom(const TJSONParam* source) {
  if (source == nullptr) throw InvalidDWParam();
  const TJSONParam src = *source;  // the source may be this parameter
  bool sourceNull = src.IsNull();
  std::string text = IsBinaryType(src.objectValue_) ? EncodeBase64(src.SaveToStream()) : src.Value().ToText();
  typeObject_ = src.typeObject_;
  SetObjectDirection(src.direction_);
  SetEncoded(src.encoded_);
  SetObjectValue(src.objectValue_);
  paramName_ = src.paramName_;
  if (sourceNull) {
    // A null source stays null in the copy (its untyped value would read as 0 or "").
    SyncHolder();
    holder_.StoreNull();
    return;
  }
  SetValue(text, encoded_);
}

void TJSONParam::Assign(const TJSONParam* source) {
  if (source == nullptr) throw InvalidDWParam();
  const TJSONParam src = *source;
  jsonMode_ = src.jsonMode_;
  SetEncoded(src.encoded_);
  SetObjectValue(src.objectValue_);
  if (src.objectValue_ == ovBytes || src.objectValue_ == ovBlob || src.objectValue_ == ovStream) {
    LoadFromStream(src.SaveToStream());
  } else {
    SetValue(src.Value());
  }
}

void TJSONParam::LoadFromParam(const TDBParamValue& param) {
  const TFieldType type = param.dataType;
  if (param.isNull) {
    SyncHolder();
    holder_.StoreNull();
  } else if (type == ovString || type == ovFixedChar || type == ovWideString || type == ovGuid) {
    SetValue(param.text, true);
  } else if (type == ovMemo || type == ovFmtMemo || type == ovWideMemo) {
    SetValue(param.text, false);
  } else if (type == ovSmallint || type == ovInteger || type == ovFloat || type == ovCurrency || type == ovBCD ||
             type == ovAutoInc || type == ovLargeint || type == ovFMTBcd || type == ovLongWord ||
             type == ovShortint || type == ovExtended || type == ovSingle) {
    SetValue(BuildStringFloat(param.text, jsonMode_, FloatDecimalFormat), false);
  } else if (type == ovBytes || type == ovVarBytes || type == ovBlob || type == ovGraphic || type == ovOraBlob ||
             type == ovOraClob) {
    LoadFromStream(param.text);
  } else if (IsDateType(type)) {
    SetValue(std::to_string(DateTimeToUnix(param.dateTime)), false);
  } else if (type == ovBoolean) {
    SetValue(BooleanToString(param.boolean), false);
  }
  SetObjectValue(type);
  paramName_ = param.name;
  holder_.Tagname = paramName_;
  SetEncoded(type == ovString || type == ovFixedChar || type == ovWideString || type == ovGuid || type == ovBlob ||
             type == ovGraphic || type == ovOraBlob || type == ovOraClob || type == ovStream);
}

}  // namespace tolvanor::wire
