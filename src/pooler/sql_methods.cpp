#include "pooler/sql_methods.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "pooler/driver.h"
#include "pooler/driver_rules.h"
#include "pooler/pooler_db.h"
#include "pooler/pooler_lookup.h"
#include "pooler/pooler_service_methods.h"
#include "service/service_methods.h"
#include "service/status_texts.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

using service::TServiceMethodsCall;
using wire::TDWParams;
using wire::TJSONParam;

// The pooler the request names, when it is found, admits the request's access tag and has an
// adapter: that adapter with the pooler's settings and the request's copied in. Otherwise null,
// and the method ends without changing anything more.
TVORADIDriver* EnterPooler(TServiceMethodsCall& call, const TServiceMethodsOptions& options) {
  TDWParams& params = *call.params;
  TVORADIPoolerDB* pooler = FindPooler(call.dataModule, params.Param("Pooler").AsString());
  if (pooler == nullptr || !CheckPoolerAccess(*pooler, call.accessTag, params)) return nullptr;
  if (pooler->RESTDriver == nullptr) return nullptr;
  TVORADIDriver& driver = *pooler->RESTDriver;
  driver.Encoding = pooler->Encoding;
  driver.StrsTrim = pooler->StrsTrim;
  driver.StrsEmpty2Null = pooler->StrsEmpty2Null;
  driver.StrsTrim2Len = pooler->StrsTrim2Len;
  driver.EncodeStrings = call.encodeStrings;
  driver.ConnectionDefsHosts = options.ConnectionDefsHosts;
  driver.ReadOnly = options.ReadOnly;
  driver.ResultLimit = options.ResultLimit;
  return &driver;
}

// "Error" must be sent (its absence raises InvalidDWParam: status 500); its value is replaced.
void RequireError(TDWParams& params) { static_cast<void>(params.Param("Error").AsBoolean()); }

// "MessageError" (encoded) when there is a message, then "Error". A failing method whose
// request has no "MessageError" raises InvalidDWParam here.
void WriteError(TDWParams& params, bool error, std::string_view message) {
  if (!message.empty()) {
    TJSONParam& text = params.Param("MessageError");
    text.Cripto().Use = false;
    text.SetAsString(wire::EncodeStrings(message));
  }
  params.Param("Error").SetAsBoolean(error);
}

// The one guard of the remote SQL methods. It points the adapter where the request's
// connection definitions say, then runs `body` (the parameters the method reads inside the
// guard, whose absence fails the method, and its adapter operation). The adapter reports its
// failures in `out`; a parameter that cannot be read (or memory that cannot be had) ends there
// too. Then "Error" and "MessageError" are written from `out`. True when `body` ran to its end.
template <class Body>
bool Guarded(TServiceMethodsCall& call, TVORADIDriver& driver, TDriverOutcome& out, Body&& body) {
  bool completed = false;
  try {
    if (driver.PrepareConnection(call.connectionDefs, out)) {
      body();
      completed = true;
    }
  } catch (const std::exception& e) {
    Fail(out, e);
  }
  WriteError(*call.params, out.Error, out.MessageError);
  return completed;
}

// "Params", when sent: its text read as a parameter list. A malformed text raises.
std::optional<TDWParams> RequestParams(TDWParams& params) {
  std::optional<TDWParams> list;
  if (const TJSONParam* p = params.ItemsString("Params")) {
    list.emplace();
    list->FromJSON(p->AsString());
  }
  return list;
}

void WriteRowsAffected(TDWParams& params, std::int64_t n) {
  if (TJSONParam* rows = params.ItemsString("RowsAffected")) {
    rows->SetAsInteger(static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max())));
  }
}

