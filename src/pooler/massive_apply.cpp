/*
 * Turns each massive line into SQL on one connection. Plain insert, update and delete texts are
 * built from the buffer's field list and run through a small cache of prepared statements, and
 * free statements run their own SQL. Reflected inserts and updates build their own statements,
 * then read the row back by its keys. ApplyLines groups runs of plain inserts into one array
 * statement guarded by a savepoint, and replays them through Apply one by one when that fails.
 * Values reach parameters through ParamValue, which converts a line's text by the field's type;
 * old keys and detail links first pass through the reply cache, which Reflect fills when the
 * database changed a sent key.
 */
#include "pooler/massive_apply.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "db/connection.h"
#include "db/error.h"
#include "db/result_set.h"
#include "db/statement.h"
#include "db/values.h"
#include "pooler/param_binding.h"
#include "wire/ascii.h"
#include "wire/dw_params.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

using wire::TObjectValue;

// Compares without regard to case, so the bookmark field is recognised in any letter case.
bool IsBookmark(std::string_view name) { return wire::EqualsIgnoringCase(name, kBookmarkField); }

// Shared failure of the update and delete statement texts and of reflected updates. A condition
// built from no keys would be empty, and the statement would reach every row.
[[noreturn]] void NoKeys(const TMassiveDatasetBuffer& b) {
  throw db::Error("Table " + b.TableName +
                  " has no key fields in the massive buffer: update and delete lines need them to find their row");
}

// Key fields come in field-list order, the same order KeyCondition and a line's old-keys array
// follow.
std::vector<const TMassiveField*> RequiredKeys(const TMassiveDatasetBuffer& b) {
  std::vector<const TMassiveField*> keys = b.KeyFields();
  if (keys.empty()) NoKeys(b);
  return keys;
}

// The wire layer counts booleans as integer types, but they bind as 0 or 1 from their text, so
// they are kept out of the whole-number paths.
bool IsWholeType(TObjectValue t) { return wire::IsIntegerType(t) && t != TObjectValue::ovBoolean; }

// A line's value as the parameter of a field of that type binds it.
db::Value ParamValue(TObjectValue t, const TMassiveValue& v) {
  // An absent value (nullopt) binds SQL NULL whatever the field type.
  if (!v) return std::monostate{};
  const std::string& text = *v;
  if (IsWholeType(t)) return wire::TextToInteger(text, true);
  // Booleans bind as the integer 1 or 0, read from the text after surrounding controls and spaces
  // are trimmed.
  if (t == TObjectValue::ovBoolean) return std::int64_t{wire::ReadBooleanText(wire::TrimControlsAndSpaces(text)) ? 1 : 0};
  if (wire::IsFloatType(t)) return wire::TextToFloat(wire::BuildFloatString(text));
  // Dates arrive as whole seconds and are turned into days first: "129600" is 1.5 days. The
  // field's exact type then picks a date, a time or a date-time value.
  if (wire::IsDateType(t)) {
    const double days = MassiveDays(text);
    if (t == TObjectValue::ovDate) return db::DateFromDays(days);
    if (t == TObjectValue::ovTime) return db::TimeFromDays(days);
    return db::DateTimeFromDays(days);
  }
  // An empty binary value binds NULL rather than a zero-length blob.
  if (wire::IsBinaryType(t)) {
    if (text.empty()) return std::monostate{};
    return db::Blob{text};
  }
  return text;
}

// A parameter with no matching field binds its value as plain text.
TObjectValue TypeOf(const TMassiveField* f) { return f != nullptr ? f->type : TObjectValue::ovString; }

// How the key condition names the parameter of each key: the prefix and the key's name
// (":DWKEY_k"), or the prefix and the key's position (":k0").
enum class KeyMarker { kName, kPosition };

// The row condition of every apply-updates statement that finds a row by its keys:
// "WHERE k1 = :<marker 1> AND k2 = :<marker 2>", key fields in field-list order.
std::string KeyCondition(const std::vector<const TMassiveField*>& keys, std::string_view prefix,
                         KeyMarker marker = KeyMarker::kName) {
  // With keys id and branch and prefix "DWKEY_" this gives "WHERE id = :DWKEY_id AND branch =
  // :DWKEY_branch"; with prefix "k" and positions it gives ":k0" and ":k1". No keys give an empty
  // string, which is why callers that need a row condition go through RequiredKeys.
  std::string condition;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    condition += condition.empty() ? "WHERE " : " AND ";
    condition += keys[i]->name + " = :" + std::string(prefix) +
                 (marker == KeyMarker::kName ? keys[i]->name : std::to_string(i));
  }
  return condition;
}

