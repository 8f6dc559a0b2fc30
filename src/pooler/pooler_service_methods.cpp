#include "pooler/pooler_service_methods.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "metrics/metrics.h"
#include "pooler/audit_log.h"
#include "pooler/dataset_lines.h"
#include "service/auth.h"
#include "service/request_context.h"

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

// Compared in this order; the first equal name wins: the listings, the remote SQL methods
// (sql_methods.h), then "GETEVENTS".
const std::vector<TPoolerMethod>& MethodTable() {
  static const std::vector<TPoolerMethod> table = [] {
    std::vector<TPoolerMethod> all = {
        {"GetPoolerList", true, RunGetPoolerList},
        {"GetServerEventsList", true, RunGetServerEventsList},
        {"EchoPooler", true, RunEchoPooler},
    };
    for (const TPoolerMethod& method : SqlMethods()) all.push_back(method);
    all.push_back({"GETEVENTS", false, RunGetEvents});
    return all;
  }();
  return table;
}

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

// The statement text a remote SQL call names, for the audit line: the statement, the table, or
// the statements of a dataset list; never parameter values or buffered rows.
std::string AuditStatement(const TPoolerMethod& method, const TDWParams& params) {
  try {
    auto text = [&](std::string_view name) {
      const TJSONParam* p = params.ItemsString(name);
      return p != nullptr ? p->AsString() : std::string();
    };
    const std::string_view name = method.name;
    if (name.ends_with("TB") && name.starts_with("ExecuteCommand")) return text("rdwtablename");
    if (name == "GetFieldNames" || name == "GetKeyFieldNames") return text("TableName");
    if (name == "OpenDatasets") {
      std::string joined;
      for (const TDatasetLine& line : ReadDatasetLines(text("LinesDataset"))) {
        if (!joined.empty()) joined += "; ";
        joined += line.sql;
      }
      return joined;
    }
    return text("SQL");
  } catch (const std::exception&) {
    return {};  // a malformed request: its method fails and says why
  }
}

}  // namespace

// Whether the replies waiting for their readers are within `budget` (0: none), waiting up to
// `wait` for them to drain.
bool RepliesDrained(std::size_t budget, std::chrono::milliseconds wait) {
  if (budget == 0) return true;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (metrics::PendingReplyBytes().Value() > static_cast<std::int64_t>(budget)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A counting gate: at most `size` holders at once.
struct TPoolerServiceMethods::Gate {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t size = 0;
  std::size_t inside = 0;

  bool Enter(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    if (!freed.wait_for(lock, wait, [&] { return inside < size; })) return false;
    ++inside;
    return true;
  }
  void Leave() {
    {
      std::lock_guard lock(mutex);
      --inside;
    }
    freed.notify_one();
  }
};

TPoolerServiceMethods::TPoolerServiceMethods(TServiceMethodsOptions options)
    : options_(std::move(options)), gate_(std::make_unique<Gate>()) {
  gate_->size = options_.MaxConcurrentSql;
}

TPoolerServiceMethods::~TPoolerServiceMethods() = default;

std::span<const TPoolerMethod> PoolerMethods() { return MethodTable(); }

// A remote SQL call: inside the concurrency cap (or the "busy" failure), then its audit line.
bool TPoolerServiceMethods::RunRemoteSql(const TPoolerMethod& method, TServiceMethodsCall& call) {
  const auto started = std::chrono::steady_clock::now();
  const bool capped = gate_->size > 0;
  bool answered = false;
  std::string escaped;  // the text of an error that leaves the method (status 500)
  try {
    if (capped && !gate_->Enter(options_.BusyWait)) {
      metrics::RemoteSqlBusy().Add();
      answered = AnswerRemoteSqlRefused(call, kRemoteSqlBusy);
    } else if (!RepliesDrained(options_.ReplyBudget, options_.BusyWait)) {
      if (capped) gate_->Leave();
      metrics::RepliesBusy().Add();
      answered = AnswerRemoteSqlRefused(call, kRepliesBusy);
    } else {
      struct Leave {
        Gate* gate;
        ~Leave() {
          if (gate != nullptr) gate->Leave();
        }
      } leave{capped ? gate_.get() : nullptr};
      answered = method.run(call, options_);
    }
  } catch (const std::exception& e) {
    escaped = e.what();
    if (options_.Audit) options_.Audit->Write(AuditEntry(method, call, started, escaped));
    throw;
  }
  if (options_.Audit) options_.Audit->Write(AuditEntry(method, call, started, escaped));
  return answered;
}

TAuditEntry TPoolerServiceMethods::AuditEntry(const TPoolerMethod& method, const TServiceMethodsCall& call,
                                              std::chrono::steady_clock::time_point started,
                                              const std::string& escaped) const {
  TAuditEntry e;
  e.time = std::chrono::system_clock::now();
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  e.method = method.name;
  if (call.request != nullptr) e.client = call.request->remoteIP;
  if (call.headers != nullptr) {
    std::string password;
    const std::string* header = call.headers->Find("Authorization");
    service::PrepareBasicAuth(header != nullptr ? std::string_view(*header) : std::string_view(), e.user, password);
  }
  const TDWParams& params = *call.params;
  e.statement = AuditStatement(method, params);
  if (!escaped.empty()) {
    e.ok = false;
    e.error = escaped;
    return e;
  }
  try {
    if (const TJSONParam* rows = params.ItemsString("RowsAffected")) e.rows = rows->AsInteger();
    if (const TJSONParam* result = params.ItemsString("Result")) e.bytes = result->Holder().Bytes().size();
    if (const TJSONParam* error = params.ItemsString("Error"); error != nullptr && error->AsBoolean()) {
      e.ok = false;
      const TJSONParam* message = params.ItemsString("MessageError");
      e.error = message != nullptr ? wire::DecodeStrings(message->AsString()) : std::string();
    }
  } catch (const std::exception& ex) {
    e.ok = false;
    e.error = ex.what();
  }
  return e;
}

std::optional<service::TServiceMethods::TOwnCredential> TPoolerServiceMethods::CheckOwnCredential(
    std::string_view eventName, std::string_view /*serverEvent*/, std::string_view user, std::string_view password) {
  if (!options_.RemoteSqlCredential) return std::nullopt;
  const TCredential& own = *options_.RemoteSqlCredential;
  // Both compared, so the time taken does not tell which one was wrong.
  const bool userOk = service::SameCredential(user, own.User);
  const bool passwordOk = service::SameCredential(password, own.Password);
  bool remoteSql = false;
  for (const TPoolerMethod& method : MethodTable()) {
    remoteSql = remoteSql || (method.remoteSql && wire::EqualsIgnoringCase(eventName, method.name));
  }
  return TOwnCredential{.accepted = userOk && passwordOk, .serviceAlsoAccepted = !remoteSql};
}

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

  for (const TPoolerMethod& method : MethodTable()) {
    if (!wire::EqualsIgnoringCase(methodName, method.name)) continue;
    if (method.needsEmptyServerEvent && !serverEvent.empty()) continue;
    if (method.remoteSql) return RunRemoteSql(method, call);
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
