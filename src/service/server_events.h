// The named server events a data module publishes: the server-events component
// (TDWServerEvents), its events (TDWEvent) and their declared parameters (TDWParamMethod).
//
// A data module declares its events once, in its constructor; every request builds its own
// instance of the module, so handlers (usually lambdas that call member functions of the module)
// and anything a handler changes in an event belong to that one request.
//
// Declaring dozens of events with their parameters for every request costs more than the rest
// of a simple request, so a module may declare them once into a frozen list
// (TDWEventList::Freeze) and start every instance from it (TDWEventList::SharedFrom). The
// instances then share the frozen events and parameter declarations until they change them:
// any non-const access to an event or a declaration list first gives the instance its own copy
// (copy on write), so no request sees what another one changed.
//
// How a request finds an event and what it gets back is server_event_dispatch.h.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/component_class.h"
#include "service/service_methods.h"
#include "wire/types.h"

namespace tolvanor::wire {
class TDWParams;
}

namespace tolvanor::service {

// A declaration that cannot be made ("Invalid Event Name", "Invalid Param Name").
class TDWDeclarationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class TDWRoute : std::uint8_t { crAll, crGet, crPost, crPut, crPatch, crDelete };

// The HTTP methods an event accepts: a set of TDWRoute.
class TDWRoutes {
 public:
  constexpr TDWRoutes() = default;
  constexpr TDWRoutes(std::initializer_list<TDWRoute> routes) {
    for (TDWRoute r : routes) Include(r);
  }
  constexpr void Include(TDWRoute r) { bits_ |= Bit(r); }
  constexpr void Exclude(TDWRoute r) { bits_ &= static_cast<std::uint8_t>(~Bit(r)); }
  constexpr bool Contains(TDWRoute r) const { return (bits_ & Bit(r)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  friend constexpr bool operator==(TDWRoutes, TDWRoutes) = default;

 private:
  static constexpr std::uint8_t Bit(TDWRoute r) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(r));
  }
  std::uint8_t bits_ = 0;
};

// One declared parameter of an event.
class TDWParamMethod {
 public:
  // Defaults to "dwparam" followed by the number of parameters already declared.
  explicit TDWParamMethod(int index);
  // Named at once; a blank name raises TDWDeclarationError("Invalid Param Name").
  explicit TDWParamMethod(std::string_view name);

  const std::string& ParamName() const { return paramName_; }
  // A blank name raises TDWDeclarationError("Invalid Param Name").
  void SetParamName(std::string_view name);

  std::string Alias;  // a second name under which a request may send the parameter
  wire::TTypeObject TypeObject = wire::TTypeObject::toParam;
  wire::TObjectDirection ObjectDirection = wire::TObjectDirection::odINOUT;
  wire::TObjectValue ObjectValue = wire::TObjectValue::ovString;
  bool Encoded = true;
  std::string DefaultValue;  // given to a parameter the request did not send

 private:
  std::string paramName_;
};

// The declared parameters of one event, in declaration order.
class TDWParamsMethods {
 public:
  TDWParamsMethods();
  // A copy of a frozen list shares its declarations until either is changed through a
  // non-const member; a copy of any other list copies them.
  TDWParamsMethods(const TDWParamsMethods& other);
  TDWParamsMethods& operator=(const TDWParamsMethods& other);

  // A new declaration with the default name, appended.
  TDWParamMethod& Add();
  // Appends a declaration of kind toParam.
  TDWParamMethod& Add(std::string_view name, wire::TObjectDirection direction, wire::TObjectValue value,
                      bool encoded = true);

  int Count() const { return static_cast<int>(items_->size()); }
  TDWParamMethod& Items(int index) { return Own().at(static_cast<std::size_t>(index)); }
  const TDWParamMethod& Items(int index) const { return items_->at(static_cast<std::size_t>(index)); }
  // The first declaration whose ParamName or Alias equals name ignoring case; nothing for a
  // blank name.
  const TDWParamMethod* Find(std::string_view name) const;
  TDWParamMethod* Find(std::string_view name);

  auto begin() const { return std::as_const(*items_).begin(); }
  auto end() const { return std::as_const(*items_).end(); }

 private:
  friend class TDWEventList;
  // The declarations, this list's own from here on (copied first when they are shared).
  std::deque<TDWParamMethod>& Own();

  // A deque keeps the references Add hands out valid. Shared with other lists (and then never
  // changed in place) while frozen_ is set.
  std::shared_ptr<std::deque<TDWParamMethod>> items_;
  bool frozen_ = false;
};

class TDWEvent;

// The event's work: the request's parameter list and the reply's result text, both by reference.
using TDWReplyEvent = std::function<void(wire::TDWParams& params, std::string& result)>;
// The same with the request's method, the reply status and the request's header lines.
using TDWReplyEventByType = std::function<void(wire::TDWParams& params, std::string& result,
                                               TRequestType requestType, int& statusCode,
                                               const THeaderList& headers)>;
// Per-event admission check: set rejected (and optionally an error text and a status).
using TDWAuthRequest = std::function<void(wire::TDWParams& params, bool& rejected, std::string& errorMessage,
                                          int& statusCode, const THeaderList& headers)>;
using TDWBeforeExecute = std::function<void(TDWEvent& event)>;

class TDWEvent {
 public:
  // Defaults to "dwevent" followed by the number of events already in the list.
  explicit TDWEvent(int index);
  // Named at once (EventName too); a blank name raises TDWDeclarationError("Invalid Event Name").
  explicit TDWEvent(std::string_view name);
  TDWEvent(const TDWEvent&) = delete;
  TDWEvent& operator=(const TDWEvent&) = delete;