// The columns a reflected line reads and writes: every field but those only the database
// writes (read-only without auto-generation) and the bookmark.
std::string ReflectColumns(const TMassiveDatasetBuffer& b) {
  std::string columns;
  for (const TMassiveField& f : b.Fields) {
    // Read-only fields that the database fills by auto-generation stay in the list, so the
    // read-back returns the value the database produced.
    if ((f.readOnly && !f.autogeneration) || IsBookmark(f.name)) continue;
    if (!columns.empty()) columns += ", ";
    columns += f.name;
  }
  return columns;
}

// A value in the form the comparison and the reflection entry use: whole seconds for dates,
// the general float text for floats, the integer's digits, bytes for binary values, else text.
std::optional<std::string> StoredForm(const db::ResultSet& rs, std::size_t column, TObjectValue t) {
  // Dates become Unix seconds so they compare with the whole seconds the client sent. Any type
  // that is neither date nor float is read as the driver's text.
  if (rs.IsNull(column)) return std::nullopt;
  if (wire::IsDateType(t)) return std::to_string(wire::DateTimeToUnix(rs.AsDateTime(column)));
  if (wire::IsFloatType(t)) return wire::FloatToText(rs.AsFloat(column));
  return rs.AsText(column);
}

// Brings the client's value into the same form as StoredForm. Dates and whole numbers are
// reprinted from their parsed integer, and floats pass through FloatToText as stored floats do, so
// differently written texts of the same number compare equal.
std::optional<std::string> SentForm(const TMassiveValue& v, TObjectValue t) {
  if (!v) return std::nullopt;
  try {
    if (wire::IsDateType(t) || IsWholeType(t)) return std::to_string(wire::TextToInteger(*v, true));
    if (wire::IsFloatType(t)) return wire::FloatToText(wire::TextToFloat(wire::BuildFloatString(*v)));
  } catch (const std::exception&) {
  }
  // A value that does not parse is compared as its raw text.
  return *v;
}

// Builds the text placed between quotes in a reflection line. A null float gives null, a null date
// or binary value an empty string, and any other null the encoded empty string. Dates stay as
// seconds and binary values become Base64.
std::string EntryValue(const std::optional<std::string>& stored, TObjectValue t) {
  if (wire::IsFloatType(t)) return stored ? wire::BuildStringFloat(*stored, wire::TJsonMode::jmDataware) : "null";
  if (!stored) return wire::IsDateType(t) || wire::IsBinaryType(t) ? std::string() : wire::EncodeStrings("");
  if (wire::IsDateType(t)) return *stored;
  if (wire::IsBinaryType(t)) return wire::EncodeBase64(*stored);
  return wire::EncodeStrings(*stored);
}

// Binds each parameter named after a field of the list with the line's value of that field
// (into the statement's array row `row`).
void BindFieldValues(db::Statement& s, const TMassiveDatasetBuffer& b, const TMassiveLine& line,
                     std::size_t row = 0) {
  // Parameters are matched to fields by name, not by position, so one binder serves the insert
  // (:field), delete (:key) and update texts. A parameter the line has no value for is left
  // unbound here; for an update that is every :DWKEY_ parameter, which ApplyStatement binds
  // afterwards.
  for (std::size_t k = 0; k < s.ParamCount(); ++k) {
    const std::string& name = s.ParamName(k);
    const TMassiveValue* v = b.LineValue(line, name);
    if (v == nullptr) continue;
    s.ParamAt(k, row).Set(ParamValue(TypeOf(b.FieldByName(name)), *v));
  }
}

// Failures of the transaction rather than of a line's values: running the lines again would
// only meet them again (or find the transaction gone).
bool IsTransactionFailure(unsigned code) {
  // A deadlock, a lock wait timeout and a lost connection end or spoil the whole transaction, so
  // ApplyInserts rethrows them without trying its savepoint.
  constexpr unsigned kErLockWaitTimeout = 1205;
  return code == db::kErLockDeadlock || code == kErLockWaitTimeout || db::IsConnectionLost(code);
}