// ExecuteCommandJSON, ExecuteCommandPureJSON (pure: no "Params") and their table forms.
void ExecuteMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options, bool tableForm, bool pure) {
  TDWParams& params = *call.params;
  TVORADIDriver* driver = EnterPooler(call, options);
  if (driver == nullptr) return;
  const bool execute = !tableForm && params.Param("Execute").AsBoolean();
  RequireError(params);
  const std::string tableName = tableForm ? params.Param("rdwtablename").AsString() : std::string();
  std::optional<TDWParams> list;
  if (!pure) list = RequestParams(params);

  TCommandFlags flags;
  flags.Execute = execute;
  flags.BinaryEvent = call.binaryRequest;
  flags.MetaData = call.metadataRequest;
  flags.BinaryCompatibleMode = (pure || list) && call.binaryCompatibleMode;
  TJSONParam* r = params.ItemsString("Result");
  flags.EncodeResult = r != nullptr && r->StoresEncoded(r->Encoded());
  TDriverOutcome out;
  std::string result;
  Guarded(call, *driver, out, [&] {
    TDWParams* bound = list ? &*list : nullptr;
    result = tableForm ? driver->ExecuteCommandTB(tableName, bound, flags, out)
                       : driver->ExecuteCommand(params.Param("SQL").AsString(), bound, flags, out);
  });
  WriteRowsAffected(params, tableForm ? 0 : out.RowsAffected);
  if (r != nullptr) {
    if (call.binaryRequest && !out.Error) {
      r->LoadFromStream(out.BinaryBlob ? std::string_view(*out.BinaryBlob) : std::string_view());
      out.BinaryBlob.reset();
    } else if (out.Error || result.empty()) {
      r->SetValue("", true);
    } else {
      r->SetStoredValue(std::move(result), r->Encoded());  // the result, never copied
    }
  }
}

void InsertMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options) {
  TDWParams& params = *call.params;
  TVORADIDriver* driver = EnterPooler(call, options);
  if (driver == nullptr) return;
  RequireError(params);
  std::optional<TDWParams> list = RequestParams(params);
  TDriverOutcome out;
  std::int64_t id = 0;  // a failure before the statement ran leaves 0
  Guarded(call, *driver, out, [&] {
    id = driver->InsertMySQLReturnID(params.Param("SQL").AsString(), list ? &*list : nullptr, out);
  });
  if (TJSONParam* r = params.ItemsString("Result")) {
    if (id == -1) {
      r->SetValue("-1", true);
    } else {
      r->SetValue(std::to_string(id), r->Encoded());
    }
  }
}

void OpenDatasetsMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options) {
  TDWParams& params = *call.params;
  TVORADIDriver* driver = EnterPooler(call, options);
  if (driver == nullptr) return;
  RequireError(params);
  TDriverOutcome out;
  std::optional<std::string> value;  // none when the adapter was not reached
  Guarded(call, *driver, out, [&] {
    const wire::TJSONValue datasets = driver->OpenDatasets(params.Param("LinesDataset").AsString(), out);
    value = datasets.ReadText().value_or(std::string());
  });
  if (TJSONParam* r = params.ItemsString("Result")) {
    if (!value) {
      r->SetValue("", true);
    } else if (call.binaryRequest) {
      r->LoadFromStream(*value);
    } else {
      r->SetValue(*value, true);
    }
  }
}

// ApplyUpdates and ApplyUpdatesTB: "Massive" read inside the guard, "SQL" and "Params" when
// sent; "RowsAffected" written even on failure, "Result" only on success.
void ApplyUpdatesMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options, bool tableForm) {
  TDWParams& params = *call.params;
  TVORADIDriver* driver = EnterPooler(call, options);
  if (driver == nullptr) return;
  RequireError(params);
  std::optional<TDWParams> list = RequestParams(params);
  std::optional<std::string> sql;
  if (const TJSONParam* p = params.ItemsString("SQL")) sql = p->AsString();
  TDriverOutcome out;
  std::optional<std::string> result;
  Guarded(call, *driver, out, [&] {
    TJSONParam& massive = params.Param("Massive");
    massive.Cripto().Use = false;
    const std::string buffer = massive.AsString();
    TDWParams* bound = list ? &*list : nullptr;
    result = tableForm ? driver->ApplyUpdatesTB(buffer, bound, out) : driver->ApplyUpdates(buffer, sql, bound, out);
  });
  WriteRowsAffected(params, out.RowsAffected);
  if (TJSONParam* r = params.ItemsString("Result"); r != nullptr && !out.Error) {
    r->Cripto().Use = false;
    if (result) {
      r->SetValue(*result, r->Encoded());
    } else {
      r->SetValue("", true);
    }
  }
}

enum class TCacheKind { Massive, MassiveTB, Sql };

