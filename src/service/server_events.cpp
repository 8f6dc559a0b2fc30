/*
 * Implements the declared events, their parameter declarations and the copy-on-write sharing
 * between a frozen event list and the lists started from it. A frozen list owns its events and
 * marks their declaration lists frozen. A list made by SharedFrom points at those events without
 * owning them. Its first non-const access to an event (Items, Find) copies the event through the
 * CopyTag constructor and calls OnOwn so the instance can bind handlers. The copied event still
 * shares its declarations until a non-const member of TDWParamsMethods calls Own, which copies the
 * deque. The component reads the declarations to complete a request's parameter list, and the
 * events produce the GETEVENTS listing.
 */
#include "service/server_events.h"

#include "service/client_info.h"
#include "wire/ascii.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/value_encoding.h"
#include "wire/variant.h"

namespace tolvanor::service {

namespace {

std::string_view TrueFalse(bool b) { return b ? "true" : "false"; }

// The listing of one declared parameter; the default travels Base64-encoded because it is
// free text that the listing does not escape.
std::string ParamToJSON(const TDWParamMethod& p) {
  std::string out = "{\"typeobject\":\"";
  out += wire::Name(p.TypeObject);
  out += "\", \"objectdirection\":\"";
  out += wire::Name(p.ObjectDirection);
  out += "\", \"objectvalue\":\"";
  out += wire::Name(p.ObjectValue);
  out += "\", \"paramname\":\"";
  out += p.ParamName();
  out += "\", \"encoded\":\"";
  // Booleans are written as quoted strings, "true" or "false", like every other field of the
  // listing.
  out += TrueFalse(p.Encoded);
  out += "\", \"default\":\"";
  out += wire::EncodeStrings(p.DefaultValue);
  out += "\"}";
  return out;
}

// A declared parameter the request did not send, as the handler will find it.
wire::TJSONParam MakeDeclaredParam(const TDWParamMethod& decl, const wire::TDWParams& params) {
  // Takes the list's encoding, and below its JSON mode, so the appended parameter matches those
  // the request sent.
  wire::TJSONParam p(params.Encoding);
  p.Alias = decl.Alias;
  p.SetParamName(decl.ParamName());
  p.SetTypeObject(decl.TypeObject);
  p.SetObjectDirection(decl.ObjectDirection);
  p.SetObjectValue(decl.ObjectValue);
  p.SetEncoded(decl.Encoded);
  p.SetJsonMode(params.JsonMode);
  // The default applies only when one is declared and the freshly built parameter still has no
  // value.
  if (!decl.DefaultValue.empty() && p.IsNull()) {
    if (wire::IsBinaryType(decl.ObjectValue)) {
      p.SetValue(decl.DefaultValue, decl.Encoded);  // a binary default is declared in its wire form
    } else {
      p.SetValue(wire::Variant::Text(decl.DefaultValue));  // converted to the declared type
    }
  }
  return p;
}

}  // namespace

// --- TDWParamMethod / TDWParamsMethods ---------------------------------------------------

TDWParamMethod::TDWParamMethod(int index) : paramName_("dwparam" + std::to_string(index)) {}

// Goes through SetParamName so the blank-name check also applies at construction.
TDWParamMethod::TDWParamMethod(std::string_view name) {
  SetParamName(name);
}

void TDWParamMethod::SetParamName(std::string_view name) {
  if (wire::TrimControlsAndSpaces(name).empty()) throw TDWDeclarationError("Invalid Param Name");
  paramName_ = name;
}

TDWParamsMethods::TDWParamsMethods() : items_(std::make_shared<std::deque<TDWParamMethod>>()) {}

// A frozen source shares its deque and the copy stays frozen; any other source is copied deeply,
// so lists that are not frozen never share declarations.
TDWParamsMethods::TDWParamsMethods(const TDWParamsMethods& other)
    : items_(other.frozen_ ? other.items_ : std::make_shared<std::deque<TDWParamMethod>>(*other.items_)),
      frozen_(other.frozen_) {}

TDWParamsMethods& TDWParamsMethods::operator=(const TDWParamsMethods& other) {
  if (this != &other) *this = TDWParamsMethods(other);
  return *this;
}

// A frozen list first takes a private copy of the deque and drops the flag, so later changes never
// reach the frozen declarations or other lists sharing them.
std::deque<TDWParamMethod>& TDWParamsMethods::Own() {
  if (frozen_) {
    items_ = std::make_shared<std::deque<TDWParamMethod>>(*items_);
    frozen_ = false;
  }
  return *items_;
}

TDWParamMethod& TDWParamsMethods::Add() {
  // The count is read before appending, so the first default name is dwparam0 and the second
  // dwparam1.
  const int index = Count();
  return Own().emplace_back(index);
}

TDWParamMethod& TDWParamsMethods::Add(std::string_view name, wire::TObjectDirection direction,
                                      wire::TObjectValue value, bool encoded) {
  TDWParamMethod& decl = Own().emplace_back(name);  // a blank name throws before anything is appended
  decl.ObjectDirection = direction;
  decl.ObjectValue = value;
  decl.Encoded = encoded;
  return decl;
}

const TDWParamMethod* TDWParamsMethods::Find(std::string_view name) const {
  // Without this, an empty name would match every declaration whose Alias is empty.
  if (name.empty()) return nullptr;
  for (const auto& p : *items_) {
    if (wire::EqualsIgnoringCase(p.ParamName(), name) || wire::EqualsIgnoringCase(p.Alias, name)) return &p;
  }
  return nullptr;
}

TDWParamMethod* TDWParamsMethods::Find(std::string_view name) {
  // Searching the shared deque first avoids a copy when nothing matches. On a hit, Own copies the
  // deque and the search repeats, so the pointer refers to this list's own declaration.
  if (std::as_const(*this).Find(name) == nullptr) return nullptr;  // nothing to copy for a miss
  for (auto& p : Own()) {
    if (wire::EqualsIgnoringCase(p.ParamName(), name) || wire::EqualsIgnoringCase(p.Alias, name)) return &p;
  }
  return nullptr;
}

// --- TDWEvent / TDWEventList -------------------------------------------------------------

TDWEvent::TDWEvent(int index) : name_("dwevent" + std::to_string(index)) {}

TDWEvent::TDWEvent(std::string_view name) { SetName(name); }

// Copies every declared field and the handlers. DWParams goes through its copy constructor, so a
// frozen declaration list stays shared until it is changed.
TDWEvent::TDWEvent(CopyTag, const TDWEvent& other)
    : EventName(other.EventName),
      Description(other.Description),
      Routes(other.Routes),
      JsonMode(other.JsonMode),
      DWParams(other.DWParams),
      NeedAuthorization(other.NeedAuthorization),
      OnlyPreDefinedParams(other.OnlyPreDefinedParams),
      OnReplyEvent(other.OnReplyEvent),
      OnReplyEventByType(other.OnReplyEventByType),
      OnAuthRequest(other.OnAuthRequest),
      OnBeforeExecute(other.OnBeforeExecute),
      name_(other.name_) {}

void TDWEvent::SetName(std::string_view name) {
  if (wire::TrimControlsAndSpaces(name).empty()) throw TDWDeclarationError("Invalid Event Name");
  name_ = name;
  // EventName is filled only while empty, so a descriptive name set earlier survives a rename.
  if (EventName.empty()) EventName = name_;
}

void TDWEvent::CompareParams(wire::TDWParams& params) const {
  if (!OnlyPreDefinedParams) return;
  // An event that accepts only declared parameters but declares none receives an empty list.
  if (DWParams.Count() == 0) {
    params.ClearList();
    return;
  }
  // Walks backwards so that deleting index i does not shift the parameters still to be checked. A
  // parameter survives when its alias or its name matches a declaration's name or alias.
  for (int i = params.Count() - 1; i >= 0; --i) {
    const wire::TJSONParam* p = params.Items(i);
    if (DWParams.Find(p->Alias) == nullptr && DWParams.Find(p->ParamName()) == nullptr) params.Delete(i);
  }
}

std::string TDWEvent::ToJSON() const {
  std::string out = "{\"eventname\":\"";
  // The listing uses Name(), not the descriptive EventName.
  out += name_;
  out += "\", \"jsonmode\":\"";
  out += wire::Name(JsonMode);
  out += "\", \"params\":[";
  bool first = true;
  for (const TDWParamMethod& p : DWParams) {
    if (!first) out += ", ";
    first = false;
    out += ParamToJSON(p);
  }
  out += "], \"needauth\":\"";
  out += TrueFalse(NeedAuthorization);
  out += "\", \"onlypredefparams\":\"";
  out += TrueFalse(OnlyPreDefinedParams);
  out += "\"}";
  return out;
}

std::shared_ptr<const TDWEventList> TDWEventList::Freeze(TDWEventList&& list) {
  auto frozen = std::make_shared<TDWEventList>(std::move(list));
  // Marks each event's declaration list frozen, so lists copied from it later share its deque
  // instead of copying it.
  for (Entry& e : frozen->items_) e.event->DWParams.frozen_ = true;
  return frozen;
}

TDWEventList TDWEventList::SharedFrom(const std::shared_ptr<const TDWEventList>& frozen) {
  TDWEventList list;
  list.frozen_ = frozen;
  list.items_.reserve(frozen->items_.size());
  // Entries point at the frozen list's events with no owner of their own; frozen_ keeps them all
  // alive.
  for (const Entry& e : frozen->items_) list.items_.push_back(Entry{e.event, nullptr});
  return list;
}

TDWEvent& TDWEventList::Own(std::size_t index) {
  // at throws for an index out of range.
  Entry& entry = items_.at(index);
  // On the first reach of a shared event, the list takes a copy and points its entry at it. Later
  // calls return the copy directly.
  if (!entry.owned) {
    entry.owned = std::make_shared<TDWEvent>(TDWEvent::CopyTag{}, *entry.event);
    entry.event = entry.owned.get();
    // OnOwn runs after the entry points at the copy, so handlers bound there land on this list's
    // own event.
    if (OnOwn) OnOwn(static_cast<int>(index), *entry.event);
  }
  return *entry.event;
}

TDWEvent& TDWEventList::Add() {
  // The count before appending gives dwevent0 to the first default-named event.
  auto event = std::make_shared<TDWEvent>(Count());
  TDWEvent* raw = event.get();
  // For the list's own events, owned and event refer to the same object.
  items_.push_back(Entry{raw, std::move(event)});
  return *raw;
}

TDWEvent& TDWEventList::Add(std::string_view name) {
  auto event = std::make_shared<TDWEvent>(name);  // a blank name throws before anything is appended
  TDWEvent* raw = event.get();
  items_.push_back(Entry{raw, std::move(event)});
  return *raw;
}

TDWEvent* TDWEventList::Find(std::string_view name) {
  int index = IndexOf(name);
  // Goes through non-const Items, so finding an event in a shared list makes it this list's own
  // copy and triggers OnOwn.
  return index < 0 ? nullptr : &Items(index);
}

const TDWEvent* TDWEventList::Find(std::string_view name) const {
  int index = IndexOf(name);
  // Const Items reads through the entry without copying.
  return index < 0 ? nullptr : &Items(index);
}

int TDWEventList::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // With duplicate names, the earlier event wins.
    if (wire::EqualsIgnoringCase(items_[i].event->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

std::string TDWEventList::ToJSON() const {
  std::string out = "{\"serverevents\":[";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += ", ";
    out += items_[i].event->ToJSON();
  }
  out += "]}";
  return out;
}

// --- TDWServerEvents ---------------------------------------------------------------------

const TClassInfo& TDWServerEvents::StaticClassInfo() {
  static const TClassInfo info{"TDWServerEvents", &TComponent::StaticClassInfo()};
  return info;
}

void TDWServerEvents::Loaded() {
  if (OnCreate) OnCreate(*this);
}

bool TDWServerEvents::CreateDWParams(std::string_view eventName, wire::TDWParams& params) const {
  // A const look-up: reading the declarations does not make a shared event this component's own.
  const TDWEvent* event = Events.Find(eventName);
  if (event == nullptr) return false;
  // The list takes the event's JSON mode before anything is appended, so MakeDeclaredParam copies
  // that mode into each new parameter.
  params.JsonMode = event->JsonMode;
  for (const TDWParamMethod& decl : event->DWParams) {
    // The declared name is tried before the alias.
    wire::TJSONParam* found = params.ItemsString(decl.ParamName());
    if (found == nullptr) found = params.ItemsString(decl.Alias);
    if (found != nullptr) {
      // Sent under the alias (or nameless): the handler looks it up by the declared name.
      if (!wire::EqualsIgnoringCase(found->ParamName(), decl.ParamName()) || found->ParamName().empty()) {
        found->Alias = decl.Alias;
        found->SetParamName(decl.ParamName());
      }
      // A parameter sent under the declared name keeps its own alias unless it had none.
      if (found->Alias.empty()) found->Alias = decl.Alias;
    } else {
      params.Add(MakeDeclaredParam(decl, params));
    }
  }
  return true;
}

}  // namespace tolvanor::service