// One savepoint name serves every array run; in MySQL a new SAVEPOINT with the same name replaces
// the earlier one.
constexpr const char* kSavepoint = "tolvanor_lines";

// What a line's values take in an array statement, a little more than their text.
std::size_t ValueBytes(const TMassiveLine& line) {
  std::size_t bytes = 0;
  // Each value counts 16 bytes plus its text, and a null counts 16. A line holding "abc" and a
  // null counts 16 + 3 + 16 = 35.
  for (const TMassiveValue& v : line.values) bytes += 16 + (v ? v->size() : 0);
  return bytes;
}

}  // namespace

std::string InsertStatementText(const TMassiveDatasetBuffer& b) {
  std::string columns, params;
  for (const TMassiveField& f : b.Fields) {
    if (f.readOnly) continue;
    if (!columns.empty()) {
      columns += ", ";
      params += ", ";
    }
    columns += f.name;
    params += ":" + f.name;
  }
  return "INSERT INTO " + b.TableName + " (" + columns + ") VALUES (" + params + ") ";
}

// Only the fields the line changed are assigned, so update lines with different changed sets get
// different texts and separate prepared statements. New values bind under the field's name and old
// keys under DWKEY_ names, so a changed key field can appear on both sides without the two
// clashing.
std::string UpdateStatementText(const TMassiveDatasetBuffer& b, const TMassiveLine& line) {
  const std::vector<const TMassiveField*> keys = RequiredKeys(b);
  std::string assignments;
  for (const std::string& name : line.changed) {
    if (IsBookmark(name)) continue;
    if (!assignments.empty()) assignments += ", ";
    assignments += name + " = :" + name;
  }
  return "UPDATE " + b.TableName + " SET " + assignments + " " + KeyCondition(keys, "DWKEY_") + " ";
}

// Keys bind under their own names, so BindFieldValues fills them from the line's values. The two
// trailing spaces keep the "LIMIT 1" that ApplyStatement appends in table mode separated from the
// condition.
std::string DeleteStatementText(const TMassiveDatasetBuffer& b) {
  return "DELETE FROM " + b.TableName + " " + KeyCondition(RequiredKeys(b), "") + "  ";
}

