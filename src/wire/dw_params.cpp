/*
 * Keeps the parameters of one request or reply in order, each item holding either a built
 * TJSONParam or, for AddText, the name and text still to be built. Built turns a waiting item into
 * a parameter on its first read, and Items, ItemsString, CopyFrom, ToJSON, AppendParams and the
 * stream code all go through it. Add and AddText stamp each item with the list's Encoding,
 * JsonMode and Cripto as they are at that moment. Only SetCriptOptions and ToJSON's mode change
 * reach items already added. FromJSON and LoadFromParams fill the list from incoming text or
 * database parameters.
 */
#include "wire/dw_params.h"

#include "wire/errors.h"
#include "wire/json_reader.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

// odINOUT counts as input here and as output in IsOut, so one item can count in both CountInParams
// and CountOutParams.
bool IsIn(TObjectDirection d) { return d == TObjectDirection::odIN || d == TObjectDirection::odINOUT; }
bool IsOut(TObjectDirection d) { return d == TObjectDirection::odOUT || d == TObjectDirection::odINOUT; }

}  // namespace

// The list's settings overwrite whatever the parameter carried. The returned index is the new last
// position: on a list of 2 items it is 2.
int TDWParams::Add(TJSONParam param) {
  param.SetEncoding(Encoding);
  param.SetJsonMode(JsonMode);
  param.Cripto() = Cripto;
  items_.push_back(Item{std::make_unique<TJSONParam>(std::move(param)), nullptr});
  return Count() - 1;
}

int TDWParams::AddText(std::string name, std::string text) {
  if (items_.capacity() == 0) items_.reserve(8);  // a request's headers, without growing step by step
  items_.push_back(Item{nullptr, std::make_unique<PendingText>(
                                     PendingText{std::move(name), std::move(text), Encoding, JsonMode, Cripto})});
  return Count() - 1;
}

// A waiting item is always built as odIN. After building, pending is reset, so each item holds
// exactly one of param and pending.
TJSONParam& TDWParams::Built(Item& item) {
  if (!item.param) {
    PendingText& p = *item.pending;
    auto param = std::make_unique<TJSONParam>(p.encoding);
    param->SetObjectDirection(TObjectDirection::odIN);
    param->SetParamName(p.name);
    param->SetAsString(p.text);
    // As Add does.
    param->SetEncoding(p.encoding);
    param->SetJsonMode(p.jsonMode);
    param->Cripto() = std::move(p.cripto);
    item.param = std::move(param);
    item.pending.reset();
  }
  return *item.param;
}

// The returned reference points at a heap object owned through unique_ptr, so it stays valid when
// items_ later grows.
TJSONParam& TDWParams::CreateParam(std::string_view name, std::string_view value) {
  TJSONParam param(Encoding);
  param.SetParamName(name);
  // An empty value leaves AsString untouched, so CreateParam(name) and CreateParam(name, "") build
  // the same parameter.
  if (!value.empty()) param.SetAsString(value);
  return *items_[static_cast<std::size_t>(Add(std::move(param)))].param;
}

// Reading by index builds a waiting item, so afterwards it carries a real parameter.
TJSONParam* TDWParams::Items(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  return &Built(items_[static_cast<std::size_t>(index)]);
}

const TJSONParam* TDWParams::Items(int index) const { return const_cast<TDWParams*>(this)->Items(index); }

// The first match in list order wins, so a later item with the same name or alias is never found
// by name. An empty name matches nothing.
TJSONParam* TDWParams::ItemsString(std::string_view name) {
  if (name.empty()) return nullptr;
  for (auto& item : items_) {
    // A parameter not built yet has its name as given and no alias.
    if (item.pending ? EqualsIgnoringCase(item.pending->name, name)
                     : EqualsIgnoringCase(item.param->ParamName(), name) || EqualsIgnoringCase(item.param->Alias, name)) {
      return &Built(item);
    }
  }
  return nullptr;
}

const TJSONParam* TDWParams::ItemsString(std::string_view name) const {
  return const_cast<TDWParams*>(this)->ItemsString(name);
}

TJSONParam& TDWParams::Param(int index) {
  TJSONParam* p = Items(index);
  if (p == nullptr) throw InvalidDWParam();
  return *p;
}

TJSONParam& TDWParams::Param(std::string_view name) {
  TJSONParam* p = ItemsString(name);
  if (p == nullptr) throw InvalidDWParam();
  return *p;
}

// Erasing shifts every later index down by one. References to other items stay valid because each
// parameter lives in its own heap object.
void TDWParams::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

// Only built items are compared. A waiting item has a null param, so it never equals a non-null
// pointer.
void TDWParams::Delete(const TJSONParam* param) {
  if (param == nullptr) return;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->param.get() == param) {
      items_.erase(it);
      return;
    }
  }
}

void TDWParams::ClearList() {
  while (!items_.empty()) items_.pop_back();
}

void TDWParams::CopyFrom(const TDWParams& source) {
  // Without this return, ClearList would empty the source before it was read.
  if (&source == this) return;
  ClearList();
  // Reading the source builds any of its waiting items.
  for (auto& item : const_cast<TDWParams&>(source).items_) {
    // The copy starts with the source's Encoding, but Add then replaces the encoding, mode and
    // cipher with this list's.
    TJSONParam copy(source.Encoding);
    copy.CopyFrom(&Built(item));
    Add(std::move(copy));
  }
}

