// The massive buffer: the changes a client made to a result set offline (inserts, updates,
// deletes and free statements), sent as one JSON object that the apply-updates methods turn
// into statements.
//
// Members are read by position, not by name: 4 the table, 5 the field list and the line list,
// then, each only when it is present, 6 "reflectionchanges", 7 "sequencename",
// 8 "sequencefield", 9 "mycomptag", 10 "mastercomptag", 11 "mastercompfields". Field objects
// are read by position too (name, type, primary, required, size, precision, read-only,
// auto-generation). The reader checks the whole buffer before anything is applied: a
// malformed buffer raises std::invalid_argument (or wire::JsonSyntaxError) naming what is
// wrong, and no value is read outside what was sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/types.h"

namespace tolvanor::pooler {

struct TMassiveField {
  std::string name;
  wire::TObjectValue type = wire::TObjectValue::ovString;  // ovUnknown when the name is none
  bool primary = false;
  bool required = false;
  int size = 0;
  int precision = 0;
  bool readOnly = false;
  bool autogeneration = false;
};

// One value of a line, decoded by its field's type: strings from EncodeStrings, binary values
// from Base64 to their bytes, dates kept as their whole-second text (checked to be a number),
// everything else as sent. Absent: null.
using TMassiveValue = std::optional<std::string>;

enum class TMassiveMode { mmInsert, mmUpdate, mmDelete, mmExec, mmOther };

struct TMassiveLine {
  TMassiveMode mode = TMassiveMode::mmOther;
  std::string modeText;
  // Insert and delete: one value per field of the field list, in its order. Update: the new
  // value of each changed field, in the order of `changed`.
  std::vector<TMassiveValue> values;
  std::vector<std::string> changed;  // update: the fields whose new values `values` carries
  // Update: the value of each key field before the change, in key order (dates as whole
  // seconds, every other type as its plain text).
  std::vector<TMassiveValue> oldKeys;
  // Free statement: the SQL text and the parameter list's JSON (empty when none), decoded.
  std::string sql;
  std::string params;
};

class TMassiveDatasetBuffer {
 public:
  void FromJSON(std::string_view text);

  std::string TableName;
  std::vector<TMassiveField> Fields;
  std::vector<TMassiveLine> Lines;
  bool ReflectChanges = false;
  std::string SequenceName;
  std::string SequenceField;
  std::string MyCompTag;
  std::string MasterCompTag;
  // "mastercompfields": each line "master=detail" split at its first "=".
  std::vector<std::string> MasterFields;
  std::vector<std::string> DetailFields;

  // The field of that name (ignoring case), or null.
  const TMassiveField* FieldByName(std::string_view name) const;
  int FieldIndex(std::string_view name) const;  // -1 when there is none
  // The key fields ("Primary" "S"), in field-list order.
  std::vector<const TMassiveField*> KeyFields() const;
  // The value of the named field that the line carries (insert and delete: by position;
  // update: among the changed fields); null when it carries none.
  const TMassiveValue* LineValue(const TMassiveLine& line, std::string_view name) const;
};

// "DWFIELDBOOKMARK", the field of the client's bookmark: never a column of the table.
inline constexpr std::string_view kBookmarkField = "DWFIELDBOOKMARK";

// Seconds since 1899-12-30 (the date form of the buffer) as a day count.
double MassiveDays(std::string_view seconds);

}  // namespace tolvanor::pooler