// A CR LF pair counts as one break, and a lone CR or LF as one break each; empty lines are kept.
// "a\nb" gives "a\r\nb\r\n", and "a\r\n\r\nb" gives "a\r\n\r\nb\r\n". An empty text stays empty.
std::string FreeStatementText(std::string_view sql) {
  std::string text;
  std::size_t start = 0;
  while (start < sql.size()) {
    std::size_t end = sql.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = sql.size();
    text += sql.substr(start, end - start);
    text += "\r\n";
    if (end + 1 < sql.size() && sql[end] == '\r' && sql[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return text;
}

void TReplyCache::Remember(const std::string& tag, const std::string& field, const std::string& oldValue,
                           const std::string& newValue) {
  // Field names are stored lower-cased so Find matches them in any case, while tag and sent value
  // must match exactly. A second Remember of the same triple replaces the stored key.
  entries_[{tag, wire::LowerAscii(field), oldValue}] = newValue;
}

const std::string* TReplyCache::Find(const std::string& tag, const std::string& field,
                                     const std::string& oldValue) const {
  // The pointer refers into the map. A later Remember of the same triple changes the text it
  // points to.
  const auto it = entries_.find({tag, wire::LowerAscii(field), oldValue});
  return it == entries_.end() ? nullptr : &it->second;
}

TMassiveApplier::~TMassiveApplier() = default;

db::Statement& TMassiveApplier::Prepared(const std::string& text) {
  // A buffer of many different statements keeps only a few prepared on the server at a time.
  constexpr std::size_t kKept = 32;
  // When 32 texts are kept and a new one arrives, all of them are dropped at once rather than one
  // being evicted. Any reference handed out earlier then refers to a destroyed statement.
  if (statements_.size() >= kKept && statements_.find(text) == statements_.end()) statements_.clear();
  std::unique_ptr<db::Statement>& s = statements_[text];
  if (!s) s = std::make_unique<db::Statement>(connection_, text);
  // Values bound for the previous line are cleared, so a parameter this line does not bind cannot
  // carry them over.
  s->ClearParams();
  return *s;
}

bool TMassiveApplier::Apply(const TMassiveDatasetBuffer& b, const TMassiveLine& line) {
  // Deletes and free statements always go through ApplyStatement. Inserts and updates go there
  // only when neither reflected changes nor table mode asks for a read-back.
  switch (line.mode) {
    case TMassiveMode::mmOther:
      return false;
    case TMassiveMode::mmInsert:
      if (b.ReflectChanges || tableMode_) {
        ReflectInsert(b, line);
        return true;
      }
      break;
    case TMassiveMode::mmUpdate:
      if (b.ReflectChanges || tableMode_) {
        ReflectUpdate(b, line);
        return true;
      }
      break;
    default:
      break;
  }
  ApplyStatement(b, line);
  return true;
}

void TMassiveApplier::ApplyLines(const TMassiveDatasetBuffer& b, const std::vector<const TMassiveLine*>& lines) {
  for (std::size_t i = 0; i < lines.size();) {
    // The run of inserts from line i, as long as its values fit the budget.
    std::size_t end = i;
    if (end + 1 < lines.size() && IsPlainInsert(b, *lines[end]) && IsPlainInsert(b, *lines[end + 1])) {
      const std::size_t budget = ArrayBudget(b.TableName);
      std::size_t bytes = 0;
      for (; end < lines.size() && IsPlainInsert(b, *lines[end]); ++end) {
        bytes += ValueBytes(*lines[end]);
        if (bytes > budget) break;
      }
    }
    // A run of one line gains nothing from an array. After a failed run, end still marks where the
    // run stopped, so the loop below replays exactly those lines.
    if (end - i > 1 && ApplyInserts(b, lines, i, end)) {
      i = end;
      continue;
    }
    // max makes sure at least line i runs, so the outer loop always advances.
    for (end = std::max(end, i + 1); i < end; ++i) Apply(b, *lines[i]);
  }
}

std::size_t TMassiveApplier::ArrayBudget(const std::string& table) {
  // Cached per table text, a budget of 0 included, so the catalogue is asked once per name.
  if (const auto known = arrayBudgets_.find(table); known != arrayBudgets_.end()) return known->second;
  // "table" in the connection's database, or "database.table".
  const std::size_t dot = table.find('.');
  db::Statement ask(connection_,
                    "SELECT e.TRANSACTIONS, @@max_allowed_packet FROM information_schema.TABLES t JOIN "
                    "information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                    "WHERE t.TABLE_SCHEMA = COALESCE(:db, DATABASE()) AND t.TABLE_NAME = :t");
  // Only a qualified name sets :db; the part after the first dot is the table.
  if (dot != std::string::npos) ask.ParamByName("db").SetText(std::string_view(table).substr(0, dot));
  ask.ParamByName("t").SetText(dot == std::string::npos ? std::string_view(table) : std::string_view(table).substr(dot + 1));
  db::ResultSet rs = ask.OpenOnce();
  std::size_t budget = 0;
  // No row, a NULL TRANSACTIONS column or any answer but YES leaves the budget at 0. A
  // max_allowed_packet of 64 MiB gives 32 MiB of values per run.
  if (rs.First() && !rs.IsNull(0) && wire::EqualsIgnoringCase(rs.AsText(0), "YES")) {
    budget = static_cast<std::size_t>(rs.AsInteger(1)) / 2;
  }
  arrayBudgets_[table] = budget;
  return budget;
}

bool TMassiveApplier::ApplyInserts(const TMassiveDatasetBuffer& b, const std::vector<const TMassiveLine*>& lines,
                                   std::size_t first, std::size_t last) {
  const std::size_t count = last - first;
  // The savepoint is taken before the array statement, so a partly stored run can be taken back
  // without undoing earlier lines of the transaction.
  connection_.Execute(std::string("SAVEPOINT ") + kSavepoint);
  std::exception_ptr failure;
  try {
    db::Statement insert(connection_, InsertStatementText(b));
    insert.SetArraySize(count);
    for (std::size_t row = 0; row < count; ++row) BindFieldValues(insert, b, *lines[first + row], row);
    const db::ExecResult done = insert.ExecuteOnce();
    // An insert of ours stores one row or fails, so all rows stored means one per line.
    if (done.affectedRows == count && done.warnings == 0) {
      // The run is reported as one row, as the last single insert of the run would report it.
      rowsAffected_ = 1;
      return true;
    }
  } catch (const db::Error& e) {
    // These failures leave nothing a savepoint could restore, so they propagate at once.
    if (IsTransactionFailure(e.code())) throw;
    failure = std::current_exception();
  } catch (const std::exception&) {
    // A value that does not convert: the lines one by one find which line holds it.
    failure = std::current_exception();
  }
  // Reached on a failure, and also when the array stored a different row count or raised warnings.
  // The rows go back and the caller replays the lines singly.
  try {
    connection_.Execute(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint);
  } catch (const db::Error&) {
    if (failure) std::rethrow_exception(failure);  // the transaction went with it: its own failure
    throw;
  }
  return false;
}

TMassiveValue TMassiveApplier::Translated(const TMassiveDatasetBuffer& b, const TMassiveField& field,
                                          TMassiveValue value) const {
  // Primary fields look under the buffer's own tag. Other fields look under the master's tag, and
  // only when the buffer has a master. The lookup uses this field's own name, so a detail's link
  // matches only a master key field of the same name in any case. If the cache maps the master
  // tag, id and "-1" to "57", a detail line sending id "-1" binds 57.
  if (cache_ == nullptr || !value) return value;
  // A detail's reference to its master takes the key the master row got; an update's own key
  // the key its row got earlier in the same cache.
  const std::string& tag = field.primary ? b.MyCompTag : b.MasterCompTag;
  if (!field.primary && b.MasterCompTag.empty()) return value;
  if (const std::string* stored = cache_->Find(tag, field.name, *value)) return *stored;
  return value;
}

TMassiveValue TMassiveApplier::TranslatedOldKey(const TMassiveDatasetBuffer& b, const TMassiveField& key,
                                                TMassiveValue value) const {
  // Only whole-number keys are translated. The lookup tries the master's tag first (the buffer's
  // own tag when it has no master), then the buffer's own tag, so an update of a row inserted
  // earlier in the same cache finds the key that row got.
  if (cache_ == nullptr || !value || !IsWholeType(key.type)) return value;
  const std::string& tag = b.MasterCompTag.empty() ? b.MyCompTag : b.MasterCompTag;
  if (const std::string* stored = cache_->Find(tag, key.name, *value)) return *stored;
  if (const std::string* own = cache_->Find(b.MyCompTag, key.name, *value)) return *own;
  return value;
}

void TMassiveApplier::ApplyStatement(const TMassiveDatasetBuffer& b, const TMassiveLine& line) {
  std::string text;
  switch (line.mode) {
    case TMassiveMode::mmInsert:
      text = InsertStatementText(b);
      break;
    case TMassiveMode::mmUpdate:
      text = UpdateStatementText(b, line);
      break;
    case TMassiveMode::mmDelete:
      text = DeleteStatementText(b);
      if (tableMode_) text += "LIMIT 1";  // the table deletes the row it stands on
      break;
    default:
      // mmExec and any other mode that reaches here run the line's SQL as sent; Apply keeps
      // mmOther away.
      text = FreeStatementText(line.sql);
      break;
  }
  db::Statement& s = Prepared(text);
  if (line.mode == TMassiveMode::mmExec) {
    wire::TDWParams params;
    // Free statements take their parameters from the line's JSON text, and blank text means none.
    if (!wire::TrimControlsAndSpaces(line.params).empty()) params.FromJSON(line.params);
    BindFreeStatementParams(s, params);
  } else {
    BindFieldValues(s, b, line);
    if (line.mode == TMassiveMode::mmUpdate) {
      // oldKeys holds one entry per key field in key order, which FromJSON checks for update
      // lines, so the index k lines up.
      const std::vector<const TMassiveField*> keys = b.KeyFields();
      for (std::size_t k = 0; k < keys.size(); ++k) {
        s.ParamByName("DWKEY_" + keys[k]->name).Set(ParamValue(keys[k]->type, TranslatedOldKey(b, *keys[k], line.oldKeys[k])));
      }
    }
  }
  // rowsAffected_ takes this statement's count, which can be 0 when the keys matched no row.
  rowsAffected_ = static_cast<std::int64_t>(s.Execute().affectedRows);
}

// Reads the row back by its key values and builds the line's reflection entry.
static void Reflect(db::Connection& connection, const TMassiveDatasetBuffer& b, const TMassiveLine& line,
                    const std::string& columns, const std::vector<std::pair<const TMassiveField*, db::Value>>& keys,
                    TReplyCache* cache, std::vector<std::string>& entries, bool notFoundOnUpdate) {
  std::vector<const TMassiveField*> keyFields;
  for (const auto& [k, v] : keys) keyFields.push_back(k);
  // Keys bind under their own names through the empty prefix, with the values the caller chose:
  // the new key after an insert, or a changed key after an update.
  db::Statement read(connection,
                     "Select " + columns + " From " + b.TableName + " " + KeyCondition(keyFields, "") + " ");
  for (std::size_t i = 0; i < keys.size(); ++i) read.ParamByName(keys[i].first->name).Set(keys[i].second);
  db::ResultSet rs = read.Open();
  // When no row is found, an update gets the same text as the check in ReflectUpdate, and an
  // insert gets a read-back failure.
  if (!rs.First()) {
    throw db::Error(notFoundOnUpdate ? "Record not found to update..."
                                     : "The inserted row of table " + b.TableName + " could not be read back");
  }
  std::string lines;
  // Each column is compared in stored and sent form, and only fields that differ enter the entry.
  // An insert sent id -1 and total 10, and the row holds id 57 and total 10, so the entry lists
  // only id.
  for (std::size_t c = 0; c < rs.Fields().size(); ++c) {
    const TMassiveField* f = b.FieldByName(rs.Fields()[c].name);
    if (f == nullptr) continue;
    const TMassiveValue* sent = b.LineValue(line, f->name);
    if (sent == nullptr) continue;  // an update compares only the fields it changed
    const std::optional<std::string> stored = StoredForm(rs, c, f->type);
    const std::optional<std::string> carried = SentForm(*sent, f->type);
    if (stored == carried) continue;
    // A changed primary key is remembered under the buffer's own tag before the return below, so
    // later detail lines translate it even when no entry is written.
    if (f->primary && cache != nullptr && carried && stored) cache->Remember(b.MyCompTag, f->name, *carried, *stored);
    lines += lines.empty() ? "{\"" : ", {\"";
    lines += f->name + "\":\"" + EntryValue(stored, f->type) + "\"}";
  }
  // No entry is written without a bookmark field in the list or without differences.
  if (b.FieldIndex(kBookmarkField) < 0 || lines.empty()) return;
  const TMassiveValue* bookmark = b.LineValue(line, kBookmarkField);
  // The entry is built by concatenation: the bookmark and field names are placed as they are,
  // values as EntryValue encoded them. A null or absent bookmark gives an empty one.
  std::string entry = "{\"dwbookmark\":\"" + (bookmark && *bookmark ? **bookmark : std::string()) +
                      "\", \"reflectionlines\":[" + lines + "]";
  if (cache != nullptr) entry += ", \"mycomptag\":\"" + b.MyCompTag + "\"";
  entries.push_back(entry + "}");
}

void TMassiveApplier::ReflectInsert(const TMassiveDatasetBuffer& b, const TMassiveLine& line) {
  const std::vector<const TMassiveField*> keys = b.KeyFields();
  if (keys.empty() && !tableMode_) {
    throw db::Error("Invalid insert, table " + b.TableName + " no have keys defined to use in Reflect Changes...");
  }
  // Table mode reads every column; otherwise the columns of ReflectColumns are read.
  const std::string columns = tableMode_ ? "*" : ReflectColumns(b);
  // The shape query is meant to return no row. Table mode uses 1=0; otherwise every key must be
  // null, as in "Where id is null  and code is null ".
  std::string nullCondition = tableMode_ ? "1=0" : "";
  for (const TMassiveField* k : keys) {
    if (tableMode_) break;
    if (!nullCondition.empty()) nullCondition += " and ";
    nullCondition += k->name + " is null ";
  }
  // The record's fields, as the table has them (no rows).
  db::ResultSet shape = db::Statement(connection_, "Select " + columns + " From " + b.TableName + " Where " +
                                                       nullCondition + " ")
                            .Open();
  std::string names, markers;
  std::vector<std::pair<std::string, db::Value>> values;
  // Columns come from the table's result fields, matched to buffer fields by name ignoring case.
  // Placeholders are numbered by position (:p0, :p1, ...) and bound with ParamAt in the same
  // order.
  for (const wire::TFieldDef& def : shape.Fields()) {
    const TMassiveField* f = b.FieldByName(def.name);
    // Auto-generated fields are left to the database (MySQL has no generators to ask).
    if (f == nullptr || f->autogeneration || f->readOnly) continue;
    const TMassiveValue* v = b.LineValue(line, f->name);
    if (v == nullptr || !*v) continue;  // a null keeps the column's default
    if (!names.empty()) {
      names += ", ";
      markers += ", ";
    }
    names += def.name;
    markers += ":p" + std::to_string(values.size());
    values.emplace_back(f->name, ParamValue(f->type, Translated(b, *f, *v)));
  }
  db::Statement insert(connection_, "INSERT INTO " + b.TableName + " (" + names + ") VALUES (" + markers + ")");
  for (std::size_t i = 0; i < values.size(); ++i) insert.ParamAt(i).Set(values[i].second);
  const db::ExecResult done = insert.Execute();
  rowsAffected_ = static_cast<std::int64_t>(done.affectedRows);

  std::vector<std::pair<const TMassiveField*, db::Value>> keyValues;
  for (const TMassiveField* k : keys) {
    db::Value v = static_cast<std::int64_t>(done.lastInsertId);
    for (auto& [name, value] : values) {
      if (wire::EqualsIgnoringCase(name, k->name)) v = value;
    }
    keyValues.emplace_back(k, std::move(v));
  }
  if (keys.empty()) return;  // a table without keys: the row cannot be found again
  Reflect(connection_, b, line, columns, keyValues, cache_, entries_, false);
}

void TMassiveApplier::ReflectUpdate(const TMassiveDatasetBuffer& b, const TMassiveLine& line) {
  const std::vector<const TMassiveField*> keys = RequiredKeys(b);
  const std::string columns = tableMode_ ? "*" : ReflectColumns(b);
  std::vector<db::Value> oldKeys;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // Old keys are converted once and used both to find the row and as the update's condition.
    oldKeys.push_back(ParamValue(keys[k]->type, TranslatedOldKey(b, *keys[k], line.oldKeys[k])));
  }
  db::Statement find(connection_,
                     "Select " + columns + " From " + b.TableName + " " + KeyCondition(keys, "DWKEY_") + " ");
  for (std::size_t k = 0; k < keys.size(); ++k) find.ParamByName("DWKEY_" + keys[k]->name).Set(oldKeys[k]);
  db::ResultSet record = find.Open();
  // The row must exist before anything is written, so a missing row fails with no change.
  if (!record.First()) throw db::Error("Record not found to update...");

  std::string assignments;
  std::vector<db::Value> values;
  std::vector<std::pair<const TMassiveField*, db::Value>> keyValues;
  for (std::size_t k = 0; k < keys.size(); ++k) keyValues.emplace_back(keys[k], oldKeys[k]);
  for (std::size_t i = 0; i < line.changed.size(); ++i) {
    // line.values[i] belongs to line.changed[i]. Changed names with no column in the row or no
    // buffer field are ignored.
    const int column = record.FieldIndex(line.changed[i]);
    const TMassiveField* f = b.FieldByName(line.changed[i]);
    if (column < 0 || f == nullptr || IsBookmark(f->name)) continue;
    // Auto-increment columns that are not keys are never assigned.
    if (record.Fields()[static_cast<std::size_t>(column)].autoIncrement && !f->primary) continue;
    db::Value v = ParamValue(f->type, Translated(b, *f, line.values[i]));
    // A changed key's new value replaces the old one in keyValues, so the read-back finds the row
    // under its new key.
    for (auto& [k, kv] : keyValues) {
      if (k == f) kv = v;
    }
    if (!assignments.empty()) assignments += ", ";
    assignments += record.Fields()[static_cast<std::size_t>(column)].name + " = :p" + std::to_string(values.size());
    values.push_back(std::move(v));
  }
  // With nothing to assign, no UPDATE runs, rowsAffected_ keeps its last value, and the row is
  // still read back.
  if (!values.empty()) {
    db::Statement update(connection_, "UPDATE " + b.TableName + " SET " + assignments + " " +
                                          KeyCondition(keys, "k", KeyMarker::kPosition));
    for (std::size_t i = 0; i < values.size(); ++i) update.ParamAt(i).Set(values[i]);
    for (std::size_t k = 0; k < keys.size(); ++k) update.ParamByName("k" + std::to_string(k)).Set(oldKeys[k]);
    rowsAffected_ = static_cast<std::int64_t>(update.Execute().affectedRows);
  }
  Reflect(connection_, b, line, columns, keyValues, cache_, entries_, true);
}

}  // namespace tolvanor::pooler
