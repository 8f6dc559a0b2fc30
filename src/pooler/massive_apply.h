// Applies the lines of massive buffers on a connection: the statements of each line kind with
// their exact texts, parameters bound by the field list's types, and, with reflected changes,
// inserts and updates whose stored rows are read back by key so that the values the database
// produced (auto-increment keys, defaults, triggers) go back to the client as reflection
// entries. Transactions are the caller's: a line only runs statements.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/statement.h"
#include "pooler/massive_buffer.h"


namespace tolvanor::pooler {

// The statement texts of a line (reflected changes off). Update and delete lines of a buffer
// without key fields fail: they would run without a row condition.
std::string InsertStatementText(const TMassiveDatasetBuffer& b);
std::string UpdateStatementText(const TMassiveDatasetBuffer& b, const TMassiveLine& line);
std::string DeleteStatementText(const TMassiveDatasetBuffer& b);
// A free statement: every line of the text ended by CR LF.
std::string FreeStatementText(std::string_view sql);

// Keys the database gave rows of a massive cache, by buffer tag, field name (ignoring case)
// and the value the client had sent: a detail row that carried the master's temporary key is
// stored with the real one.
class TReplyCache {
 public:
  void Remember(const std::string& tag, const std::string& field, const std::string& oldValue,
                const std::string& newValue);
  const std::string* Find(const std::string& tag, const std::string& field, const std::string& oldValue) const;

 private:
  std::map<std::tuple<std::string, std::string, std::string>, std::string> entries_;
};

class TMassiveApplier {
 public:
  // cache: the reply cache of a massive cache (entries then carry "mycomptag"); null for a
  // single buffer. tableMode: every insert and update is written into the table's row and read
  // back (whatever "reflectionchanges" says), and a delete removes the first row its keys find.
  TMassiveApplier(db::Connection& connection, TReplyCache* cache = nullptr, bool tableMode = false)
      : connection_(connection), cache_(cache), tableMode_(tableMode) {}
  ~TMassiveApplier();
  TMassiveApplier(const TMassiveApplier&) = delete;
  TMassiveApplier& operator=(const TMassiveApplier&) = delete;

  // Applies one line of the buffer. False for a line of an unknown mode, which changes nothing.
  bool Apply(const TMassiveDatasetBuffer& b, const TMassiveLine& line);
  // Applies lines of the buffer in order, inside the caller's transaction, as Apply would one by
  // one. Runs of insert lines without read-back go to the database as one array statement (one
  // round trip where the server takes arrays); whenever that does not store exactly one row per
  // line without a warning, or fails, the run is rolled back to a savepoint taken before it and
  // its lines run one by one, so that the failure reported, the line it stops at and the rows
  // affected are those of the single statements. Failures of the transaction itself (deadlock,
  // lock wait, lost connection) are reported as they come. A run holds no more values than fit
  // well inside the database's largest packet; tables without transactions (a savepoint cannot
  // take rows back there) always get the lines one by one.
  void ApplyLines(const TMassiveDatasetBuffer& b, const std::vector<const TMassiveLine*>& lines);

  // The reflection entries collected so far.
  const std::vector<std::string>& Entries() const { return entries_; }
  // Rows the last statement changed.
  std::int64_t RowsAffected() const { return rowsAffected_; }

 private:
  void ApplyStatement(const TMassiveDatasetBuffer& b, const TMassiveLine& line);
  // Inserts (reflected changes off) of lines [first, last) as one array statement; false when
  // the lines must run one by one instead (nothing of them stays applied then).
  bool ApplyInserts(const TMassiveDatasetBuffer& b, const std::vector<const TMassiveLine*>& lines,
                    std::size_t first, std::size_t last);
  bool IsPlainInsert(const TMassiveDatasetBuffer& b, const TMassiveLine& line) const {
    return line.mode == TMassiveMode::mmInsert && !b.ReflectChanges && !tableMode_;
  }
  // The bytes of values one array statement on the table may carry (asked once per table):
  // half the database's largest packet, or 0 when the table's engine has no transactions (only
  // there can a savepoint take back the rows of an array statement; a view, a temporary table
  // or a name the catalogue does not know counts as without).
  std::size_t ArrayBudget(const std::string& table);
  void ReflectInsert(const TMassiveDatasetBuffer& b, const TMassiveLine& line);
  void ReflectUpdate(const TMassiveDatasetBuffer& b, const TMassiveLine& line);
  // The value a line gives a field, with a detail's link to its master translated.
  TMassiveValue Translated(const TMassiveDatasetBuffer& b, const TMassiveField& field, TMassiveValue value) const;
  TMassiveValue TranslatedOldKey(const TMassiveDatasetBuffer& b, const TMassiveField& key, TMassiveValue value) const;

  // The statement of that text, prepared once for every line that runs it (the inserts of a
  // buffer all share one text), its values cleared.
  db::Statement& Prepared(const std::string& text);

  db::Connection& connection_;
  std::map<std::string, std::unique_ptr<db::Statement>> statements_;
  std::map<std::string, std::size_t> arrayBudgets_;
  TReplyCache* cache_;
  bool tableMode_;
  std::vector<std::string> entries_;
  std::int64_t rowsAffected_ = 0;
};

}  // namespace tolvanor::pooler
