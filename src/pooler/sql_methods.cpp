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
// adapter; otherwise the method ends without changing anything more.
TVORADIPoolerDB* EnterPooler(TServiceMethodsCall& call) {
  TDWParams& params = *call.params;
  TVORADIPoolerDB* pooler = FindPooler(call.dataModule, params.Param("Pooler").AsString());
  if (pooler == nullptr || !CheckPoolerAccess(*pooler, call.accessTag, params)) return nullptr;
  return pooler->RESTDriver != nullptr ? pooler : nullptr;
}

// The pooler's settings and the request's into the adapter.
TVORADIDriver& Prepared(TServiceMethodsCall& call, const TServiceMethodsOptions& options, TVORADIPoolerDB& pooler) {
  TVORADIDriver& driver = *pooler.RESTDriver;
  driver.Encoding = pooler.Encoding;
  driver.StrsTrim = pooler.StrsTrim;
  driver.StrsEmpty2Null = pooler.StrsEmpty2Null;
  driver.StrsTrim2Len = pooler.StrsTrim2Len;
  driver.EncodeStrings = call.encodeStrings;
  driver.ConnectionDefsHosts = options.ConnectionDefsHosts;
  driver.ReadOnly = options.ReadOnly;
  driver.ResultLimit = options.ResultLimit;
  return driver;
}

// What the guard leaves for the reply.
struct TGuardResult {
  bool error = false;
  std::string message;

  void Take(const TDriverOutcome& out) {
    error = out.Error;
    message = out.MessageError;
  }
  void Take(const std::exception& e) {
    error = true;
    message = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? kOutOfMemory : e.what();
  }
};

// "MessageError" (encoded) when there is a message, then "Error". A failing method whose
// request has no "MessageError" raises InvalidDWParam here.
void WriteError(TDWParams& params, const TGuardResult& g) {
  if (!g.message.empty()) {
    TJSONParam& message = params.Param("MessageError");
    message.Cripto().Use = false;
    message.SetAsString(wire::EncodeStrings(g.message));
  }
  params.Param("Error").SetAsBoolean(g.error);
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

bool AnswerByError(TServiceMethodsCall& call) {
  call.replyJson = call.params->Param("Error").AsBoolean() ? service::kStatusNOK : service::kStatusOK;
  return true;
}

// ExecuteCommandJSON, ExecuteCommandPureJSON and their table forms.
void ExecuteMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options, bool tableForm, bool pure) {
  TDWParams& params = *call.params;
  TVORADIPoolerDB* pooler = EnterPooler(call);
  if (pooler == nullptr) return;
  const bool execute = !tableForm && params.Param("Execute").AsBoolean();
  TGuardResult g;
  g.error = params.Param("Error").AsBoolean();
  TVORADIDriver* driver = &Prepared(call, options, *pooler);
  const std::string tableName = tableForm ? params.Param("rdwtablename").AsString() : std::string();
  std::optional<TDWParams> list;
  if (!pure) list = RequestParams(params);

  TCommandFlags flags;
  flags.Execute = execute;
  flags.BinaryEvent = call.binaryRequest;
  flags.MetaData = call.metadataRequest;
  flags.BinaryCompatibleMode = (pure || list) && call.binaryCompatibleMode;
  TDriverOutcome out;
  std::string result;
  try {
    driver->PrepareConnection(call.connectionDefs);
    TDWParams* bound = list ? &*list : nullptr;
    if (tableForm) {
      result = driver->ExecuteCommandTB(tableName, bound, flags, out);
    } else {
      result = driver->ExecuteCommand(params.Param("SQL").AsString(), bound, flags, out);
    }
    g.Take(out);
  } catch (const std::exception& e) {
    g.Take(e);
  }
  WriteError(params, g);

  if (TJSONParam* rows = params.ItemsString("RowsAffected")) {
    const std::int64_t n = tableForm ? 0 : out.RowsAffected;
    rows->SetAsInteger(static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max())));
  }
  if (TJSONParam* r = params.ItemsString("Result")) {
    if (call.binaryRequest && !g.error) {
      r->LoadFromStream(out.BinaryBlob.value_or(std::string()));
    } else if (g.error || result.empty()) {
      r->SetValue("", true);
    } else {
      r->SetValue(result, r->Encoded());
    }
  }
}

void InsertMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options) {
  TDWParams& params = *call.params;
  TVORADIPoolerDB* pooler = EnterPooler(call);
  if (pooler == nullptr) return;
  TGuardResult g;
  g.error = params.Param("Error").AsBoolean();
  TVORADIDriver* driver = &Prepared(call, options, *pooler);
  std::optional<TDWParams> list = RequestParams(params);
  std::int64_t id = 0;  // a failure before the statement ran leaves 0
  try {
    driver->PrepareConnection(call.connectionDefs);
    TDriverOutcome out;
    id = driver->InsertMySQLReturnID(params.Param("SQL").AsString(), list ? &*list : nullptr, out);
    g.Take(out);
  } catch (const std::exception& e) {
    g.Take(e);
  }
  WriteError(params, g);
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
  TVORADIPoolerDB* pooler = EnterPooler(call);
  if (pooler == nullptr) return;
  TGuardResult g;
  g.error = params.Param("Error").AsBoolean();
  TVORADIDriver* driver = &Prepared(call, options, *pooler);
  std::optional<std::string> value;  // none when the adapter was not reached
  try {
    driver->PrepareConnection(call.connectionDefs);
    TDriverOutcome out;
    const wire::TJSONValue datasets = driver->OpenDatasets(params.Param("LinesDataset").AsString(), out);
    value = datasets.ReadText().value_or(std::string());
    g.Take(out);
  } catch (const std::exception& e) {
    g.Take(e);
  }
  WriteError(params, g);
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
  TVORADIPoolerDB* pooler = EnterPooler(call);
  if (pooler == nullptr) return;
  TGuardResult g;
  g.error = params.Param("Error").AsBoolean();
  TVORADIDriver* driver = &Prepared(call, options, *pooler);
  std::optional<TDWParams> list = RequestParams(params);
  std::optional<std::string> sql;
  if (const TJSONParam* p = params.ItemsString("SQL")) sql = p->AsString();
  TDriverOutcome out;
  std::optional<std::string> result;
  try {
    driver->PrepareConnection(call.connectionDefs);
    TJSONParam& massive = params.Param("Massive");
    massive.Cripto().Use = false;
    const std::string buffer = massive.AsString();
    TDWParams* bound = list ? &*list : nullptr;
    result = tableForm ? driver->ApplyUpdatesTB(buffer, bound, out) : driver->ApplyUpdates(buffer, sql, bound, out);
    g.Take(out);
  } catch (const std::exception& e) {
    g.Take(e);
  }
  WriteError(params, g);
  if (TJSONParam* rows = params.ItemsString("RowsAffected")) {
    rows->SetAsInteger(
        static_cast<std::int32_t>(std::min<std::int64_t>(out.RowsAffected, std::numeric_limits<std::int32_t>::max())));
  }
  if (TJSONParam* r = params.ItemsString("Result"); r != nullptr && !g.error) {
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
  TVORADIPoolerDB* pooler = EnterPooler(call);
  if (pooler == nullptr) return;
  TGuardResult g;
  g.error = params.Param("Error").AsBoolean();
  TVORADIDriver* driver = &Prepared(call, options, *pooler);
  std::string value;
  try {
    driver->PrepareConnection(call.connectionDefs);
    const std::string cache = params.Param(kind == TCacheKind::Sql ? "MassiveSQLCache" : "MassiveCache").AsString();
    TDriverOutcome out;
    value = kind == TCacheKind::Massive     ? driver->ApplyUpdates_MassiveCache(cache, out)
            : kind == TCacheKind::MassiveTB ? driver->ApplyUpdates_MassiveCacheTB(cache, out)
                                            : driver->ProcessMassiveSQLCache(cache, out);
    g.Take(out);
  } catch (const std::exception& e) {
    g.Take(e);
  }
  WriteError(params, g);
  if (TJSONParam* r = params.ItemsString("Result"); r != nullptr && !g.error) {
    if (value.empty()) {
      r->SetValue("", true);
    } else {
      r->SetValue(value, r->Encoded());
    }
  }
}

enum class TListKind { Tables, Fields, KeyFields };

void ListMethod(TServiceMethodsCall& call, const TServiceMethodsOptions& options, TListKind kind) {
  TDWParams& params = *call.params;
  TVORADIPoolerDB* pooler = EnterPooler(call);
  if (pooler == nullptr) return;
  TGuardResult g;
  g.error = params.Param("Error").AsBoolean();
  TVORADIDriver* driver = &Prepared(call, options, *pooler);
  try {
    driver->PrepareConnection(call.connectionDefs);
    std::string tableName;
    if (kind != TListKind::Tables) {
      TJSONParam& table = params.Param("TableName");
      table.Cripto().Use = false;
      tableName = table.AsString();
    }
    TDriverOutcome out;
    const std::vector<std::string> names = kind == TListKind::Tables   ? driver->GetTableNames(out)
                                           : kind == TListKind::Fields ? driver->GetFieldNames(tableName, out)
                                                                       : driver->GetKeyFieldNames(tableName, out);
    g.Take(out);
    if (TJSONParam* r = params.ItemsString("Result")) {
      r->Cripto().Use = false;
      r->SetValue(NameLines(names), r->Encoded());
    }
  } catch (const std::exception& e) {
    g.Take(e);
  }
  WriteError(params, g);
}

}  // namespace

