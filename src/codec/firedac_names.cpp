/*
 * Classifies names found in FireDAC streams, case-insensitively: property names by the kind of
 * value they carry, object names by the kind of node they open, and row-state identifiers. Two
 * lookup tables keyed by ASCII-lowercased name are built once, on first use, by Properties and
 * Objects; PropertyKindOf and ObjectKindOf lowercase their argument and look it up, giving unknown
 * for names not listed. NameEquals and IsRowState compare without any table.
 */
#include "codec/firedac_names.h"

#include <initializer_list>
#include <string>
#include <unordered_map>

#include "wire/ascii.h"

namespace tolvanor::codec::fds {
namespace {

template <class Kind>
void Add(std::unordered_map<std::string, Kind>& map, Kind kind, std::initializer_list<std::string_view> names) {
  // Keys are stored lowercased so lookups ignore case; emplace keeps the first kind if a name is
  // listed twice.
  for (std::string_view name : names) map.emplace(wire::LowerAscii(name), kind);
}

const std::unordered_map<std::string, PropertyKind>& Properties() {
  // Function-local statics are initialised once, on first call, which the language makes
  // thread-safe; the map is never changed afterwards.
  static const auto map = [] {
    std::unordered_map<std::string, PropertyKind> m;
    Add(m, PropertyKind::string,
        {"Name", "SourceName", "Caption", "Expression", "OriginTabName", "OriginColName", "OriginName",
         "SourceDataTypeName", "SourceDirectory", "SourceGenerator", "Message", "ColumnNames", "RelatedColumnNames",
         "RelatedTableName", "ParentMessage", "SourceView", "Columns", "DescendingColumns", "CaseInsensitiveColumns",
         "ParentRelation", "ChildRelation", "ChildTable", "ChildKeyConstraint", "ChildColumnNames", "ParentTable",
         "ParentKeyConstraint", "ParentColumnNames", "FDObjName", "ObjName"});
    Add(m, PropertyKind::integer,
        {"SourceID", "TabID", "MinimumCapacity", "InlineDataSize", "Precision", "Scale", "Size", "AutoIncrementSeed",
         "AutoIncrementStep", "SourcePrecision", "SourceScale", "SourceSize", "BottomColumnCount", "TopColumnCount",
         "ColumnCount", "GroupingLevel", "FDCode", "ErrorCode", "Kind", "Level", "CommandTextOffset", "RowIndex"});
    // These properties are unsigned 32-bit values, kept apart from the signed integer properties.
    Add(m, PropertyKind::longWord, {"Locale", "RowID", "SavePoint", "ChangeNumber"});
    Add(m, PropertyKind::enumeration,
        {"DataType", "SourceDataType", "RowState", "RowPriorState", "CheckTime", "DeleteRule", "InsertRule",
         "UpdateRule", "AcceptRejectRule"});
    // Flags of columns, sorts, filters and row states are all read as booleans under their bare
    // names.
    Add(m, PropertyKind::boolean,
        {"CaseSensitive", "EnforceConstraints", "UpdatesRegistry", "Round2Scale", "CheckPrecision", "StrsTrim2Len",
         "CheckNotNull", "CheckReadOnly", "Nested", "AutoIncrement", "Enforce", "Rely", "Active", "Locator",
         "BottomExclusive", "TopExclusive", "FieldValueRequired",
         // column attributes
         "Searchable", "AllowNull", "FixedLen", "BlobData", "ReadOnly", "AutoInc", "ROWID", "Default", "RowVersion",
         "Internal", "Calculated", "Volatile", "Unnamed", "Virtual", "Base", "Expr",
         // column options
         "OAllowNull", "OUnique", "OReadOnly", "OInUpdate", "OInWhere", "OInKey", "OAfterInsChanged",
         "OAfterUpdChanged",
         // sort and filter flags
         "NoCase", "NullFirst", "DescNullLast", "Descending", "Unique", "Primary", "NoSymbols", "Partial",
         // row-state flags of a row-state view mechanism
         "Initializing", "Detached", "Inserted", "Deleted", "Modified", "Unchanged", "Editing", "Calculating",
         "Checking", "Destroying", "ForceWrite", "ImportingCurent", "ImportingOriginal", "ImportingProposed"});
    return m;
  }();
  return map;
}

const std::unordered_map<std::string, ObjectKind>& Objects() {
  // Built the same way as Properties: one immutable map, filled on first call.
  static const auto map = [] {
    std::unordered_map<std::string, ObjectKind> m;
    Add(m, ObjectKind::manager, {"Manager"});
    Add(m, ObjectKind::tableList, {"TableList"});
    Add(m, ObjectKind::table, {"Table"});
    Add(m, ObjectKind::columnList, {"ColumnList"});
    Add(m, ObjectKind::column, {"Column"});
    // Both spellings open a row list.
    Add(m, ObjectKind::rowList, {"RowList", "TableRowList"});
    Add(m, ObjectKind::row, {"Row"});
    // The three versions a row can carry share one kind; the name still tells which version it is.
    Add(m, ObjectKind::rowVersion, {"Original", "Current", "Proposed"});
    // Object names that are known but have no handling of their own; unknown is left for names not
    // listed at all.
    Add(m, ObjectKind::other,
        {"ConstraintList", "UniqueConstraint", "ForeignKeyConstraint", "CheckConstraint", "ViewList", "View",
         "ViewMechList", "MechSort", "MechRowState", "MechRange", "MechFilter", "MechError", "MechDetails",
         "MechMaster", "MechChilds", "MechParent", "AggregateList", "Aggregate", "Exception", "DBErrors", "DBError",
         "RelationList", "Relation", "UpdatesJournal", "Changes", "Change"});
    return m;
  }();
  return map;
}

}  // namespace

bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only ASCII A..Z, so letters outside ASCII must match byte for byte.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

PropertyKind PropertyKindOf(std::string_view name) {
  // The lowercased name is a temporary key; one lookup serves any spelling, so "DATATYPE" and
  // "datatype" both give enumeration.
  const auto it = Properties().find(wire::LowerAscii(name));
  return it == Properties().end() ? PropertyKind::unknown : it->second;
}

ObjectKind ObjectKindOf(std::string_view name) {
  const auto it = Objects().find(wire::LowerAscii(name));
  return it == Objects().end() ? ObjectKind::unknown : it->second;
}

bool IsRowState(std::string_view identifier) {
  // Identifiers carry the "rs" prefix here, unlike the bare flag names in the property table; the
  // list is short enough to scan linearly.
  for (std::string_view state : {"rsInitializing", "rsDetached", "rsInserted", "rsDeleted", "rsModified", "rsUnchanged",
                                 "rsEditing", "rsCalculating", "rsChecking", "rsDestroying", "rsForceWrite",
                                 "rsImportingCurent", "rsImportingOriginal", "rsImportingProposed"}) {
    if (NameEquals(identifier, state)) return true;
  }
  return false;
}

}  // namespace tolvanor::codec::fds