// Waiting items count as odIN through Item::Direction without being built.
int TDWParams::CountInParams() const {
  int n = 0;
  for (const auto& item : items_) n += IsIn(item.Direction()) ? 1 : 0;
  return n;
}

int TDWParams::CountOutParams() const {
  int n = 0;
  for (const auto& item : items_) n += IsOut(item.Direction()) ? 1 : 0;
  return n;
}

bool TDWParams::ParamsReturn() const { return CountOutParams() > 0; }

void TDWParams::SetCriptOptions(bool use, std::string_view key) {
  for (auto& item : items_) {
    // A waiting item keeps the new settings in its pending copy and receives them when it is
    // built.
    TCripto& cripto = item.pending ? item.pending->cripto : item.param->Cripto();
    cripto.Use = use;
    cripto.Key = key;
  }
}

// Every item is built, and each one's JsonMode is set to the list's and keeps it afterwards. With
// three items whose middle one is ovUnknown, the result is the first and third joined by ", ".
std::string TDWParams::ToJSON() {
  std::string out;
  bool written = false;
  for (auto& each : items_) {
    TJSONParam& item = Built(each);
    if (item.ObjectValue() == TObjectValue::ovUnknown) continue;
    item.SetJsonMode(JsonMode);
    if (written) out += ", ";
    item.AppendJSON(out);
    written = true;
  }
  if (!written) return "null";
  return out;
}

std::string GetParamsReturn(TDWParams& params) {
  std::string out;
  AppendParamsReturn(out, params);
  return out;
}

void AppendParamsReturn(std::string& out, TDWParams& params) { AppendParams(out, params, false); }

void TakeParamsReturn(std::string& out, TDWParams& params) { AppendParams(out, params, true); }

// start marks where this call's text begins, so the blank check and the rollback touch only what
// this call appended and leave earlier text in out alone.
void AppendParams(std::string& out, TDWParams& params, bool take) {
  const std::size_t start = out.size();
  bool written = false;
  for (auto& each : params.items_) {
    if (!IsOut(each.Direction())) continue;  // an AddText parameter is odIN: not built for this
    TJSONParam& item = TDWParams::Built(each);
    if (item.ObjectValue() == TObjectValue::ovUnknown) continue;
    if (written) out += ", ";
    if (take) {
      item.TakeJSON(out);
    } else {
      item.AppendJSON(out);
    }
    written = true;
  }
  // When the appended part holds only controls and spaces, it is cut back to start and replaced by
  // "null". This includes the case where nothing was written.
  if (TrimControlsAndSpaces(std::string_view(out).substr(start)).empty()) {
    out.resize(start);
    out += "null";
  }
}

// The text is a comma-separated list of elements with no brackets. Wrapping it in an object with a
// PARAMS array lets ReadFirstArray read it as one JSON document.
void TDWParams::FromJSON(std::string_view text, bool binaryRequest) {
  if (text.empty() || EqualsIgnoringCase(text, "null")) return;
  if (binaryRequest) {
    throw WireError("binary requests with database parameters in component-streaming form are not supported");
  }
  std::string wrapped;
  wrapped.reserve(text.size() + 14);
  wrapped += "{\"PARAMS\":[";
  wrapped += text;
  wrapped += "]}";
  // Everything is parsed before the first parameter is made: malformed text adds nothing.
  auto elements = ReadFirstArray(wrapped);
  for (auto& element : elements) {
    TJSONParam param(Encoding);
    // A null element still adds a parameter: odOUT, ovSingle, not encoded, with no value set.
    if (!element) {
      param.SetObjectDirection(TObjectDirection::odOUT);
      param.SetObjectValue(TObjectValue::ovSingle);
      param.SetEncoded(false);
      Add(std::move(param));
      continue;
    }
    const JsonMembers& m = *element;
    // Members are read by position: 1 is the direction, 2 the encoded flag, 3 the value type, and
    // 4 the value, whose key is the parameter name. A missing position reads as empty text.
    auto member = [&](std::size_t i) -> std::string_view {
      return i < m.size() ? std::string_view(m[i].text) : std::string_view();
    };
    // The name is lower-cased, so names read from JSON never keep their case.
    if (m.size() > 4) param.SetParamName(LowerAscii(m[4].key));
    // An empty or unrecognised direction falls back to odOUT, and an empty or unrecognised type to
    // ovSingle.
    param.SetObjectDirection(DirectionFromName(member(1)).value_or(TObjectDirection::odOUT));
    TObjectValue type = ObjectValueFromName(member(3)).value_or(TObjectValue::ovSingle);
    param.SetObjectValue(type);
    bool encoded = EqualsIgnoringCase(member(2), "true");
    param.SetEncoded(encoded);
    std::string_view value = member(4);
    // Encoded text types are decoded here and then stored as encoded. Other encoded types keep the
    // raw text with the encoded flag set.
    if (encoded && (type == TObjectValue::ovString || type == TObjectValue::ovWideString ||
                    type == TObjectValue::ovGuid)) {
      param.SetValue(DecodeStrings(value), true);
    } else {
      param.SetValue(value, encoded);
    }
    Add(std::move(param));
  }
}

// The list is emptied first, so the result holds exactly one parameter per entry of params, in
// order.
void TDWParams::LoadFromParams(const std::vector<TDBParamValue>& params) {
  ClearList();
  for (const auto& p : params) {
    TJSONParam param(Encoding);
    param.LoadFromParam(p);
    Add(std::move(param));
  }
}

}  // namespace tolvanor::wire
