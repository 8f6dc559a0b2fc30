// The remote SQL methods of the dispatcher's table: the statement methods (ExecuteCommand*,
// InsertMySQLReturnID, OpenDatasets), the apply-updates methods and the database lists
// (GetTableNames, GetFieldNames, GetKeyFieldNames). Each reads "Pooler" (a request without it
// raises InvalidDWParam: status 500), finds the pooler, checks the access tag, and runs its
// adapter operation inside the one guard of these methods: the adapter reports every failure in
// its outcome (driver.h), and a parameter read inside the guard that is missing or malformed
// fails the method the same way; the guard then writes "Error" and the encoded "MessageError".
// The method writes "Result" and "RowsAffected" only when the request carries them, and sets
// the status text by "Error".
//
// Parameters read outside the guard, so that their absence is answered with status 500:
// "Pooler", then "Execute" (ExecuteCommandJSON and ExecuteCommandPureJSON), "Error",
// "rdwtablename" (the table forms), in that order, and a malformed "Params" text. "SQL",
// "LinesDataset", "TableName", "Massive", "MassiveCache" and "MassiveSQLCache" are read inside
// the guard: their absence fails the method.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pooler/pooler_service_methods.h"

namespace tolvanor::pooler {

// The remote SQL methods as the dispatcher's table lists them, in the order it compares them
// (ExecuteCommandPureJSON ... OpenDatasets), each marked remoteSql. Each handler ends by setting
// the status text by "Error".
std::span<const TPoolerMethod> SqlMethods();

// A remote SQL call refused before it ran (over the concurrency cap): "Pooler" read as every
// method reads it (a request without it raises InvalidDWParam), then "Error" true and the
// encoded `message` in "MessageError"; the status text NOK.
bool AnswerRemoteSqlRefused(service::TServiceMethodsCall& call, std::string_view message);

// Names one per line, each ended by CR LF.
std::string NameLines(const std::vector<std::string>& names);

}  // namespace tolvanor::pooler
