// The apply-updates operations of the adapter: a massive buffer in batches, a massive cache
// in one transaction, an SQL cache, and a buffer applied row by row on its table.
#include <simdjson.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "db/connection.h"
#include "db/error.h"
#include "db/statement.h"
#include "pooler/driver.h"
#include "pooler/driver_rules.h"
#include "pooler/json_text.h"
#include "pooler/massive_apply.h"
#include "pooler/param_binding.h"
#include "pooler/result_forms.h"
#include "wire/ascii.h"
#include "wire/dw_params.h"
#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Joins entries as "[a, b]"; no entries gives "[]".
std::string Joined(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += entries[i];
  }
  return text + "]";
}

// The returned array points into the parser's storage, so the parser must outlive it and must not
// parse anything else while the array is in use.
simdjson::dom::array ParseArray(simdjson::dom::parser& parser, std::string_view text, const char* what) {
  element root;
  if (auto error = parser.parse(text.data(), text.size()).get(root)) {
    throw wire::JsonSyntaxError(std::string("malformed JSON: ") + simdjson::error_message(error));
  }
  simdjson::dom::array items;
  if (root.get_array().get(items)) throw std::invalid_argument(std::string(what) + " is not a JSON array");
  return items;
}

// The batch loop of a buffer: lines applied in order, a commit after every CommitRecords
// applied lines and after the last. Lines of an unknown mode change nothing and do not count.
// A batch's lines go to the applier together, which sends runs of inserts as one statement.
void ApplyInBatches(db::Connection& c, const TMassiveDatasetBuffer& buffer, TMassiveApplier& applier,
                    int commitRecords) {
  // A CommitRecords of 0 or below is taken as 1, so each applied line commits on its own. With 100
  // and 250 applied lines, batches of 100, 100 and 50 commit.
  const std::size_t batchSize = static_cast<std::size_t>(std::max(commitRecords, 1));
  std::vector<const TMassiveLine*> batch;
  // Starts a transaction only when none is active, hands the whole batch to the applier, commits,
  // and empties the batch for the next lines.
  auto applyBatch = [&] {
    if (batch.empty()) return;
    StartUnlessActive(c);
    applier.ApplyLines(buffer, batch);
    CommitIfActive(c);
    batch.clear();
  };
  for (const TMassiveLine& line : buffer.Lines) {
    if (line.mode == TMassiveMode::mmOther) continue;
    batch.push_back(&line);
    if (batch.size() == batchSize) applyBatch();
  }
  // Sends the final partial batch. The CommitIfActive after it matters only when no batch ran, for
  // example when every line was mmOther and a transaction was already active on entry.
  applyBatch();
  CommitIfActive(c);
}

}  // namespace

// Unlike the other operations, this one resets the whole outcome, BinaryBlob and RowsAffected
// included, before failing. It answers empty text.
std::string TVORADIDriver::ApplyUpdates_MassiveCacheTB(std::string_view /*cache*/, TDriverOutcome& out) {
  out = {};
  Fail(out, std::runtime_error("Abstract Error"));
  return {};
}

std::optional<std::string> TVORADIDriverFD::ApplyUpdates(std::string_view massive,
                                                         std::optional<std::string_view> sql,
                                                         wire::TDWParams* params, TDriverOutcome& out) {
  out.Error = false;
  std::optional<std::string> result;
  // Kept optional so the catch block can tell whether applying began. On failure it still reports
  // the rows already applied; batches committed before the failure stay committed.
  std::optional<TMassiveApplier> applier;
  try {
    db::Connection& c = Conn();
    c.Open();
    TMassiveDatasetBuffer buffer;
    buffer.FromJSON(massive);  // a malformed buffer fails before anything is applied
    applier.emplace(c);
    ApplyInBatches(c, buffer, *applier, CommitRecords);
    out.RowsAffected = applier->RowsAffected();
    // Reflection entries take precedence: when any were collected, the after-query is not run even
    // if one was given.
    if (!applier->Entries().empty()) {
      result = EncodedValueText(Joined(applier->Entries()));
    } else if (sql) {
      db::Statement query(c, *sql);
      if (params != nullptr) {
        BindAfterQueryParams(query, *params);
      } else {
        RequireNoParams(query);
      }
      db::ResultSet rs = query.Open();
      // RowsAffected is overwritten here, so it reports the after-query's row count rather than
      // the applied lines.
      out.RowsAffected = static_cast<std::int64_t>(rs.RowCount());
      ApplyStringFetchOptions(rs, FetchOptionsOf(*this));
      result = ResultDataJSON(rs, EncodeStrings);
    }
  } catch (const std::exception& e) {
    Fail(out, e);
    if (applier) out.RowsAffected = applier->RowsAffected();
    // A failed call answers no result at all, even when entries had already been collected.
    result.reset();
    if (Connection != nullptr) db::RollbackAfterFailure(*Connection);
  }
  return result;
}

