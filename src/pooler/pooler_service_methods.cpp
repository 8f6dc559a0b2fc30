#include "pooler/pooler_service_methods.h"

#include <stdexcept>
#include <string>

#include "pooler/metadata_methods.h"
#include "pooler/sql_methods.h"
#include "service/server_event_dispatch.h"
#include "service/server_method_data_module.h"
#include "service/status_texts.h"
#include "wire/ascii.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/uri_options.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {

namespace {

using service::TServiceMethodsCall;
using wire::TDWParams;
using wire::TJSONParam;

bool NotAStatus(int statusCode) { return statusCode == 200 || statusCode < 1; }

// The named parameter, appended as an output parameter of the list's charset when missing.
TJSONParam& EnsureOutParam(TDWParams& params, std::string_view name) {
  if (TJSONParam* p = params.ItemsString(name)) return *p;
  TJSONParam p(params.Encoding);
  p.SetParamName(name);
  p.SetObjectDirection(wire::TObjectDirection::odOUT);
  return *params.Items(params.Add(std::move(p)));
}

// Entries 1 and 2: a list text into "Result".
bool AnswerList(TServiceMethodsCall& call, const std::string& list, bool forceOut) {
  TDWParams& params = *call.params;
  const bool existed = params.ItemsString("Result") != nullptr;
  TJSONParam& result = EnsureOutParam(params, "Result");
  if (existed && forceOut) result.SetObjectDirection(wire::TObjectDirection::odOUT);
  result.SetValue(list, result.Encoded());
  call.replyJson = service::kStatusOK;
  return true;
}

bool RunGetPoolerList(TServiceMethodsCall& call, const TServiceMethodsOptions& /*options*/) {
  return AnswerList(call, GetPoolerList(call.dataModule, call.accessTag), true);
}

bool RunGetServerEventsList(TServiceMethodsCall& call, const TServiceMethodsOptions& /*options*/) {
  return AnswerList(call, GetServerEventsList(call.dataModule, call.accessTag), false);
}

bool RunEchoPooler(TServiceMethodsCall& call, const TServiceMethodsOptions& /*options*/) {
  TDWParams& params = *call.params;
  TEchoPoolerResult echo;
  if (const TJSONParam* pooler = params.ItemsString("Pooler")) {
    echo = EchoPooler(call.dataModule, call.request, call.accessTag, pooler->AsString());
  }
  if (TJSONParam* result = params.ItemsString("Result")) {
    result->SetObjectDirection(wire::TObjectDirection::odOUT);
    result->SetValue(echo.address, result->Encoded());
  }
  if (!echo.address.empty()) {
    call.replyJson = service::kStatusOK;
    return true;
  }
  call.replyJson = echo.invalidTag ? service::kStatusInvalidAccessTag : service::kStatusInvalidPoolerName;
  call.statusCode = 405;
  return false;
}

bool RunGetEvents(TServiceMethodsCall& call, const TServiceMethodsOptions& /*options*/) {
  TDWParams& params = *call.params;
  EnsureOutParam(params, "Error");
  EnsureOutParam(params, "MessageError");
  EnsureOutParam(params, "Result");
  std::string listing;
  service::GetEvents(call.dataModule, listing, params, call.uri->ServerEvent);
  if (!params.Param("Error").AsBoolean()) {
    call.replyJson = service::kStatusOK;
  } else if (const TJSONParam* message = params.ItemsString("MessageError")) {
    call.replyJson = message->AsString();
  } else {  // a handler of the listing removed it
    call.replyJson = service::kStatusNOK;
    call.statusCode = 500;
  }
  return call.replyJson == service::kStatusOK;
}

// Compared in this order; the first equal name wins.
constexpr TPoolerMethod kPoolerMethods[] = {
    {"GetPoolerList", true, RunGetPoolerList},
    {"GetServerEventsList", true, RunGetServerEventsList},
    {"EchoPooler", true, RunEchoPooler},
    {"ExecuteCommandPureJSON", false, RunExecuteCommandPureJSON},
    {"ExecuteCommandPureJSONTB", false, RunExecuteCommandPureJSONTB},
    {"ExecuteCommandJSON", false, RunExecuteCommandJSON},
    {"ExecuteCommandJSONTB", false, RunExecuteCommandJSONTB},
    {"ApplyUpdates", false, RunApplyUpdates},
    {"ApplyUpdatesTB", false, RunApplyUpdatesTB},
    {"ApplyUpdates_MassiveCache", false, RunApplyUpdatesMassiveCache},
    {"ApplyUpdates_MassiveCacheTB", false, RunApplyUpdatesMassiveCacheTB},
    {"ProcessMassiveSQLCache", false, RunProcessMassiveSQLCache},
    {"GetTableNames", false, RunGetTableNames},
    {"GetFieldNames", false, RunGetFieldNames},
    {"GetKeyFieldNames", false, RunGetKeyFieldNames},
    {"InsertMySQLReturnID_PARAMS", false, RunInsertMySQLReturnID},
    {"InsertMySQLReturnID", false, RunInsertMySQLReturnID},
    {"OpenDatasets", false, RunOpenDatasets},
    {"GETEVENTS", false, RunGetEvents},
};

// The welcome check of the data module refused the request.
bool RefuseWelcome(TServiceMethodsCall& call, const TServiceMethodsOptions& options) {
  call.replyJson = service::kStatusInvalidWelcomeMessage;
  if (options.ForceWelcomeAccess) {
    TDWParams& params = *call.params;
    if (TJSONParam* error = params.ItemsString("Error")) error->SetAsBoolean(true);
    if (TJSONParam* message = params.ItemsString("MessageError")) {
      message->SetAsString("Invalid welcomemessage...");
    } else if (NotAStatus(call.statusCode)) {
      call.statusCode = 500;
    }
  }
  return false;
}

}  // namespace

std::span<const TPoolerMethod> PoolerMethods() { return kPoolerMethods; }

bool TPoolerServiceMethods::ServiceMethods(TServiceMethodsCall& call) {
  if (call.params == nullptr || call.uri == nullptr) {
    throw std::invalid_argument("ServiceMethods needs the request's parameters and address");
  }
  const std::string_view methodName = call.uri->EventName;
  const std::string_view serverEvent = call.uri->ServerEvent;

  if (!call.welcomeAccepted) {
    if (!options_.ForceWelcomeAccess && wire::EqualsIgnoringCase(methodName, "GETEVENTS")) return RunGetEvents(call, options_);
    return RefuseWelcome(call, options_);
  }

  for (const TPoolerMethod& method : kPoolerMethods) {
    if (!wire::EqualsIgnoringCase(methodName, method.name)) continue;
    if (method.needsEmptyServerEvent && !serverEvent.empty()) continue;
    return method.run(call, options_);
  }

  // Server events.
  const bool handled = service::ReturnEvent(call, wire::UpperAscii(methodName), serverEvent);
  if (handled) return !call.replyJson.empty();
  // Server contexts would be asked here (with the status back at 200); no data module of this
  // program has one, so the request ends as not found, and the intake may still answer it
  // with a file.
  call.jsonMode = wire::TJsonMode::jmPureJSON;
  call.statusCode = 404;
  return false;
}

bool TPoolerServiceMethods::NeedAuthorization(service::TServerMethodDataModule& dataModule,
                                              std::string_view eventName, std::string_view serverEvent) {
  const service::TDWEvent* event = service::ReturnEventValidation(&dataModule, eventName, serverEvent);
  return event == nullptr || event->NeedAuthorization;
}

}  // namespace tolvanor::pooler
