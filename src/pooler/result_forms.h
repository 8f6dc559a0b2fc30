// How the adapter turns what a statement gave into the texts and streams a remote SQL method
// answers with: the value holder of "COMMANDOK" and of the error pair, dataset JSON named
// "RESULTDATA", and the two binary forms of a result set.
#pragma once

#include <string>
#include <string_view>

#include "db/values.h"
#include "wire/base64.h"
#include "wire/dataset.h"
#include "wire/types.h"

namespace tolvanor::db {
class ResultSet;
class Statement;
class ValueRows;
}

namespace tolvanor::pooler {

// The text of a value holder made by itself (tag "TAGJSON", toObject, odINOUT, ovString)
// holding `text` encoded: {"ObjectType":"toObject", ..., "TAGJSON":"<Base64 of text>"}.
std::string EncodedValueText(std::string_view text);

// {"STATUS":"NOK","MENSSAGE":"<message>"}, the message put in as it is.
std::string ErrorPair(std::string_view message);

// The string fetch options, applied to every text value of the result: trailing blanks cut,
// empty texts made null, texts cut to their field's declared length (in characters).
struct TStringFetchOptions {
  bool StrsTrim = false;
  bool StrsEmpty2Null = false;
  bool StrsTrim2Len = false;
};
void ApplyStringFetchOptions(db::ResultSet& rs, const TStringFetchOptions& options);

// The text of a result as the "Result" parameter stores it, made while the result is rendered:
// the rendered text itself, or its Base64 when `encode` (TJSONParam::StoresEncoded), so that the
// rendered text and its Base64 are never held both. The rendered bytes may not pass `limit`
// (0: none): Append throws db::ResultTooLarge the moment they do.
class TResultText {
 public:
  TResultText(bool encode, std::size_t limit) : encode_(encode), limit_(limit) {}
  void Append(std::string_view rendered);
  // The whole text (for TJSONParam::SetStoredValue); the object is empty afterwards.
  std::string Take();

 private:
  bool encode_;
  std::size_t limit_;
  std::size_t rendered_ = 0;
  wire::Base64Appender base64_;
  std::string text_;
};

// Runs the query and renders its rows into `text` as they arrive, the string fetch options
// applied to each: the dataware dataset JSON named "RESULTDATA" that ResultDataJSON gives, none
// of the rows held. Answers the rows rendered.
std::size_t StreamResultDataJSON(db::Statement& query, bool encodeStrings, const TStringFetchOptions& options,
                                 TResultText& text);

// Runs the query and writes its rows as they arrive into the binary form BinaryResult gives,
// none of the rows held beyond what the form needs; `limit` (0: none) bounds the bytes as they
// grow (db::ResultTooLarge). Answers the form; `rows` the rows written.
std::string StreamBinaryResult(db::Statement& query, const TStringFetchOptions& options, bool compatibleMode,
                               std::size_t limit, std::size_t& rows);

// The value holder's text of the whole result as dataware dataset JSON named "RESULTDATA":
// {"ObjectType":"toDataset", ..., "resultdata":[{"fields":[...], "buildside":"D"}, {"lines":[...]}]}
std::string ResultDataJSON(db::ResultSet& rs, bool encodeStrings);

// The rows of a result in memory form, as the FireDAC writer takes them: integers, floats,
// dates as day counts, exact decimals and texts as text, binary values as bytes.
wire::MemDataset ToMemDataset(const db::ResultSet& rs);
// One value, and the current row of a result, in that form.
wire::Cell ToCell(const db::Value& v);
void CellsOf(const db::ValueRows& rows, std::vector<wire::Cell>& cells);

// The result in FireDAC's binary storage format (text columns as wide strings), or in the
// compatible binary layout (compatible_binary.h).
std::string BinaryResult(db::ResultSet& rs, bool compatibleMode);

}  // namespace tolvanor::pooler