// Every buffer of the array goes through one applier that shares a TReplyCache. Lines are applied
// one at a time with Apply, not in batches.
std::string TVORADIDriverFD::ApplyUpdates_MassiveCache(std::string_view cache, TDriverOutcome& out) {
  out.Error = false;
  std::vector<std::string> entries;
  try {
    db::Connection& c = Conn();
    c.Open();
    simdjson::dom::parser parser;
    TReplyCache replies;
    TMassiveApplier applier(c, &replies);
    for (element item : ParseArray(parser, cache, "The massive cache")) {
      // Only the first buffer normally starts the transaction, because later calls find it still
      // active. The single CommitIfActive at the end then covers the whole cache.
      StartUnlessActive(c);
      TMassiveDatasetBuffer buffer;
      // Each element is re-serialized with simdjson::minify, so FromJSON reads it as a text of its
      // own.
      buffer.FromJSON(simdjson::minify(item));
      for (const TMassiveLine& line : buffer.Lines) applier.Apply(buffer, line);
    }
    CommitIfActive(c);  // one transaction for every buffer of the cache
    entries = applier.Entries();
  } catch (const std::exception& e) {
    Fail(out, e);
    // On failure the entries are dropped, so the answer is "[]" and the whole cache is rolled
    // back.
    entries.clear();
    if (Connection != nullptr) db::RollbackAfterFailure(*Connection);
  }
  const std::string value = Joined(entries);
  return EncodeStrings ? wire::EncodeStrings(value) : value;
}

// Entries are read by position, not by key: member 0 is the mode, 1 the SQL, 2 the parameter text
// and 4 the binary flag, while member 3 is skipped. They run in array order inside one
// transaction.
std::string TVORADIDriverFD::ProcessMassiveSQLCache(std::string_view cache, TDriverOutcome& out) {
  out.Error = false;
  try {
    db::Connection& c = Conn();
    c.Open();
    simdjson::dom::parser parser;
    std::size_t index = 0;
    for (element item : ParseArray(parser, cache, "The SQL cache")) {
      simdjson::dom::object members;
      if (item.get_object().get(members)) {
        throw std::invalid_argument("Entry " + std::to_string(index) + " of the SQL cache is not an object");
      }
      ++index;
      StartUnlessActive(c);
      std::string mode, sql, paramsText;
      bool binary = false;
      std::size_t position = 0;
      for (auto member : members) {
        switch (position++) {
          case 0:
            mode = TextOf(member.value);
            break;
          case 1:
            sql = wire::DecodeStrings(TextOf(member.value));
            // Vertical tabs in the decoded SQL become spaces before the statement is prepared.
            for (char& ch : sql) {
              if (ch == '\v') ch = ' ';
            }
            break;
          case 2:
            paramsText = wire::DecodeStrings(TextOf(member.value));
            break;
          case 4:
            binary = wire::EqualsIgnoringCase(wire::TrimControlsAndSpaces(TextOf(member.value)), "true");
            break;
          default:
            break;
        }
      }
      // A skipped entry still went through StartUnlessActive above, so a cache made only of
      // queries opens a transaction and then commits it empty.
      if (!wire::EqualsIgnoringCase(mode, "msqlExecute")) continue;  // queries are not run here
      wire::TDWParams params;
      // Blank parameter text leaves the list empty. The statement is bound only when FromJSON
      // produced at least one parameter.
      if (!wire::TrimControlsAndSpaces(paramsText).empty()) params.FromJSON(paramsText, binary);
      db::Statement statement(c, sql);
      if (params.Count() > 0) {
        BindInsertParams(statement, params);
      } else {
        RequireNoParams(statement);
      }
      statement.Execute();
    }
    CommitIfActive(c);
  } catch (const std::exception& e) {
    Fail(out, e);
    if (Connection != nullptr) db::RollbackAfterFailure(*Connection);
  }
  // The answer is "[]" whether or not the call failed; only out tells success apart.
  return EncodeStrings ? wire::EncodeStrings("[]") : std::string("[]");
}

std::optional<std::string> TVORADIDriverFD::ApplyUpdatesTB(std::string_view massive, wire::TDWParams* /*params*/,
                                                           TDriverOutcome& out) {
  out.Error = false;
  std::optional<std::string> result;
  try {
    db::Connection& c = Conn();
    c.Open();
    TMassiveDatasetBuffer buffer;
    buffer.FromJSON(massive);
    // This applier gets no reply cache and true as its third argument.
    TMassiveApplier applier(c, nullptr, true);
    ApplyInBatches(c, buffer, applier, CommitRecords);
    // The table is read back after the batches have committed, using the buffer's own table name.
    // A failing read therefore leaves the applied rows in place while the call still reports
    // failure.
    db::ResultSet table = c.Query("SELECT * FROM " + QuotedTableName(buffer.TableName));
    out.RowsAffected = static_cast<std::int64_t>(table.RowCount());
    // With entries, they become a value holder that carries the adapter's Encoding and is encoded
    // when EncodeStrings is set. Without entries, the whole table comes back as RESULTDATA JSON.
    if (!applier.Entries().empty()) {
      wire::TJSONValue value;
      value.Encoding = Encoding;
      value.Encoded = EncodeStrings;
      const std::string text = Joined(applier.Entries());
      value.StoreText(EncodeStrings ? wire::EncodeStrings(text) : text);
      result = value.ToJSON();
    } else {
      ApplyStringFetchOptions(table, FetchOptionsOf(*this));
      result = ResultDataJSON(table, EncodeStrings);
    }
  } catch (const std::exception& e) {
    Fail(out, e);
    result.reset();
    if (Connection != nullptr) db::RollbackAfterFailure(*Connection);
  }
  return result;
}

}  // namespace tolvanor::pooler
