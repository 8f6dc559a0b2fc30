/*
 * Walks the server-events components of a data module in creation order and picks the first one
 * the request's server-event name addresses. It then runs the named event (ReturnEvent), only
 * looks it up (ReturnEventValidation) or lists the component's events (GetEvents).
 * ForEachServerEvents drives each walk: a visitor returning false stops it, which is how the first
 * match wins. RunEvent works in a fixed order: access tag, route, parameter completion,
 * OnAuthRequest, parameter filtering, then the handlers. It reports every outcome through the
 * caller's result, status and JSON mode references.
 */
#include "service/server_event_dispatch.h"

#include <exception>

#include "service/client_info.h"
#include "service/server_method_data_module.h"
#include "service/status_texts.h"
#include "wire/ascii.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/value_encoding.h"

namespace tolvanor::service {

namespace {

constexpr std::string_view kMoreThanOneServerEvent =
    "There is more than one ServerEvent.\r\nChoose the desired ServerEvent in the ServerEventName property.";

// A value outside these five cases falls back to crGet.
TDWRoute RouteOf(TRequestType type) {
  switch (type) {
    case TRequestType::rtGet: return TDWRoute::crGet;
    case TRequestType::rtPost: return TDWRoute::crPost;
    case TRequestType::rtPut: return TDWRoute::crPut;
    case TRequestType::rtPatch: return TDWRoute::crPatch;
    case TRequestType::rtDelete: return TDWRoute::crDelete;
  }
  return TDWRoute::crGet;
}

// Lists the routes in fixed GET, POST, PUT, PATCH, DELETE order: routes {crPost, crDelete} give
// "POST, DELETE". crAll is never named, and an empty set gives an empty string, which RunEvent
// answers with 500.
std::string AcceptedMethods(TDWRoutes routes) {
  static constexpr struct {
    TDWRoute route;
    std::string_view method;
  } kOrder[] = {{TDWRoute::crGet, "GET"},
                {TDWRoute::crPost, "POST"},
                {TDWRoute::crPut, "PUT"},
                {TDWRoute::crPatch, "PATCH"},
                {TDWRoute::crDelete, "DELETE"}};
  std::string list;
  for (const auto& m : kOrder) {
    if (!routes.Contains(m.route)) continue;
    if (!list.empty()) list += ", ";
    list += m.method;
  }
  return list;
}

// Callers that asked for encoded strings get the texts that may carry anything (an error's
// message) in Base64, like every other text they receive.
std::string EncodedIfAsked(const wire::TDWParams& params, std::string_view message) {
  // Only the presence of the parameter counts, not its value.
  if (params.ItemsString("dwencodestrings") != nullptr) return wire::EncodeStrings(message);
  return std::string(message);
}

// A status of 200 or below 1 counts as not chosen yet. A status a check or handler already picked
// (say 403) survives, while a default 200 or 0 is replaced.
bool NotAStatus(int statusCode) { return statusCode == 200 || statusCode < 1; }

template <class Visit>
void ForEachServerEvents(TServerMethodDataModule* dataModule, Visit visit) {
  // A null module has no components, so every walk over it finds nothing.
  if (dataModule == nullptr) return;
  for (TComponent* component : dataModule->Components()) {
    // Components that are not server-events components give null here and are passed over.
    if (auto* events = component->AsServerEvents()) {
      if (!visit(*events)) return;
    }
  }
}

// Runs a found event: every step after the component and the event were chosen.
void RunEvent(TDWServerEvents& component, TDWEvent& event, const THeaderList& headers, TRequestType requestType,
              std::string_view accessTag, std::string& contentType, int& statusCode, wire::TJsonMode& jsonMode,
              wire::TDWParams& params, std::string& result) {
  // Set first so that every early return below leaves plain-text mode; only a handler run that
  // finishes overwrites it with the event's own mode.
  jsonMode = wire::TJsonMode::jmPureJSON;  // every refusal below goes out as plain text

  // A tag that is blank after trimming disables the check; otherwise the request's tag must match
  // exactly, case included.
  if (!wire::TrimControlsAndSpaces(component.AccessTag).empty() && component.AccessTag != accessTag) {
    result = EncodedIfAsked(params, "Invalid Access tag...");
    statusCode = 401;
    return;
  }

  // crAll in the event's routes accepts every method.
  if (!event.Routes.Contains(RouteOf(requestType)) && !event.Routes.Contains(TDWRoute::crAll)) {
    std::string accepted = AcceptedMethods(event.Routes);
    if (!accepted.empty()) {
      result = "Request rejected. Acceptable HTTP methods: " + accepted;
      statusCode = 403;
    } else {
      result = "Acceptable HTTP methods not defined on server";
      statusCode = 500;
    }
    return;
  }

  // The handlers start from an empty result rather than any text left by the caller.
  result.clear();
  // Parameters are completed from the declarations before OnAuthRequest, so the check sees aliases
  // renamed and declared defaults filled in.
  component.CreateDWParams(event.Name(), params);

  bool rejected = false;
  if (event.OnAuthRequest) {
    std::string errorMessage;
    event.OnAuthRequest(params, rejected, errorMessage, statusCode, headers);
    if (rejected) {
      if (!errorMessage.empty()) {
        // A custom rejection message goes out as HTML; the default text keeps the caller's content
        // type.
        contentType = "text/html";
        result = errorMessage;
      } else {
        result = "The Requested URL was Rejected";
      }
      if (NotAStatus(statusCode)) statusCode = 401;
    }
  }

  if (!rejected) {
    // Undeclared parameters are removed only after the auth check, so OnAuthRequest still sees
    // everything the request sent.
    event.CompareParams(params);
    try {
      if (event.OnBeforeExecute) event.OnBeforeExecute(event);
      // OnReplyEventByType takes precedence, and OnReplyEvent runs only when it is unset. With
      // neither set, the result stays empty and becomes the OK text.
      if (event.OnReplyEventByType) {
        event.OnReplyEventByType(params, result, requestType, statusCode, headers);
      } else if (event.OnReplyEvent) {
        event.OnReplyEvent(params, result);
      }
      // Reached only when no exception was thrown, so a failing handler keeps plain-text mode.
      jsonMode = event.JsonMode;
    } catch (const std::exception& e) {
      result = EncodedIfAsked(params, e.what());
      // A status the handler chose before throwing is kept.
      if (NotAStatus(statusCode)) statusCode = 500;
    } catch (...) {
      result = EncodedIfAsked(params, "Unknown error");
      if (NotAStatus(statusCode)) statusCode = 500;
    }
  }

  // Any result blank after trimming is replaced, so a handler that writes nothing answers with the
  // OK status text.
  if (wire::TrimControlsAndSpaces(result).empty()) result = kStatusOK;
}

}  // namespace

bool AddressesServerEvents(const TServerMethodDataModule& dataModule, const TDWServerEvents& component,
                           std::string_view serverEvent) {
  if (wire::EqualsIgnoringCase(serverEvent, component.ContextName) || wire::EqualsIgnoringCase(serverEvent, component.Name)) return true;
  // The qualified form uses the data module's class name, not an instance name.
  std::string qualified(dataModule.ClassInfo().name);
  qualified += '.';
  qualified += component.Name;
  return wire::EqualsIgnoringCase(serverEvent, qualified);
}

bool ReturnEvent(TServiceMethodsCall& call, std::string_view eventName, std::string_view serverEvent) {
  // Handed to handlers when the call carries no headers; static so the reference stays valid for
  // as long as handlers hold it.
  static const THeaderList kNoHeaders;
  TServerMethodDataModule* dataModule = call.dataModule;
  std::string& result = call.replyJson;
  int& statusCode = call.statusCode;
  // Cleared first so that a module without any server-events component yields an empty result.
  result.clear();
  bool handled = false;
  ForEachServerEvents(dataModule, [&](TDWServerEvents& component) {
    TDWEvent* event = AddressesServerEvents(*dataModule, component, serverEvent)
                          ? component.Events.Find(eventName)
                          : nullptr;
    // This covers both a component the name does not address and one lacking the event.
    // kEventNotFound remains only if no later component handles the request.
    if (event == nullptr) {
      result = kEventNotFound;
      return true;  // try the next component
    }
    handled = true;
    RunEvent(component, *event, call.headers != nullptr ? *call.headers : kNoHeaders, call.requestType,
             call.accessTag, call.contentType, statusCode, call.jsonMode, *call.params, result);
    // Stops after the first run, even when later components also have the event.
    return false;
  });
  // A status already chosen (not 200 and at least 1) is left as it is on a miss.
  if (!handled && NotAStatus(statusCode)) statusCode = 404;
  return handled;
}

TDWEvent* ReturnEventValidation(TServerMethodDataModule* dataModule, std::string_view eventName,
                                std::string_view serverEvent) {
  TDWEvent* found = nullptr;
  ForEachServerEvents(dataModule, [&](TDWServerEvents& component) {
    // A component whose name matches but lacks the event sets found back to null, and the walk
    // continues.
    if (AddressesServerEvents(*dataModule, component, serverEvent)) found = component.Events.Find(eventName);
    return found == nullptr;
  });
  return found;
}

void GetEvents(TServerMethodDataModule* dataModule, std::string& result, wire::TDWParams& params,
               std::string_view serverEvent) {
  result.clear();
  bool produced = false;
  // Counts components visited up to and including the match; on a miss it equals the number of
  // server-events components.
  int seen = 0;
  ForEachServerEvents(dataModule, [&](TDWServerEvents& component) {
    ++seen;
    // Only the first addressed component is listed, even when others are addressed too.
    if (!AddressesServerEvents(*dataModule, component, serverEvent)) return true;
    result = component.Events.ToJSON();
    produced = true;
    return false;
  });

  wire::TJSONParam& error = params.Param("Error");
  wire::TJSONParam& messageError = params.Param("MessageError");
  wire::TJSONParam& listing = params.Param("Result");
  if (!produced) {
    // On a miss with more than one component, the name failed to pick any of them, so the message
    // asks for a ServerEvent name. With one or none the message is "Event Not Found".
    messageError.SetAsString(seen > 1 ? kMoreThanOneServerEvent : std::string_view("Event Not Found"));
  }
  error.SetAsBoolean(!produced);
  if (produced) {
    // The brackets wrap the listing, which is stored with the parameter's own encoding flag.
    listing.SetValue("[" + result + "]", listing.Encoded());
  } else {
    listing.Clear();
  }
}

}  // namespace tolvanor::service