// The cache methods: the cache read inside the guard; no "RowsAffected".
void CacheMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options, TCacheKind kind) {
  TDWParams& params = *call.params;
  TVORADIDriver* driver = EnterPooler(call, options);
  if (driver == nullptr) return;
  RequireError(params);
  TDriverOutcome out;
  std::string value;
  Guarded(call, *driver, out, [&] {
    const std::string cache = params.Param(kind == TCacheKind::Sql ? "MassiveSQLCache" : "MassiveCache").AsString();
    value = kind == TCacheKind::Massive     ? driver->ApplyUpdates_MassiveCache(cache, out)
            : kind == TCacheKind::MassiveTB ? driver->ApplyUpdates_MassiveCacheTB(cache, out)
                                            : driver->ProcessMassiveSQLCache(cache, out);
  });
  if (TJSONParam* r = params.ItemsString("Result"); r != nullptr && !out.Error) {
    if (value.empty()) {
      r->SetValue("", true);
    } else {
      r->SetValue(value, r->Encoded());
    }
  }
}

enum class TListKind { Tables, Fields, KeyFields };

// The database lists: "TableName" read inside the guard; "Result" written once the adapter
// answered, even with a failure (the names found so far).
void ListMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options, TListKind kind) {
  TDWParams& params = *call.params;
  TVORADIDriver* driver = EnterPooler(call, options);
  if (driver == nullptr) return;
  RequireError(params);
  TDriverOutcome out;
  std::vector<std::string> names;
  const bool answered = Guarded(call, *driver, out, [&] {
    std::string tableName;
    if (kind != TListKind::Tables) {
      TJSONParam& table = params.Param("TableName");
      table.Cripto().Use = false;
      tableName = table.AsString();
    }
    names = kind == TListKind::Tables   ? driver->GetTableNames(out)
            : kind == TListKind::Fields ? driver->GetFieldNames(tableName, out)
                                        : driver->GetKeyFieldNames(tableName, out);
  });
  if (TJSONParam* r = params.ItemsString("Result"); r != nullptr && answered) {
    r->Cripto().Use = false;
    r->SetValue(NameLines(names), r->Encoded());
  }
}

bool AnswerByError(TServiceMethodsCall& call) {
  call.replyJson = call.params->Param("Error").AsBoolean() ? service::kStatusNOK : service::kStatusOK;
  return true;
}

// A method of the table: its handler with its arguments, then the status text by "Error".
template <auto Method, auto... Args>
bool Run(TServiceMethodsCall& call, const TServiceMethodsOptions& options) {
  Method(call, options, Args...);
  return AnswerByError(call);
}

constexpr TPoolerMethod kSqlMethods[] = {
    {"ExecuteCommandPureJSON", false, Run<ExecuteMethod, false, true>, true},
    {"ExecuteCommandPureJSONTB", false, Run<ExecuteMethod, true, true>, true},
    {"ExecuteCommandJSON", false, Run<ExecuteMethod, false, false>, true},
    {"ExecuteCommandJSONTB", false, Run<ExecuteMethod, true, false>, true},
    {"ApplyUpdates", false, Run<ApplyUpdatesMethod, false>, true},
    {"ApplyUpdatesTB", false, Run<ApplyUpdatesMethod, true>, true},
    {"ApplyUpdates_MassiveCache", false, Run<CacheMethod, TCacheKind::Massive>, true},
    {"ApplyUpdates_MassiveCacheTB", false, Run<CacheMethod, TCacheKind::MassiveTB>, true},
    {"ProcessMassiveSQLCache", false, Run<CacheMethod, TCacheKind::Sql>, true},
    {"GetTableNames", false, Run<ListMethod, TListKind::Tables>, true},
    {"GetFieldNames", false, Run<ListMethod, TListKind::Fields>, true},
    {"GetKeyFieldNames", false, Run<ListMethod, TListKind::KeyFields>, true},
    {"InsertMySQLReturnID_PARAMS", false, Run<InsertMethod>, true},
    {"InsertMySQLReturnID", false, Run<InsertMethod>, true},
    {"OpenDatasets", false, Run<OpenDatasetsMethod>, true},
};

}  // namespace

std::span<const TPoolerMethod> SqlMethods() { return kSqlMethods; }

bool AnswerRemoteSqlRefused(TServiceMethodsCall& call, std::string_view message) {
  call.params->Param("Pooler");
  WriteError(*call.params, true, message);
  return AnswerByError(call);
}

std::string NameLines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) {
    lines += name;
    lines += "\r\n";
  }
  return lines;
}

}  // namespace tolvanor::pooler
