// The remote SQL methods of the dispatcher's table: the statement methods (ExecuteCommand*,
// InsertMySQLReturnID, OpenDatasets), the apply-updates methods and the database lists (GetTableNames, GetFieldNames,
// GetKeyFieldNames). Each reads "Pooler" (a request without it raises InvalidDWParam: status
// 500), finds the pooler, checks the access tag, runs its adapter operation inside a guard that
// turns every failure into "Error" true and an encoded "MessageError", writes "Result" and
// "RowsAffected" only when the request carries them, and sets the status text by "Error".
//
// Parameters read outside the guard, so that their absence is answered with status 500:
// "Pooler", "Error", and "Execute" (ExecuteCommandJSON and ExecuteCommandPureJSON) or
// "rdwtablename" (the table forms), in that order, and a malformed "Params" text. "SQL",
// "LinesDataset" and "TableName" are read inside the guard: their absence fails the method.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvanor::service {
struct TServiceMethodsCall;
}

namespace tolvanor::pooler {

struct TServiceMethodsOptions;

bool RunExecuteCommandPureJSON(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunExecuteCommandPureJSONTB(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunExecuteCommandJSON(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunExecuteCommandJSONTB(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunGetTableNames(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunGetFieldNames(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunGetKeyFieldNames(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunInsertMySQLReturnID(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunOpenDatasets(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
// The apply-updates methods: "Massive" (ApplyUpdates, ApplyUpdatesTB), "MassiveCache" and
// "MassiveSQLCache" are read inside the guard, so their absence fails the method.
bool RunApplyUpdates(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunApplyUpdatesTB(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunApplyUpdatesMassiveCache(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunApplyUpdatesMassiveCacheTB(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
bool RunProcessMassiveSQLCache(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);

// A remote SQL call refused before it ran (over the concurrency cap): "Pooler" read as every
// method reads it (a request without it raises InvalidDWParam), then "Error" true and the
// encoded `message` in "MessageError"; the status text NOK.
bool AnswerRemoteSqlRefused(service::TServiceMethodsCall& call, std::string_view message);

// Names one per line, each ended by CR LF.
std::string NameLines(const std::vector<std::string>& names);

}  // namespace tolvanor::pooler
