// Server-event dispatch: finding the event a request names in the server-events components of
// its data module, running it, and the "GETEVENTS" listing.
//
// A server-events component is addressed by the request's server-event name (the path segment
// before the event name) when that name equals, ignoring case, the component's ContextName, its
// Name, or "<data-module class>.<Name>" (TDM_RDW.RDWSEV). An empty server-event name therefore
// reaches every component without a ContextName. Components are tried in creation order; the
// first addressed one that has the event wins.
#pragma once

#include <string>
#include <string_view>

#include "service/server_events.h"
#include "service/service_methods.h"
#include "wire/types.h"

namespace tolvanor::wire {
class TDWParams;
}

namespace tolvanor::service {

class TServerMethodDataModule;

inline constexpr std::string_view kEventNotFound = "Event not found...";

// Whether the request's server-event name addresses the component of this data module.
bool AddressesServerEvents(const TServerMethodDataModule& dataModule, const TDWServerEvents& component,
                           std::string_view serverEvent);

// Runs the event `eventName` (ignoring case) of the first addressed component that has it, for
// the request `call` describes (its module, headers, request type, access tag and parameters;
// no headers when call.headers is null). Returns whether such an event was found ("handled").
// It writes call.params, call.contentType, call.statusCode, call.jsonMode and call.replyJson
// (the result).
//
// Handled: jsonMode becomes jmPureJSON for every refusal and failure (access tag 401, route 403
// or 500, OnAuthRequest 401, handler error 500 with the error's message), and the event's own
// JsonMode once its work ran; a blank result becomes the OK status text. The two messages
// "Invalid Access tag..." and a handler's error message are Base64-encoded when the list holds
// a "dwencodestrings" parameter. An error raised by a handler never leaves this function.
// Not handled: result is "Event not found..." (empty when the module has no server-events
// component) and a status of 200 or below 1 becomes 404.
bool ReturnEvent(TServiceMethodsCall& call, std::string_view eventName, std::string_view serverEvent);

// The same look-up without side effects: the event, or nullptr.
TDWEvent* ReturnEventValidation(TServerMethodDataModule* dataModule, std::string_view eventName,
                                std::string_view serverEvent);

// The "GETEVENTS" listing of the first addressed component. The list must hold "Error",
// "MessageError" and "Result" (InvalidDWParam otherwise): "Result" becomes "[" + listing + "]"
// (no value when nothing was addressed), "Error" whether nothing was, and "MessageError" says
// why. result is the listing, or empty.
void GetEvents(TServerMethodDataModule* dataModule, std::string& result, wire::TDWParams& params,
               std::string_view serverEvent);

}  // namespace tolvanor::service
