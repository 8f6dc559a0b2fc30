// How the request's parameters (a TDWParams read from "Params") are bound to a statement.
//
// ExecuteCommand, with the adapter's ParamCreate off: every request parameter, in list order,
// becomes a statement parameter named as it is with its first comma removed ("a,b,c" binds
// ":ab,c"), typed by its own value type; a text that does not convert to that type fails the
// whole operation. A statement parameter no request parameter gives a value to fails too.
//
// InsertMySQLReturnID: the statement's parameters come from its text; request parameters are
// matched to them by name, the first as many as the statement has, unmatched ones skipped;
// blank numbers and dates are left null. A statement parameter that no request parameter was
// matched to fails the operation, as with ExecuteCommand.
//
// OpenDatasets: each parameter of a dataset's list must name a statement parameter; its value
// is converted to the parameter's value type.
#pragma once

namespace tolvanor::db {
class Statement;
}
namespace tolvanor::wire {
class TDWParams;
}

namespace tolvanor::pooler {

void BindExecuteParams(db::Statement& statement, const wire::TDWParams& params);
void BindInsertParams(db::Statement& statement, const wire::TDWParams& params);
void BindDatasetParams(db::Statement& statement, const wire::TDWParams& params);
// The after-query of apply-updates: as BindInsertParams, except that memo texts are bound as
// text rather than bytes.
void BindAfterQueryParams(db::Statement& statement, const wire::TDWParams& params);
// A free statement of a massive buffer: each statement parameter takes the request parameter
// of its name (ignoring case), converted by that parameter's value type as ExecuteCommand
// converts it; a statement parameter without one fails.
void BindFreeStatementParams(db::Statement& statement, const wire::TDWParams& params);

// Fails with "Parameter 'NAME' has no value" when the statement has a parameter (without a
// request list none has a value).
void RequireNoParams(const db::Statement& statement);

}  // namespace tolvanor::pooler