  const std::string& Name() const { return name_; }
  // A blank name raises TDWDeclarationError("Invalid Event Name"). EventName takes the name
  // when it is still empty.
  void SetName(std::string_view name);

  std::string EventName;  // descriptive
  std::vector<std::string> Description;
  TDWRoutes Routes{TDWRoute::crAll};
  wire::TJsonMode JsonMode = wire::TJsonMode::jmDataware;
  TDWParamsMethods DWParams;
  bool NeedAuthorization = true;
  bool OnlyPreDefinedParams = false;

  TDWReplyEvent OnReplyEvent;
  TDWReplyEventByType OnReplyEventByType;
  TDWAuthRequest OnAuthRequest;
  TDWBeforeExecute OnBeforeExecute;

  // With OnlyPreDefinedParams set: removes every parameter that matches no declaration by
  // alias or by name (all of them when the event declares none).
  void CompareParams(wire::TDWParams& params) const;

  // The event in the listing of "GETEVENTS".
  std::string ToJSON() const;

 private:
  friend class TDWEventList;
  struct CopyTag {
    explicit CopyTag() = default;
  };

 public:
  // A request's own copy of a frozen event (its declarations still shared until changed);
  // only TDWEventList makes them.
  TDWEvent(CopyTag, const TDWEvent& other);

 private:
  std::string name_;
};

// The events of one server-events component, in declaration order.
class TDWEventList {
 public:
  TDWEventList() = default;
  TDWEventList(const TDWEventList&) = delete;
  TDWEventList& operator=(const TDWEventList&) = delete;
  TDWEventList(TDWEventList&&) noexcept = default;
  TDWEventList& operator=(TDWEventList&&) noexcept = default;

  // Makes a finished list immutable so that instances can start from it with SharedFrom.
  static std::shared_ptr<const TDWEventList> Freeze(TDWEventList&& list);
  // A list with the events of a frozen one; an event becomes this list's own copy the first
  // time it is reached through a non-const member (Items, Find).
  static TDWEventList SharedFrom(const std::shared_ptr<const TDWEventList>& frozen);

  // A new event with the default name, appended.
  TDWEvent& Add();
  TDWEvent& Add(std::string_view name);

  // Called with each event of a list made by SharedFrom the first time the list makes it its
  // own (through Items or Find): an instance binds its handlers there, so that a request copies
  // only the events it reaches.
  std::function<void(int index, TDWEvent& event)> OnOwn;

  int Count() const { return static_cast<int>(items_.size()); }
  TDWEvent& Items(int index) { return Own(static_cast<std::size_t>(index)); }
  const TDWEvent& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)).event; }
  // The first event whose Name equals name ignoring case.
  TDWEvent* Find(std::string_view name);
  const TDWEvent* Find(std::string_view name) const;
  // The position of that event, or -1.
  int IndexOf(std::string_view name) const;

  // {"serverevents":[...]} with every event's listing joined by ", ".
  std::string ToJSON() const;

 private:
  struct Entry {
    TDWEvent* event = nullptr;        // stays put while handlers refer to it
    std::shared_ptr<TDWEvent> owned;  // holds event when it is this list's own; empty while the
                                      // event is the frozen list's (copy before changing)
  };
  TDWEvent& Own(std::size_t index);

  // Starting from a frozen list costs no reference count per event: the list keeps the frozen
  // one alive as a whole.
  std::shared_ptr<const TDWEventList> frozen_;
  std::vector<Entry> items_;
};

class TDWServerEvents : public TComponent {
 public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  TDWServerEvents* AsServerEvents() final { return this; }

  // Runs OnCreate (when assigned) once the owner has declared the component's contents.
  void Loaded();

  // Completes a request's parameter list from the declarations of the named event: the list
  // takes the event's JSON mode; a parameter sent under a declaration's alias is renamed to the
  // declared name; every declared parameter the request did not send is appended (direction,
  // type and encoding as declared, the default value as value). False, and the list left
  // untouched, when the component has no such event.
  bool CreateDWParams(std::string_view eventName, wire::TDWParams& params) const;

  TDWEventList Events;
  std::string ContextName;  // another name by which a request may address this component
  std::string AccessTag;    // when not blank, requests must bring the same access tag
  bool IgnoreInvalidParams = false;  // kept for the declarations; the server does not use it
  std::function<void(TDWServerEvents&)> OnCreate;
};

}  // namespace tolvanor::service
