// Streams written from in-memory tables: the exact bytes of the described example, and
// writer -> reader round trips over every field type the writer stores.
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/fds_example.h"
#include "codec/firedac_field.h"
#include "codec/firedac_reader.h"
#include "codec/firedac_writer.h"

namespace tolvanor::codec {
namespace {

using wire::Cell;
using wire::MemDataset;
using wire::TFieldDef;
using wire::TFieldType;
using I = std::int64_t;

// Times of day are given in milliseconds and divided by this to become the fraction of a date-time
// value.
constexpr double kMsPerDay = 86400000.0;

TEST(FireDACWriter, WritesTheWorkedExampleByteForByte) {
  MemDataset data({{.name = "CLI_COD", .type = TFieldType::ovInteger},
                   {.name = "PED_COD", .type = TFieldType::ovWideString, .size = 20},
                   {.name = "TOTAL", .type = TFieldType::ovFloat},
                   {.name = "PED_DATA_ATUALIZA", .type = TFieldType::ovDateTime}});
  // 52200000 ms is 14:30:00 and 32730250 ms is 09:05:30.250. The second row, on the next day, has
  // a NULL TOTAL.
  data.AppendRow({I{1021}, std::string("P-0001"), 150.75, 45366 + 52200000 / kMsPerDay});
  data.AppendRow({I{1022}, std::string("P-0002"), std::monostate{}, 45367 + 32730250 / kMsPerDay});
  // Source metadata is left out so the output can match the fixture byte for byte.
  const std::string stream = WriteFireDACStream(data, {.tableName = "Pedidos", .sourceMetadata = false});
  EXPECT_EQ(stream, test::ExampleStream());
}

// One field of every type the writer stores, and rows of ordinary values, extremes and NULLs.
MemDataset EveryType() {
  // I32 is key and required, and AUTO is read-only and auto-increment, so these flags are checked
  // after the round trip.
  MemDataset data({
      {.name = "B", .type = TFieldType::ovBoolean},
      {.name = "I8", .type = TFieldType::ovShortint},
      {.name = "I16", .type = TFieldType::ovSmallint},
      {.name = "I32", .type = TFieldType::ovInteger, .inKey = true, .required = true},
      {.name = "AUTO", .type = TFieldType::ovAutoInc, .readOnly = true, .autoIncrement = true},
      {.name = "I64", .type = TFieldType::ovLargeint},
      {.name = "U8", .type = TFieldType::ovByte},
      {.name = "U16", .type = TFieldType::ovWord},
      {.name = "U32", .type = TFieldType::ovLongWord},
      {.name = "F32", .type = TFieldType::ovSingle},
      {.name = "F64", .type = TFieldType::ovFloat, .size = 2, .precision = 15},
      {.name = "F80", .type = TFieldType::ovExtended},
      {.name = "CUR", .type = TFieldType::ovCurrency, .size = 4, .precision = 19},
      {.name = "BCD", .type = TFieldType::ovBCD, .size = 2, .precision = 18},
      {.name = "FMT", .type = TFieldType::ovFMTBcd, .size = 9, .precision = 30},
      {.name = "DT", .type = TFieldType::ovDateTime},
      {.name = "T", .type = TFieldType::ovTime},
      {.name = "D", .type = TFieldType::ovDate},
      {.name = "TS", .type = TFieldType::ovTimeStamp},
      {.name = "ANSI", .type = TFieldType::ovString, .size = 40},
      {.name = "CHAR", .type = TFieldType::ovFixedChar, .size = 3},
      {.name = "WIDE", .type = TFieldType::ovWideString, .size = 2},
      {.name = "WCHAR", .type = TFieldType::ovFixedWideChar, .size = 4},
      {.name = "BYTES", .type = TFieldType::ovBytes, .size = 4},
      {.name = "VARBYTES", .type = TFieldType::ovVarBytes, .size = 8},
      {.name = "BLOB", .type = TFieldType::ovBlob},
      {.name = "MEMO", .type = TFieldType::ovMemo},
      {.name = "WMEMO", .type = TFieldType::ovWideMemo},
      {.name = "GUID", .type = TFieldType::ovGuid, .size = 38},
  });
  // 0.1f widened to double is exact for a single, while 0.1 + 0.2 and 1/3 need every bit of a
  // double, so any narrowing would change them.
  data.AppendRow({I{1}, I{-7}, I{1234}, I{10452}, I{1}, I{1} << 40, I{200}, I{60000}, I{4000000000},
                  static_cast<double>(0.1f), 0.1 + 0.2, 1.0 / 3, std::string("19.99"), std::string("-0.05"),
                  std::string("12345678901234567890.123456789"), 45366 + 52205123 / kMsPerDay, 30615250 / kMsPerDay,
                  45351.0, 45366 + 43200000 / kMsPerDay, std::string("P\xC3\xA3o de a\xC3\xA7\xC3\xBA""car \xE2\x82\xAC"),
                  std::string("ABC"), std::string("A\xC3\xA7\xC3\xA3o \xF0\x9F\x9A\x80 \xE6\x97\xA5\xE6\x9C\xAC"),
                  std::string("\xC3\x87\xC3\x83O "), std::string("\x01\x02\x03\x04"), std::string("\0\xFF\0", 3),
                  std::string("\x00\x01\xFE\xFF", 4), std::string(1500, 'm'), std::string("Cliente S\xC3\xA3o Jo\xC3\xA3o\r\nLinha 2"),
                  std::string("{00112233-4455-6677-8899-AABBCCDDEEFF}")});
  // Extremes: the lowest signed and highest unsigned integers, -0.0, the smallest subnormal, the
  // lowest currency value (the int64 minimum over 10^4), noon on 9999-12-31, empty strings and a
  // 1200-character wide string.
  data.AppendRow({I{0}, I{-128}, I{-32768}, I{std::numeric_limits<std::int32_t>::min()}, I{2},
                  std::numeric_limits<std::int64_t>::min(), I{255}, I{65535}, I{4294967295},
                  -std::numeric_limits<float>::max() * 1.0, -0.0, 5e-324, std::string("-922337203685477.5808"),
                  std::string("0"), std::string("-0.000000001"), -1.25, -0.25, 1.0 - 693594, 2958465 + 0.5,
                  std::string(""), std::string(""), std::string(1200, 'w'), std::string(""), std::string(""), std::string(""),
                  std::string(""), std::string(""), std::string(""), std::string("{FFFFFFFF-0000-0000-0000-000000000001}")});
  // Default-constructed cells stand for NULL in every column.
  data.AppendRow(std::vector<Cell>(data.Fields().size()));  // all NULL
  return data;
}

void ExpectSameCells(const MemDataset& got, const MemDataset& want) {
  ASSERT_EQ(got.RowCount(), want.RowCount());
  for (std::size_t r = 0; r < want.RowCount(); ++r) {
    for (std::size_t c = 0; c < want.Fields().size(); ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + " field " + want.Fields()[c].name);
      const Cell& g = got.Rows()[r][c];
      const Cell& w = want.Rows()[r][c];
      // Doubles are compared by value and by sign bit, because == cannot tell 0.0 from -0.0. Other
      // cells use the variant's equality.
      if (auto* d = std::get_if<double>(&w)) {
        ASSERT_TRUE(std::holds_alternative<double>(g));
        EXPECT_EQ(std::get<double>(g), *d);
        EXPECT_EQ(std::signbit(std::get<double>(g)), std::signbit(*d));
      } else {
        EXPECT_EQ(g, w);
      }
    }
  }
}

TEST(FireDACWriter, RoundTripsEveryTypeWithNullsAndNonAsciiText) {
  const MemDataset want = EveryType();
  // Both layouts, with and without source metadata, must give back the same definitions and cells.
  for (bool sourceMetadata : {true, false}) {
    SCOPED_TRACE(sourceMetadata);
    FireDACStreamInfo info;
    const MemDataset got =
        ReadFireDACStream(WriteFireDACStream(want, {.tableName = "Tudo", .sourceMetadata = sourceMetadata}), &info);
    // The table name given to the writer comes back in the info filled by the reader.
    EXPECT_EQ(info.tableName, "Tudo");
    ASSERT_EQ(got.Fields().size(), want.Fields().size());
    for (std::size_t c = 0; c < want.Fields().size(); ++c) {
      const TFieldDef& g = got.Fields()[c];
      const TFieldDef& w = want.Fields()[c];
      SCOPED_TRACE(w.name);
      EXPECT_EQ(g.name, w.name);
      EXPECT_EQ(g.type, w.type);
      EXPECT_EQ(g.precision, w.precision);
      EXPECT_EQ(g.required, w.required);
      EXPECT_EQ(g.inKey, w.inKey);
      EXPECT_EQ(g.readOnly, w.readOnly);
      EXPECT_EQ(g.autoIncrement, w.autoIncrement);
      // String sizes grow to the longest value (WIDE holds 1200 characters); the others keep theirs.
      if (w.name == "WIDE") {
        EXPECT_EQ(g.size, 1200);
      } else if (w.name == "ANSI") {
        EXPECT_EQ(g.size, 40);
      } else if (w.type == TFieldType::ovGuid || w.type == TFieldType::ovBlob || w.type == TFieldType::ovMemo ||
                 w.type == TFieldType::ovWideMemo) {
        // These types come back with size 0, even the GUID declared with 38.
        EXPECT_EQ(g.size, 0);
      } else {
        EXPECT_EQ(g.size, w.size);
      }
    }
    ExpectSameCells(got, want);
  }
}

TEST(FireDACWriter, StoresMoreThan254ColumnsAndLateValuesInOrder) {
  // Column numbers 254 and 255 begin with the bytes of the end and begin markers.
  std::vector<TFieldDef> fields;
  // There are 300 integer columns, with a wide memo at 10 and a blob at 255, so variable-length
  // values sit among fixed ones beyond column 254.
  for (int i = 0; i < 300; ++i) fields.push_back({.name = "C" + std::to_string(i), .type = TFieldType::ovInteger});
  fields[10].type = TFieldType::ovWideMemo;
  fields[255].type = TFieldType::ovBlob;
  MemDataset data(fields);
  std::vector<Cell> row;
  // Column i holds 3*i, so a value that landed in a neighbouring column would not match.
  for (int i = 0; i < 300; ++i) row.emplace_back(I{i * 3});
  row[10] = std::string("memo");
  // In the first row column 254 is NULL and 255 holds 0xFE 0xFF; the second row swaps which of the
  // two is set.
  row[255] = std::string("\xFE\xFF", 2);
  row[254] = std::monostate{};
  data.AppendRow(row);
  row[255] = std::monostate{};
  row[254] = I{-1};
  data.AppendRow(row);
  // Default options are used; the reader must put each value after column 254 back in its own
  // column.
  const MemDataset got = ReadFireDACStream(WriteFireDACStream(data));
  ExpectSameCells(got, data);
}

TEST(FireDACWriter, WritesTheDescribedValueBytes) {
  MemDataset data({{.name = "G", .type = TFieldType::ovGuid}, {.name = "B", .type = TFieldType::ovBCD},
                   {.name = "L", .type = TFieldType::ovBoolean}});
  data.AppendRow({std::string("{00112233-4455-6677-8899-AABBCCDDEEFF}"), std::string("123.45"), I{1}});
  const std::string stream = WriteFireDACStream(data, {.sourceMetadata = false});
  // Each value follows its little-endian column number. The GUID's first three groups are
  // byte-reversed and its last eight bytes stay in text order.
  EXPECT_NE(stream.find(std::string("\x00\x00\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 18)),
            std::string::npos);
  // Column 1 carries the same BCD bytes as 123.45 in the codec test, length byte included.
  EXPECT_NE(stream.find(std::string("\x01\x00\x05\x05\x02\x12\x34\x50", 8)), std::string::npos);
  // Boolean true is written as two 0xFF bytes.
  EXPECT_NE(stream.find(std::string("\x02\x00\xFF\xFF", 4)), std::string::npos);
}

TEST(FireDACWriter, RefusesWhatAStreamCannotHold) {
  struct Case {
    TFieldType type;
    Cell value;
    const char* message;
  };
  // Each message must be a substring of what() from any std::exception. For example, 40000 exceeds
  // the int16 maximum of 32767.
  const Case cases[] = {
      {TFieldType::ovSmallint, I{40000}, "value 40000 of field 'X' does not fit dtInt16"},
      {TFieldType::ovWord, I{-1}, "does not fit dtUInt16"},
      {TFieldType::ovSingle, 1e300, "does not fit dtSingle"},
      {TFieldType::ovCurrency, std::string("1e20"), "is not a valid currency value"},
      {TFieldType::ovFMTBcd, std::string("1e70"), "does not fit dtFmtBCD"},
      {TFieldType::ovDate, -700000.0, "does not fit dtDate"},
      // 9999-12-31 23:59:59.9998 rounds to the millisecond of 10000-01-01.
      {TFieldType::ovDateTime, 2958465 + (1 - 2e-9), "does not fit dtDateTime"},
      {TFieldType::ovTime, 30.0, "does not fit dtTime"},
      {TFieldType::ovGuid, std::string("{0011}"), "'{0011}' of field 'X' is not a GUID"},
      {TFieldType::ovInteger, std::string("abc"), "'abc' is not a valid integer value"},
      {TFieldType::ovADT, I{1}, "field 'X' of type ovADT has no FireDAC stream encoding"},
  };
  for (const Case& c : cases) {
    // A fresh one-column dataset per case means each error comes from that one value.
    MemDataset data({{.name = "X", .type = c.type}});
    data.AppendRow({c.value});
    try {
      WriteFireDACStream(data);
      // This is reached only if the writer returned instead of throwing.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message));
    }
  }
  // Two fields but only one cell in the row: the writer must throw its own FireDACWriteError.
  MemDataset shortRow({{.name = "A", .type = TFieldType::ovInteger}, {.name = "B", .type = TFieldType::ovInteger}});
  shortRow.AppendRow({I{1}});
  EXPECT_THROW(WriteFireDACStream(shortRow), FireDACWriteError);
}

}  // namespace
}  // namespace tolvanor::codec
