#include "wire/dw_params.h"

#include "wire/errors.h"
#include "wire/json_reader.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

bool IsIn(TObjectDirection d) { return d == TObjectDirection::odIN || d == TObjectDirection::odINOUT; }
bool IsOut(TObjectDirection d) { return d == TObjectDirection::odOUT || d == TObjectDirection::odINOUT; }

}  // namespace

int TDWParams::Add(TJSONParam param) {
  param.SetEncoding(Encoding);
  param.SetJsonMode(JsonMode);
  param.Cripto() = Cripto;
  items_.push_back(std::make_unique<TJSONParam>(std::move(param)));
  return Count() - 1;
}

TJSONParam& TDWParams::CreateParam(std::string_view name, std::string_view value) {
  TJSONParam param(Encoding);
  param.SetParamName(name);
  if (!value.empty()) param.SetAsString(value);
  return *items_[static_cast<std::size_t>(Add(std::move(param)))];
}

TJSONParam* TDWParams::Items(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

const TJSONParam* TDWParams::Items(int index) const { return const_cast<TDWParams*>(this)->Items(index); }

TJSONParam* TDWParams::ItemsString(std::string_view name) {
  if (name.empty()) return nullptr;
  for (auto& item : items_) {
    if (EqualsIgnoringCase(item->ParamName(), name) || EqualsIgnoringCase(item->Alias, name)) return item.get();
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

void TDWParams::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

void TDWParams::Delete(const TJSONParam* param) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() == param) {
      items_.erase(it);
      return;
    }
  }
}

void TDWParams::ClearList() {
  while (!items_.empty()) items_.pop_back();
}

void TDWParams::CopyFrom(const TDWParams& source) {
  if (&source == this) return;
  ClearList();
  for (const auto& item : source.items_) {
    TJSONParam copy(source.Encoding);
    copy.CopyFrom(item.get());
    Add(std::move(copy));
  }
}

int TDWParams::CountInParams() const {
  int n = 0;
  for (const auto& item : items_) n += IsIn(item->ObjectDirection()) ? 1 : 0;
  return n;
}

int TDWParams::CountOutParams() const {
  int n = 0;
  for (const auto& item : items_) n += IsOut(item->ObjectDirection()) ? 1 : 0;
  return n;
}

bool TDWParams::ParamsReturn() const { return CountOutParams() > 0; }

void TDWParams::SetCriptOptions(bool use, std::string_view key) {
  for (auto& item : items_) {
    item->Cripto().Use = use;
    item->Cripto().Key = key;
  }
}

std::string TDWParams::ToJSON() {
  std::string out;
  bool written = false;
  for (auto& item : items_) {
    if (item->ObjectValue() == TObjectValue::ovUnknown) continue;
    item->SetJsonMode(JsonMode);
    if (written) out += ", ";
    out += item->ToJSON();
    written = true;
  }
  return written ? out : "null";
}

std::string GetParamsReturn(TDWParams& params) {
  std::string out;
  bool written = false;
  for (int i = 0; i < params.Count(); ++i) {
    TJSONParam& item = *params.Items(i);
    if (item.ObjectValue() == TObjectValue::ovUnknown || !IsOut(item.ObjectDirection())) continue;
    if (written) out += ", ";
    out += item.ToJSON();
    written = true;
  }
  return TrimControlsAndSpaces(out).empty() ? "null" : out;
}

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
    if (!element) {
      param.SetObjectDirection(TObjectDirection::odOUT);
      param.SetObjectValue(TObjectValue::ovSingle);
      param.SetEncoded(false);
      Add(std::move(param));
      continue;
    }
    const JsonMembers& m = *element;
    auto member = [&](std::size_t i) -> std::string_view {
      return i < m.size() ? std::string_view(m[i].text) : std::string_view();
    };
    if (m.size() > 4) param.SetParamName(LowerAscii(m[4].key));
    param.SetObjectDirection(DirectionFromName(member(1)).value_or(TObjectDirection::odOUT));
    TObjectValue type = ObjectValueFromName(member(3)).value_or(TObjectValue::ovSingle);
    param.SetObjectValue(type);
    bool encoded = EqualsIgnoringCase(member(2), "true");
    param.SetEncoded(encoded);
    std::string_view value = member(4);
    if (encoded && (type == TObjectValue::ovString || type == TObjectValue::ovWideString ||
                    type == TObjectValue::ovGuid)) {
      param.SetValue(DecodeStrings(value), true);
    } else {
      param.SetValue(value, encoded);
    }
    Add(std::move(param));
  }
}

void TDWParams::LoadFromParams(const std::vector<TDBParamValue>& params) {
  ClearList();
  for (const auto& p : params) {
    TJSONParam param(Encoding);
    param.LoadFromParam(p);
    Add(std::move(param));
  }
}

}  // namespace tolvanor::wire
