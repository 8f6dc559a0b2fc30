// Layout variants the reader accepts and malformed streams it refuses.
#include <cmath>
#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/fds_example.h"
#include "codec/fds_stream_builder.h"
#include "codec/firedac_field.h"
#include "codec/firedac_reader.h"

namespace tolvanor::codec {
namespace {

using test::Counted;
using test::F64;
using test::I16;
using test::I32;
using test::StreamBuilder;
using test::W;
using ::testing::HasSubstr;

// Returns the FireDACFormatError message. When the stream is accepted it returns "(no error)", so
// a HasSubstr mismatch shows that nothing was refused. Exceptions of other types propagate and
// fail the test.
std::string ReadError(const std::string& bytes) {
  try {
    ReadFireDACStream(bytes);
  } catch (const FireDACFormatError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(FireDACReader, ReadsTheWorkedExample) {
  FireDACStreamInfo info;
  const wire::MemDataset data = ReadFireDACStream(test::ExampleStream(), &info);
  EXPECT_EQ(info.version, 15);
  EXPECT_EQ(info.tableName, "Pedidos");
  ASSERT_EQ(data.Fields().size(), 4u);
  EXPECT_EQ(data.Fields()[1].name, "PED_COD");
  EXPECT_EQ(data.Fields()[1].type, wire::TFieldType::ovWideString);
  EXPECT_EQ(data.Fields()[1].size, 20);
  EXPECT_FALSE(data.Fields()[1].required);
  EXPECT_EQ(data.Fields()[3].type, wire::TFieldType::ovDateTime);
  ASSERT_EQ(data.RowCount(), 2u);
  EXPECT_EQ(FieldByName(data, 0, "CLI_COD").AsInteger(), 1021);
  EXPECT_EQ(FieldByName(data, 0, "PED_COD").AsString(), "P-0001");
  EXPECT_EQ(FieldByName(data, 0, "TOTAL").AsFloat(), 150.75);
  // The date-time text omits the fraction when the milliseconds are zero, and row 1 below shows
  // three digits (".250") when they are not.
  EXPECT_EQ(FieldByName(data, 0, "PED_DATA_ATUALIZA").AsString(), "2024-03-15 14:30:00");
  EXPECT_TRUE(FieldByName(data, 1, "TOTAL").IsNull());
  EXPECT_EQ(FieldByName(data, 1, "PED_DATA_ATUALIZA").AsString(), "2024-03-16 09:05:30.250");
}

// --- corruptions of the worked example ------------------------------------------------------

constexpr std::size_t kDictionary = 0x147;

// Writes v little-endian into bytes at..at+3. The tests apply it to byte 8, which the expected
// messages show holds the dictionary offset.
void SetU32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Renames a dictionary entry to a name of the same length.
std::function<void(std::string&)> Rename(std::string from, std::string to) {
  // The search starts at kDictionary, so only the dictionary copy of the name changes. Each
  // character takes two bytes, hence to.size() * 2. Keeping the same length leaves every offset in
  // the stream valid. A failed ASSERT_NE only leaves the lambda, but it still records the failure.
  return [from, to](std::string& s) {
    const std::size_t at = s.find(test::Ascii16(from), kDictionary);
    ASSERT_NE(at, std::string::npos);
    s.replace(at, to.size() * 2, test::Ascii16(to));
  };
}

struct Corruption {
  const char* what;
  std::function<void(std::string&)> mutate;
  const char* message;
};

class CorruptedExample : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptedExample, IsRefusedWithAClearMessage) {
  // Each case corrupts its own fresh copy of the example stream.
  std::string stream = test::ExampleStream();
  GetParam().mutate(stream);
  EXPECT_THAT(ReadError(stream), HasSubstr(GetParam().message));
}

// Worked numbers: "dictionary past end" writes s.size() + 1, and the message says 792, so the
// example stream is 791 bytes. The offset 11 lands inside the 12-byte header. Index 48 lies beyond
// the 25 names, whose indexes run 0..24; "name past end" hits entry 24.
INSTANTIATE_TEST_SUITE_P(
    Table, CorruptedExample,
    ::testing::Values(
        Corruption{"short", [](std::string& s) { s.resize(11); }, "fewer than the 12-byte header"},
        Corruption{"signature", [](std::string& s) { s[0] = 'X'; }, "signature is not \"ADBS\""},
        Corruption{"old version", [](std::string& s) { s[4] = 4; }, "stream version 4 is not supported"},
        Corruption{"dictionary past end", [](std::string& s) { SetU32(s, 8, static_cast<std::uint32_t>(s.size() + 1)); },
                   "dictionary offset 792 lies outside"},
        Corruption{"dictionary in header", [](std::string& s) { SetU32(s, 8, 11); }, "dictionary offset 11 lies outside"},
        Corruption{"odd name length", [](std::string& s) { s[kDictionary] = 0x0F; }, "dictionary entry 0 has an odd length 15"},
        Corruption{"name past end", [](std::string& s) { s[s.size() - 16] = 0x10; },
                   "dictionary entry 24 of 16 bytes runs past the end"},
        Corruption{"stray byte", [](std::string& s) { s.push_back('\0'); }, "stray byte follows the name dictionary"},
        Corruption{"object index", [](std::string& s) { s[0x0D] = 0x30; },
                   "object name index 48 is outside the dictionary of 25 names"},
        Corruption{"root", [](std::string& s) { s[0x0D] = 0x03; }, "root object is 'Table', not 'Manager'"},
        Corruption{"property index", [](std::string& s) { s[0x0E] = 0x40; }, "property name index 64 is outside"},
        Corruption{"object as property", [](std::string& s) { s[0x0E] = 0x03; }, "unknown property 'Table'"},
        Corruption{"unknown property", Rename("TabID", "TabIX"), "unknown property 'TabIX'"},
        Corruption{"unknown data type", Rename("dtDouble", "dtDoubly"), "unknown data type 'dtDoubly' of column 'TOTAL'"},
        Corruption{"unknown object", Rename("ViewList", "ViewLisx"), "unknown object 'ViewLisx'"},
        Corruption{"string past end", [](std::string& s) { SetU32(s, 0x17, 0x7FFFFFFF); },
                   "2147483647 bytes for 'Name' runs past the end of the object data"},
        Corruption{"odd UTF-16 length", [](std::string& s) { SetU32(s, 0x17, 13); }, "odd byte count 13"},
        Corruption{"enumeration index", [](std::string& s) { s[0x49] = 0x50; }, "enumeration value index 80 is outside"},
        Corruption{"enumeration not a type", [](std::string& s) { s[0x49] = 10; }, "unknown data type 'AllowNull'"},
        Corruption{"column number", [](std::string& s) { s[0xDE] = 9; }, "column number 9, table 'Pedidos' has 4 columns"},
        Corruption{"second value", [](std::string& s) { s[0xE4] = 0; }, "second value for column 'CLI_COD'"},
        Corruption{"date-time zero", [](std::string& s) { s.replace(0x102, 8, F64(0)); },
                   "'PED_DATA_ATUALIZA' lies outside 0001-01-01..9999-12-31"},
        Corruption{"date-time NaN", [](std::string& s) { s.replace(0x102, 8, F64(std::nan(""))); },
                   "'PED_DATA_ATUALIZA' lies outside"},
        Corruption{"bytes after Manager",
                   [](std::string& s) {
                     // Inserting one byte at the dictionary start leaves it after the Manager
                     // object. Moving the offset up by one keeps the dictionary readable, so only
                     // the extra byte is at fault.
                     s.insert(kDictionary, 1, '\xFE');
                     SetU32(s, 8, kDictionary + 1);
                   },
                   "1 bytes follow the Manager object"},
        Corruption{"Manager not closed",
                   [](std::string& s) {
                     // Removing the last byte before the dictionary, and lowering the offset to
                     // match, leaves the Manager object unclosed while the dictionary itself stays
                     // intact.
                     s.erase(kDictionary - 1, 1);
                     SetU32(s, 8, kDictionary - 1);
                   },
                   "the data ends inside"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(FireDACReader, RefusesEveryTruncation) {
  const std::string stream = test::ExampleStream();
  // Every prefix of the whole stream.
  for (std::size_t n = 0; n < stream.size(); ++n) {
    // Every prefix, of length 0 through size - 1, must raise FireDACFormatError rather than crash
    // or throw another type. The length n is printed on failure.
    EXPECT_THROW(ReadFireDACStream(stream.substr(0, n)), FireDACFormatError) << n;
  }
  // Object data cut short with a consistent header and an intact dictionary.
  for (std::size_t cut = 1; cut <= kDictionary - 12; ++cut) {
    // Each cut removes 1..kDictionary-12 bytes ending right before the dictionary, reaching back
    // at most to the end of the 12-byte header. Rewriting the offset keeps the header and
    // dictionary checks passing, so the object data parse alone must detect the loss.
    std::string s = stream;
    s.erase(kDictionary - cut, cut);
    SetU32(s, 8, static_cast<std::uint32_t>(kDictionary - cut));
    EXPECT_THROW(ReadFireDACStream(s), FireDACFormatError) << cut;
  }
}

// --- layout variants ---------------------------------------------------------------------------

TEST(FireDACReader, ReadsAVersion9StreamWithEveryKindOfObject) {
  // A version 9 stream holding many object kinds the dataset never uses: constraints, views,
  // mechanisms, aggregates, exceptions, relations and a journal. The reader has to walk past all
  // of them.
  StreamBuilder b(9);
  b.Begin("Manager").Bool("CaseSensitive", false).Word("Locale", 0x0400).Bool("UpdatesRegistry", true);
  b.Begin("TableList").Begin("Table").Str("Name", "Itens").Str("SourceName", "itens").Int("SourceID", 1).Int("TabID", 0);
  b.Bool("EnforceConstraints", false).Int("MinimumCapacity", 50).Bool("Nested", false).Bool("StrsTrim2Len", true);
  // Before version 12 the inline size sits on the column list; S (size 30) is out of line.
  b.Begin("ColumnList").Int("InlineDataSize", 20);
  b.Column("ID", "dtInt32", [](StreamBuilder& c) {
    c.Bool("Searchable", true).Bool("ReadOnly", true).Bool("AutoInc", true).Int("AutoIncrementSeed", -1);
    c.Int("AutoIncrementStep", -1).Bool("OAfterInsChanged", true).Bool("OInKey", true).Bool("OReadOnly", true);
    c.Str("OriginTabName", "itens").Str("OriginColName", "id").Enum("SourceDataType", "dtInt64");
    c.Int("SourcePrecision", 19).Str("SourceDataTypeName", "BIGINT").Str("SourceDirectory", "BIGINT");
  });
  b.Column("S", "dtWideString", [](StreamBuilder& c) {
    c.Int("Size", 30).Bool("AllowNull", true).Bool("OAllowNull", true).Str("Caption", "Texto");
  });
  b.End();
  b.Begin("ConstraintList").Bool("Enforce", true);
  b.Begin("UniqueConstraint").Str("Name", "PK").Enum("CheckTime", "ctAtEditEnd").Str("ColumnNames", "ID").Bool("Primary", true).End();
  b.Begin("ForeignKeyConstraint").Str("RelatedTableName", "x").Enum("DeleteRule", "crCascade").Enum("AcceptRejectRule", "arNone").End();
  b.Begin("CheckConstraint").Str("Expression", "ID > 0").End();
  b.End();
  b.Begin("ViewList").Begin("View").Str("Name", "v").Bool("Active", true).Str("SourceView", "");
  b.Begin("ViewMechList").Begin("MechSort").Bool("Active", true).Str("Columns", "ID").Bool("Descending", true).End();
  b.Begin("MechRowState").Bool("Deleted", true).Bool("ImportingCurent", true).End();
  b.Begin("MechRange").Int("BottomColumnCount", -1).Bool("TopExclusive", true).End();
  b.Begin("MechFilter").Str("Expression", "S = 'a'").Bool("Partial", true).End().End();
  b.Begin("AggregateList").Begin("Aggregate").Str("Name", "n").Str("Expression", "COUNT(*)").Int("GroupingLevel", 0).End().End();
  b.End().End();
  b.Begin("TableRowList");
  b.Begin("Row").Word("RowID", 0).Enum("RowState", "rsModified").Enum("RowPriorState", "rsUnchanged");
  b.Begin("Exception").Int("FDCode", 1).Str("Message", "x").Str("FDObjName", "y");
  b.Begin("DBErrors").Begin("DBError").Int("ErrorCode", 1062).Str("ObjName", "t").Int("RowIndex", 0).End().End().End();
  b.Begin("Original").Value(0, I32(1)).Value(1, W("a long text, longer than 20")).End();
  b.Begin("Current").Value(0, I32(1)).Value(1, W("new")).End();
  b.Begin("Proposed").Value(0, I32(1)).End();
  b.End();
  // Row 1 holds only a Current version, with no value for column 1, so S reads as NULL there.
  b.Begin("Row").Word("RowID", 1).Enum("RowState", "rsInserted").Begin("Current").Value(0, I32(2)).End().End();
  b.End().End().End();
  b.Begin("RelationList").Begin("Relation").Str("Name", "r").Bool("Nested", false).Str("ParentColumnNames", "ID").End().End();
  // Before version 11 the changes sit directly in the journal.
  b.Begin("UpdatesJournal").Word("SavePoint", 2);
  b.Begin("Change").Int("TabID", 0).Word("RowID", 0).Word("ChangeNumber", 0).End();
  b.Begin("Change").Int("TabID", 0).Word("RowID", 1).Word("ChangeNumber", 1).End();
  b.End().End();

  FireDACStreamInfo info;
  const wire::MemDataset data = ReadFireDACStream(b.Build(), &info);
  EXPECT_EQ(info.version, 9);
  EXPECT_EQ(info.tableName, "Itens");
  ASSERT_EQ(data.Fields().size(), 2u);
  const wire::TFieldDef& id = data.Fields()[0];
  // A dtInt32 column that sets AutoInc comes out as ovAutoInc.
  EXPECT_EQ(id.type, wire::TFieldType::ovAutoInc);
  EXPECT_TRUE(id.inKey);
  EXPECT_TRUE(id.required);
  EXPECT_TRUE(id.readOnly);
  EXPECT_TRUE(id.autoIncrement);
  ASSERT_EQ(data.RowCount(), 2u);
  EXPECT_EQ(FieldByName(data, 0, "S").AsString(), "new");
  EXPECT_EQ(FieldByName(data, 1, "ID").AsInteger(), 2);
  EXPECT_TRUE(FieldByName(data, 1, "S").IsNull());
}

TEST(FireDACReader, AcceptsAnyPropertyOrderNameCaseAndLaterVersions) {
  // Version 27 checks that stream versions above those the other tests use are still read.
  StreamBuilder b(27);
  b.Index("<end>");  // names nobody refers to
  b.Index("<begin>");
  // Object and property names appear in mixed case. Properties also come in unusual order: TabID
  // before Name, and the column's Name after its data type.
  b.Begin("manager").Begin("TABLELIST").Begin("table").Int("TabID", 0).Str("name", "t");
  b.Begin("columnlist");
  b.Begin("column").Bool("OAllowNull", true).Int("Size", 5).Enum("datatype", "DTWIDESTRING").Str("Name", "S").End();
  b.End().Begin("rowlist").Begin("ROW").Begin("original").Value(0, W("abc")).End().End().End();
  b.End().End().End();
  std::string stream = b.Build();
  stream[6] = '\xCD';  // padding left uninitialised by the writer
  stream[7] = '\xCD';
  const wire::MemDataset data = ReadFireDACStream(stream);
  ASSERT_EQ(data.RowCount(), 1u);
  EXPECT_EQ(data.Fields()[0].size, 5);
  // This column sets OAllowNull and no AllowNull, and it comes out as not required.
  EXPECT_FALSE(data.Fields()[0].required);
  // The lowercase name "s" finds column "S".
  EXPECT_EQ(FieldByName(data, 0, "s").AsString(), "abc");
}

TEST(FireDACReader, TakesTheMasterTableOfNestedDatasets) {
  StreamBuilder b;
  b.Begin("Manager").Begin("TableList");
  b.Begin("Table").Str("Name", "Child").Int("TabID", 0).Bool("Nested", true);
  b.Begin("ColumnList").Column("PARENT", "dtParentRowRef").Column("X", "dtInt32").End();
  b.Begin("RowList").Begin("Row").Begin("Original").Value(0, I32(0)).Value(1, I32(5)).End().End().End();
  b.End();
  b.Begin("Table").Str("Name", "Master").Int("TabID", 1);
  b.Begin("ColumnList").Column("ID", "dtInt32").Column("KIDS", "dtRowSetRef").Column("O", "dtObject").End();
  b.Begin("RowList").Begin("Row").Begin("Original").Value(0, I32(7)).Value(1, "").Value(2, "").End().End().End();
  b.End();
  b.End().Begin("RelationList").Begin("Relation").Str("ChildTable", "Child").Bool("Nested", true).End().End().End();
  FireDACStreamInfo info;
  const wire::MemDataset data = ReadFireDACStream(b.Build(), &info);
  EXPECT_EQ(info.tableName, "Master");
  ASSERT_EQ(data.RowCount(), 1u);
  EXPECT_EQ(FieldByName(data, 0, "ID").AsInteger(), 7);
  EXPECT_EQ(data.Fields()[1].type, wire::TFieldType::ovDataSet);
  EXPECT_TRUE(FieldByName(data, 0, "KIDS").IsNull());
}

// --- malformed structures ----------------------------------------------------------------------

struct Malformed {
  const char* what;
  std::function<void(StreamBuilder&)> build;
  const char* message;
};

class MalformedStream : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedStream, IsRefusedWithAClearMessage) {
  // Each case builds its stream from a fresh builder using the default version.
  StreamBuilder b;
  GetParam().build(b);
  EXPECT_THAT(ReadError(b.Build()), HasSubstr(GetParam().message));
}

// A table with one column of the given type and one row holding `value`.
std::function<void(StreamBuilder&)> OneValue(const char* type, std::string value, int size = 0) {
  // The outer lambda captures by copy, so type, value and size live as long as the returned
  // function. Size is written only when it is nonzero.
  return [=](StreamBuilder& b) {
    b.Dataset([&](StreamBuilder& c) { c.Column("V", type, [&](StreamBuilder& col) { if (size) col.Int("Size", size); }); },
              [&](StreamBuilder& r) { r.Begin("Row").Begin("Original").Value(0, value).End().End(); });
  };
}

// Six 16-bit fields, year through second, followed by a 32-bit millisecond count. Month 13 in the
// case below makes the stamp invalid.
std::string TimeStamp(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::string out;
  for (int v : {y, mo, d, h, mi, s}) out += I16(static_cast<std::int16_t>(v));
  return out + I32(ms);
}

// A row builder that adds nothing, for cases that fail on the columns alone.
auto NoRows = [](StreamBuilder&) {};

std::function<void(StreamBuilder&)> ManyRows(int columns, int rows, int versions) {
  // versions gives each row extra value versions. Each version costs a cell per column in memory,
  // as the comment in the table says.
  return [=](StreamBuilder& b) { b.IntTable(columns, rows, versions); };
}

// More worked cases: "Cod" and "COD" count as duplicates because column names compare regardless
// of case. Forty nested View objects exceed the 32-level limit. Four characters do not fit a
// column of size 3. 4097 columns pass the 4096 limit by one.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedStream,
    ::testing::Values(
        Malformed{"no table", [](StreamBuilder& b) { b.Begin("Manager").Empty("TableList").End(); }, "holds no table"},
        Malformed{"no column list",
                  [](StreamBuilder& b) { b.Begin("Manager").Begin("TableList").Begin("Table").Empty("RowList").End().End().End(); },
                  "rows of table 'Table' come before its columns"},
        Malformed{"column list missing",
                  [](StreamBuilder& b) { b.Begin("Manager").Begin("TableList").Empty("Table").End().End(); },
                  "table 'Table' has no column list"},
        Malformed{"row list missing",
                  [](StreamBuilder& b) {
                    b.Begin("Manager").Begin("TableList").Begin("Table").Empty("ColumnList").End().End().End();
                  },
                  "table 'Table' has no row list"},
        Malformed{"no data type",
                  [](StreamBuilder& b) { b.Dataset([](StreamBuilder& c) { c.Begin("Column").Str("Name", "A").End(); }, NoRows); },
                  "column 'A' has no data type"},
        Malformed{"dtUnknown", [](StreamBuilder& b) { b.Dataset([](StreamBuilder& c) { c.Column("A", "dtUnknown"); }, NoRows); },
                  "column 'A' has data type dtUnknown"},
        Malformed{"duplicate name",
                  [](StreamBuilder& b) {
                    b.Dataset([](StreamBuilder& c) { c.Column("Cod", "dtInt32").Column("COD", "dtInt32"); }, NoRows);
                  },
                  "duplicate column name 'COD'"},
        Malformed{"row state",
                  [](StreamBuilder& b) {
                    b.Dataset([](StreamBuilder& c) { c.Column("A", "dtInt32"); },
                              [](StreamBuilder& r) { r.Begin("Row").Enum("RowState", "rsGone").End(); });
                  },
                  "unknown row state 'rsGone'"},
        Malformed{"second original",
                  [](StreamBuilder& b) {
                    b.Dataset([](StreamBuilder& c) { c.Column("A", "dtInt32"); },
                              [](StreamBuilder& r) { r.Begin("Row").Empty("Original").Empty("Original").End(); });
                  },
                  "second 'Original' version"},
        Malformed{"values outside a row", [](StreamBuilder& b) { b.Begin("Manager").Empty("Current").End(); },
                  "row values ('Current') outside a row"},
        Malformed{"deep nesting",
                  [](StreamBuilder& b) {
                    // Manager plus 40 View objects nests far past 32 levels before any of them is
                    // closed.
                    b.Begin("Manager");
                    for (int i = 0; i < 40; ++i) b.Begin("View");
                    for (int i = 0; i < 40; ++i) b.End();
                    b.End();
                  },
                  "nest deeper than 32 levels"},
        Malformed{"BCD digit", OneValue("dtFmtBCD", "\x03\x02\x02\x0A"), "BCD digit nibble 10 is not 0..9"},
        Malformed{"BCD length", OneValue("dtBCD", std::string("\x04\x02\x02\x05\x00", 5)), "takes 3 bytes, the value has 4"},
        Malformed{"BCD precision", OneValue("dtFmtBCD", std::string("\x02\x00\x00", 3)), "precision 0 is outside 1..64"},
        Malformed{"BCD places", OneValue("dtFmtBCD", "\x03\x02\x05\x12"), "5 decimal places but only 2 digits"},
        Malformed{"odd wide text", OneValue("dtWideString", Counted("abc")), "odd byte count 3"},
        Malformed{"longer than size", OneValue("dtWideString", W("abcd"), 3), "4 characters in column 'V' of size 3"},
        Malformed{"interval", OneValue("dtTimeIntervalDS", std::string(25, '\0')), "byte layout of that type is not known"},
        Malformed{"date zero", OneValue("dtDate", I32(0)), "date value 0 of column 'V' is not a day"},
        Malformed{"time stamp", OneValue("dtDateTimeStamp", TimeStamp(2024, 13, 1, 0, 0, 0, 0)), "not a valid date and time"},
        Malformed{"value past end", OneValue("dtWideMemo", I32(1000) + "ab"), "1000 bytes for 'V' runs past the end"},
        // Memory limits: a row costs a few bytes in the stream but a cell per column in memory,
        // and so does each of its versions.
        Malformed{"too many values", ManyRows(2000, 2100, 0), "values, the most a stream of"},
        Malformed{"more values than the stream's size allows", ManyRows(100, 2000, 0), "values, the most a stream of"},
        Malformed{"row versions count", ManyRows(1000, 100, 3), "values, the most a stream of"},
        Malformed{"too many columns", ManyRows(4097, 0, 0), "table 'T' has more than 4096 columns"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Names are reached by 16-bit indexes: one entry more than they reach is refused, whatever
// the entries hold (empty ones cost the stream two bytes each but memory per entry).
TEST(FireDACReader, RefusesADictionaryLargerThanItsIndexesReach) {
  StreamBuilder b;
  b.IntTable(2, 3, 1);
  const std::string stream = b.Build();
  // Each empty entry adds two bytes, so this pads the dictionary to exactly 65536 names, which is
  // accepted with the rows intact. Two more bytes make 65537 names, which is refused.
  const std::string padded = stream + std::string(2 * (65536 - b.NameCount()), '\0');
  EXPECT_EQ(ReadFireDACStream(padded).RowCount(), 3u);
  EXPECT_THAT(ReadError(padded + std::string(2, '\0')),
              HasSubstr("the name dictionary holds more than 65536 names"));
}

// The limits leave room for real tables: the widest table allowed, with values, and many
// rows of a narrow one.
TEST(FireDACReader, ReadsTablesWithinTheLimits) {
  StreamBuilder wide;
  wide.Dataset(
      [](StreamBuilder& c) {
        for (int i = 0; i < 4096; ++i) c.Column("C" + std::to_string(i), "dtInt32");
      },
      [](StreamBuilder& r) {
        for (int row = 0; row < 3; ++row) {
          r.Begin("Row").Begin("Original");
          // Every seventh column gets row * i. Since 4095 = 7 * 585, C4095 is filled and holds
          // 8190 in row 2, while C4094 is skipped and stays NULL. The uint16_t counter stops at
          // 4102 without wrapping.
          for (std::uint16_t i = 0; i < 4096; i += 7) r.Value(i, I32(row * i));
          r.End().End();
        }
      });
  const wire::MemDataset data = ReadFireDACStream(wide.Build());
  ASSERT_EQ(data.Fields().size(), 4096u);
  EXPECT_EQ(FieldByName(data, 2, "C4095").AsInteger(), 2 * 4095);
  EXPECT_TRUE(FieldByName(data, 2, "C4094").IsNull());

  StreamBuilder tall;
  tall.Dataset(
      [](StreamBuilder& c) {
        for (int i = 0; i < 40; ++i) c.Column("C" + std::to_string(i), "dtInt32");
      },
      [](StreamBuilder& r) {
        // 20000 rows of 40 columns, two values each, must stay within the memory limit and load
        // completely.
        for (int row = 0; row < 20000; ++row) r.Begin("Row").Begin("Original").Value(0, I32(row)).Value(39, I32(1)).End().End();
      });
  const wire::MemDataset rows = ReadFireDACStream(tall.Build());
  ASSERT_EQ(rows.RowCount(), 20000u);
  EXPECT_EQ(FieldByName(rows, 19999, "C0").AsInteger(), 19999);
}

TEST(FireDACReader, ReadsEveryValueEncoding) {
  StreamBuilder b;
  b.Dataset(
      [](StreamBuilder& c) {
        // One column per type, named after that type, so FieldByName below finds each cell by its
        // type name. Each column gets Size 100.
        for (const char* type : {"dtBoolean", "dtSByte", "dtInt16", "dtInt64", "dtByte", "dtUInt16", "dtUInt32", "dtUInt64",
                                 "dtSingle", "dtExtended", "dtCurrency", "dtBCD", "dtTime", "dtDateTimeStamp",
                                 "dtAnsiString", "dtByteString", "dtBlob", "dtMemo", "dtGUID", "dtXML"}) {
          c.Column(type, type, [](StreamBuilder& col) { col.Int("Size", 100); });
        }
      },
      [](StreamBuilder& r) {
        r.Begin("Row").Begin("Original");
        // Values are placed by column index. For example, I16(-1) in the boolean reads true, 0x80
        // as dtSByte reads -128, and -1 as dtUInt16 and dtUInt32 reads 65535 and 4294967295.
        r.Value(0, I16(-1)).Value(1, "\x80").Value(2, I16(-2)).Value(3, test::U64(0x8000000000000000ull));
        r.Value(4, "\xFF").Value(5, I16(-1)).Value(6, I32(-1)).Value(7, test::U64(~0ull));
        r.Value(8, I32(0x3FC00000));                                                     // 1.5f
        r.Value(9, std::string("\x00\x00\x00\x00\x00\x00\x00\xC0\x00\x40", 10));         // 3.0 as x87 extended
        r.Value(10, test::U64(0x8000000000000000ull));                                   // currency minimum
        r.Value(11, std::string("\x05\x05\x02\x12\x34\x50", 6));                         // 123.45
        r.Value(12, I32(-21600000));                                                     // a negative time
        r.Value(13, TimeStamp(1899, 12, 29, 6, 0, 0, 500));
        r.Value(14, Counted("P\xE3o \x80"));                                             // Windows-1252
        // Column 19 is written before columns 15 to 18, so values need not arrive in column order.
        r.Value(19, Counted(std::string("<\0a\0/\0>\0", 8)));
        r.Value(15, Counted(std::string("\0\xFF", 2))).Value(16, Counted("")).Value(17, Counted("memo"));
        r.Value(18, std::string("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
        r.End().End();
      });
  const wire::MemDataset data = ReadFireDACStream(b.Build());
  ASSERT_EQ(data.RowCount(), 1u);
  auto f = [&](const char* name) { return FieldByName(data, 0, name); };
  EXPECT_TRUE(f("dtBoolean").AsBoolean());
  EXPECT_EQ(f("dtSByte").AsInteger(), -128);
  EXPECT_EQ(f("dtInt16").AsInteger(), -2);
  EXPECT_EQ(f("dtInt64").AsLargeInt(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(f("dtByte").AsInteger(), 255);
  EXPECT_EQ(f("dtUInt16").AsInteger(), 65535);
  EXPECT_EQ(f("dtUInt32").AsLargeInt(), 4294967295LL);
  EXPECT_EQ(f("dtUInt64").AsString(), "18446744073709551615");
  // All ones in dtUInt64 reads as text 18446744073709551615. That exceeds the int64 range, so
  // AsLargeInt throws FieldError.
  EXPECT_THROW(f("dtUInt64").AsLargeInt(), FieldError);
  EXPECT_EQ(f("dtSingle").AsFloat(), 1.5);
  EXPECT_EQ(f("dtExtended").AsFloat(), 3.0);
  // The int64 minimum, -9223372036854775808 ten-thousandths, reads as that decimal text.
  EXPECT_EQ(f("dtCurrency").AsString(), "-922337203685477.5808");
  EXPECT_EQ(f("dtBCD").AsCurrency(), 1234500);
  EXPECT_EQ(f("dtTime").AsDateTime(), -0.25);
  EXPECT_EQ(f("dtDateTimeStamp").AsString(), "1899-12-29 06:00:00.500");
  // The single-byte text comes back re-encoded as UTF-8.
  EXPECT_EQ(f("dtAnsiString").AsString(), "P\xC3\xA3o \xE2\x82\xAC");
  EXPECT_EQ(f("dtByteString").AsString(), std::string("\0\xFF", 2));
  EXPECT_EQ(f("dtBlob").AsString(), "");
  // An empty blob reads as "" but is still not NULL.
  EXPECT_FALSE(f("dtBlob").IsNull());
  EXPECT_EQ(f("dtMemo").AsString(), "memo");
  // The first three GUID groups are stored with their bytes reversed, and the last eight bytes in
  // order.
  EXPECT_EQ(f("dtGUID").AsString(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(f("dtXML").AsString(), "<a/>");
}

}  // namespace
}  // namespace tolvanor::codec
