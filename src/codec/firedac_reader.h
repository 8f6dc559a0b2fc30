// Reader of FireDAC binary dataset streams ("ADBS", what TFDMemTable.SaveToStream writes with
// sfBinary): the app uploads order headers and items in this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/firedac_types.h"
#include "wire/dataset.h"

namespace tolvanor::codec {

struct FireDACStreamInfo {
  std::uint16_t version = 0;
  std::string tableName;
  std::size_t storedRows = 0;   // rows in the stream, those pending deletion included
  std::size_t deletedRows = 0;  // rows pending deletion, left out of the table
};

// Loads the table of a stream into an in-memory table, as LoadFromStream fills a memory
// table: one field per column (name, field type, size, precision, key/required/read-only/
// auto-increment flags) and the rows the dataset shows, in stream order. A row's values are
// its current version when it has one (inserted and modified rows), else its original
// version; rows pending deletion are left out, as a dataset hides them. A stream with
// several tables (nested datasets) gives its first non-nested table.
//
// Cells hold integers and booleans as integers, floats as doubles, BCD and currency values
// as their exact decimal text ("-0.05"), dates and times as TDateTime day counts, text as
// UTF-8 (8-bit text read as Windows-1252), bytes as they are, GUIDs as "{XXXXXXXX-...}".
//
// Stream versions 5 and later are read (with the rules of version 15 for later numbers).
// Anything malformed throws FireDACFormatError saying what is wrong and where: a truncated
// stream, an index, column number or length out of range, an unknown property, object, data
// type or row state, an impossible date, a string longer than its column's size.
//
// What a stream can make the reader allocate is tied to its size. Refused as well: more than
// 4,096 columns, a name dictionary longer than 65,536 entries (what its 16-bit indexes reach),
// objects nested deeper than 32, and rows whose cells (one per column for every row version,
// and for a row kept without one) exceed 65,536 plus 8 per byte of the stream, or 4,194,304.
wire::MemDataset ReadFireDACStream(std::string_view bytes, FireDACStreamInfo* info = nullptr);

}  // namespace tolvanor::codec
