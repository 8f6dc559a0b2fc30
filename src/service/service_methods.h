// The seam between the request intake and what answers a request inside the data module.
//
// The intake (service) parses the request, authenticates it and composes the reply; the
// dispatcher that knows the pooler methods, the event listing and the server events of a data
// module lives with the pooler, above the service. The program installs one dispatcher in the
// service (TVORADIServiceSynPooler), and the intake reaches the data module only through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/types.h"

namespace tolvanor::wire {
class TDWParams;
struct TConnectionDefs;
struct TVORADIUriOptions;
}  // namespace tolvanor::wire

namespace tolvanor::service {

class TServerMethodDataModule;
struct RequestContext;

enum class TRequestType { rtGet, rtPost, rtPut, rtPatch, rtDelete };

// The request's header lines, split at the first ":" (value as sent after the colon, trimmed),
// in arrival order. Looked up by name ignoring case.
struct THeaderList {
  std::vector<std::pair<std::string, std::string>> lines;
  // The first line of that name; nullptr when there is none.
  const std::string* Find(std::string_view name) const;
};

// Everything ServiceMethods reads and writes for one request.
struct TServiceMethodsCall {
  // --- in ---
  TServerMethodDataModule* dataModule = nullptr;  // this request's own instance
  const RequestContext* request = nullptr;        // the HTTP request (peer address for EchoPooler)
  const THeaderList* headers = nullptr;
  TRequestType requestType = TRequestType::rtGet;
  std::string mark;               // "dwmark:" of the query
  bool welcomeAccepted = true;
  std::string accessTag;          // "dwaccesstag", decoded
  bool encodeStrings = false;     // "dwencodestrings"
  bool binaryRequest = false;     // "binaryrequest"
  bool metadataRequest = false;   // "MetadataRequest"
  bool binaryCompatibleMode = false;
  const wire::TConnectionDefs* connectionDefs = nullptr;  // "dwconnectiondefs", when sent

  // --- in and out ---
  wire::TDWParams* params = nullptr;            // the request's parameters; outputs are written here
  wire::TVORADIUriOptions* uri = nullptr;       // EventName is the method name, ServerEvent the segment before it
  int statusCode = 200;
  wire::TJsonMode jsonMode = wire::TJsonMode::jmDataware;
  std::string contentType;                      // set when dispatch chooses one
  std::string replyJson;                        // the status text / result text
  bool contextCall = false;                     // a server context answered
};

class TServiceMethods {
 public:
  virtual ~TServiceMethods() = default;
  // Answers the request by its method name (pooler methods, "GETEVENTS", server events).
  // True when it produced a result; false lets the intake try its fallback file.
  virtual bool ServiceMethods(TServiceMethodsCall& call) = 0;
  // Whether the request must be authenticated: the NeedAuthorization of the server event the
  // request addresses (events component by serverEvent, event by eventName), true when none.
  virtual bool NeedAuthorization(TServerMethodDataModule& dataModule, std::string_view eventName,
                                 std::string_view serverEvent) = 0;

  // A credential of the dispatcher's own beside the service's one. None: the service's
  // credential alone decides. Otherwise `accepted` tells whether the request's user and
  // password are the dispatcher's credential for this method, and `serviceAlsoAccepted` whether
  // the service's credential is good for it too.
  struct TOwnCredential {
    bool accepted = false;
    bool serviceAlsoAccepted = true;
  };
  virtual std::optional<TOwnCredential> CheckOwnCredential(std::string_view /*eventName*/,
                                                           std::string_view /*serverEvent*/,
                                                           std::string_view /*user*/,
                                                           std::string_view /*password*/) {
    return std::nullopt;
  }
};

}  // namespace tolvanor::service
