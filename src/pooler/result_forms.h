// How the adapter turns what a statement gave into the texts and streams a remote SQL method
// answers with: the value holder of "COMMANDOK" and of the error pair, dataset JSON named
// "RESULTDATA", and the two binary forms of a result set.
#pragma once

#include <string>
#include <string_view>

#include "wire/types.h"

namespace tolvanor::db {
class ResultSet;
}
namespace tolvanor::wire {
class MemDataset;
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

// The value holder's text of the whole result as dataware dataset JSON named "RESULTDATA":
// {"ObjectType":"toDataset", ..., "resultdata":[{"fields":[...], "buildside":"D"}, {"lines":[...]}]}
std::string ResultDataJSON(db::ResultSet& rs, bool encodeStrings);

// The rows of a result in memory form, as the FireDAC writer takes them: integers, floats,
// dates as day counts, exact decimals and texts as text, binary values as bytes.
wire::MemDataset ToMemDataset(const db::ResultSet& rs);

// The result in FireDAC's binary storage format (text columns as wide strings), or in the
// compatible binary layout (compatible_binary.h).
std::string BinaryResult(db::ResultSet& rs, bool compatibleMode);

}  // namespace tolvanor::pooler
