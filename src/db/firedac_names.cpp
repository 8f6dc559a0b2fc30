#include "db/firedac_names.h"

#include <initializer_list>

namespace tolvanor::db::fds {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> list) {
  for (std::string_view candidate : list) {
    if (EqualsIgnoringCase(name, candidate)) return true;
  }
  return false;
}

}  // namespace

PropertyKind PropertyKindOf(std::string_view name) {
  if (OneOf(name, {"Name", "SourceName", "Caption", "Expression", "OriginTabName", "OriginColName",
                   "OriginName", "SourceDataTypeName", "SourceDirectory", "SourceGenerator", "Message",
                   "ColumnNames", "RelatedColumnNames", "RelatedTableName", "ParentMessage", "SourceView",
                   "Columns", "DescendingColumns", "CaseInsensitiveColumns", "ParentRelation",
                   "ChildRelation", "ChildTable", "ChildKeyConstraint", "ChildColumnNames", "ParentTable",
                   "ParentKeyConstraint", "ParentColumnNames", "FDObjName", "ObjName"})) {
    return PropertyKind::string;
  }
  if (OneOf(name, {"SourceID", "TabID", "MinimumCapacity", "InlineDataSize", "Precision", "Scale", "Size",
                   "AutoIncrementSeed", "AutoIncrementStep", "SourcePrecision", "SourceScale", "SourceSize",
                   "BottomColumnCount", "TopColumnCount", "ColumnCount", "GroupingLevel", "FDCode",
                   "ErrorCode", "Kind", "Level", "CommandTextOffset", "RowIndex"})) {
    return PropertyKind::integer;
  }
  if (OneOf(name, {"Locale", "RowID", "SavePoint", "ChangeNumber"})) return PropertyKind::longWord;
  if (OneOf(name, {"DataType", "SourceDataType", "RowState", "RowPriorState", "CheckTime", "DeleteRule",
                   "InsertRule", "UpdateRule", "AcceptRejectRule"})) {
    return PropertyKind::enumeration;
  }
  if (OneOf(name, {"CaseSensitive", "EnforceConstraints", "UpdatesRegistry", "Round2Scale", "CheckPrecision",
                   "StrsTrim2Len", "CheckNotNull", "CheckReadOnly", "Nested", "AutoIncrement", "Enforce",
                   "Rely", "Active", "Locator", "BottomExclusive", "TopExclusive", "FieldValueRequired",
                   // column attributes
                   "Searchable", "AllowNull", "FixedLen", "BlobData", "ReadOnly", "AutoInc", "ROWID",
                   "Default", "RowVersion", "Internal", "Calculated", "Volatile", "Unnamed", "Virtual",
                   "Base", "Expr",
                   // column options
                   "OAllowNull", "OUnique", "OReadOnly", "OInUpdate", "OInWhere", "OInKey",
                   "OAfterInsChanged", "OAfterUpdChanged",
                   // sort and filter flags
                   "NoCase", "NullFirst", "DescNullLast", "Descending", "Unique", "Primary", "NoSymbols",
                   "Partial",
                   // row-state flags of a row-state view mechanism
                   "Initializing", "Detached", "Inserted", "Deleted", "Modified", "Unchanged", "Editing",
                   "Calculating", "Checking", "Destroying", "ForceWrite", "ImportingCurent",
                   "ImportingOriginal", "ImportingProposed"})) {
    return PropertyKind::boolean;
  }
  return PropertyKind::unknown;
}

ObjectKind ObjectKindOf(std::string_view name) {
  if (EqualsIgnoringCase(name, "Manager")) return ObjectKind::manager;
  if (EqualsIgnoringCase(name, "TableList")) return ObjectKind::tableList;
  if (EqualsIgnoringCase(name, "Table")) return ObjectKind::table;
  if (EqualsIgnoringCase(name, "ColumnList")) return ObjectKind::columnList;
  if (EqualsIgnoringCase(name, "Column")) return ObjectKind::column;
  if (OneOf(name, {"RowList", "TableRowList"})) return ObjectKind::rowList;
  if (EqualsIgnoringCase(name, "Row")) return ObjectKind::row;
  if (OneOf(name, {"Original", "Current", "Proposed"})) return ObjectKind::rowVersion;
  if (OneOf(name, {"ConstraintList", "UniqueConstraint", "ForeignKeyConstraint", "CheckConstraint", "ViewList",
                   "View", "ViewMechList", "MechSort", "MechRowState", "MechRange", "MechFilter", "MechError",
                   "MechDetails", "MechMaster", "MechChilds", "MechParent", "AggregateList", "Aggregate",
                   "Exception", "DBErrors", "DBError", "RelationList", "Relation", "UpdatesJournal",
                   "Changes", "Change"})) {
    return ObjectKind::other;
  }
  return ObjectKind::unknown;
}

bool IsRowState(std::string_view identifier) {
  return OneOf(identifier, {"rsInitializing", "rsDetached", "rsInserted", "rsDeleted", "rsModified",
                            "rsUnchanged", "rsEditing", "rsCalculating", "rsChecking", "rsDestroying",
                            "rsForceWrite", "rsImportingCurent", "rsImportingOriginal", "rsImportingProposed"});
}

}  // namespace tolvanor::db::fds