bool AnswerRemoteSqlRefused(TServiceMethodsCall& call, std::string_view message) {
  call.params->Param("Pooler");
  TGuardResult g;
  g.error = true;
  g.message = message;
  WriteError(*call.params, g);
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

// Each runs its method, then answers the status text by "Error".
using Call = TServiceMethodsCall;
using Options = const TServiceMethodsOptions;
bool RunExecuteCommandPureJSON(Call& c, Options& o) {
  ExecuteMethod(c, o, false, true);
  return AnswerByError(c);
}
bool RunExecuteCommandPureJSONTB(Call& c, Options& o) {
  ExecuteMethod(c, o, true, true);
  return AnswerByError(c);
}
bool RunExecuteCommandJSON(Call& c, Options& o) {
  ExecuteMethod(c, o, false, false);
  return AnswerByError(c);
}
bool RunExecuteCommandJSONTB(Call& c, Options& o) {
  ExecuteMethod(c, o, true, false);
  return AnswerByError(c);
}
bool RunGetTableNames(Call& c, Options& o) {
  ListMethod(c, o, TListKind::Tables);
  return AnswerByError(c);
}
bool RunGetFieldNames(Call& c, Options& o) {
  ListMethod(c, o, TListKind::Fields);
  return AnswerByError(c);
}
bool RunGetKeyFieldNames(Call& c, Options& o) {
  ListMethod(c, o, TListKind::KeyFields);
  return AnswerByError(c);
}
bool RunInsertMySQLReturnID(Call& c, Options& o) {
  InsertMethod(c, o);
  return AnswerByError(c);
}
bool RunApplyUpdates(Call& c, Options& o) {
  ApplyUpdatesMethod(c, o, false);
  return AnswerByError(c);
}
bool RunApplyUpdatesTB(Call& c, Options& o) {
  ApplyUpdatesMethod(c, o, true);
  return AnswerByError(c);
}
bool RunApplyUpdatesMassiveCache(Call& c, Options& o) {
  CacheMethod(c, o, TCacheKind::Massive);
  return AnswerByError(c);
}
bool RunApplyUpdatesMassiveCacheTB(Call& c, Options& o) {
  CacheMethod(c, o, TCacheKind::MassiveTB);
  return AnswerByError(c);
}
bool RunProcessMassiveSQLCache(Call& c, Options& o) {
  CacheMethod(c, o, TCacheKind::Sql);
  return AnswerByError(c);
}
bool RunOpenDatasets(Call& c, Options& o) {
  OpenDatasetsMethod(c, o);
  return AnswerByError(c);
}

}  // namespace tolvanor::pooler
