/*
 * Checks the result-set layer against a live database, using a scratch table that has a column of
 * each kind. It covers the field metadata reported for each column, values written through bound
 * Statement parameters and read back through ResultSet field accessors, long texts and wide
 * decimals, and reads on a result with no rows. Each test's SetUp creates the table under the name
 * Scratch returns and exposes it as table, so the rows a test sees are only the ones that test
 * inserted.
 */
#include "db/result_set.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/error.h"
#include "db/statement.h"
#include "support/test_database.h"

namespace tolvanor::db {
namespace {

using testing::DatabaseTest;
using wire::TFieldType;

// Fixture whose table gives every column except id a nullable type, apart from amount, so a row of
// bound NULLs can be inserted.
class ResultSetTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // Stops here if the base setup failed, before conn is used.
    ASSERT_NO_FATAL_FAILURE(DatabaseTest::SetUp());
    table = Scratch("types");
    // amount is NOT NULL with a default, which is why its metadata reports required; ts is
    // declared null so it can hold NULL like the others.
    conn.Execute("create table " + table + R"( (
      id int not null auto_increment primary key,
      i_tiny tinyint, i_small smallint unsigned, i_int int, i_big bigint, u_big bigint unsigned,
      f_single float, f_double double, amount decimal(10,2) not null default 0,
      d date, t time, dt datetime, ts timestamp null,
      vc varchar(30), ch char(4), tx text, bl blob, vb varbinary(8), flag bit(1),
      whole decimal(10,0) unsigned))");
  }
  std::string table;
};

TEST_F(ResultSetTest, FieldMetadata) {
  ResultSet rs = conn.Query("select *, amount * 2 as doubled from " + table);
  // Size and precision follow the field definitions' convention: for strings size is the declared
  // length, for decimals precision is total digits and size is digits after the point.
  struct Expected {
    const char* name;
    TFieldType type;
    int size;
    int precision;
    bool key, required, readOnly, autoInc;
  };
  // Listed in select * column order, then the computed doubled: amount * 2 widens DECIMAL(10,2) to
  // 11 digits and is read-only because it has no source column; u_big maps to the same type as
  // signed i_big.
  const Expected expected[] = {
      {"id", TFieldType::ovAutoInc, 0, 0, true, false, true, true},
      {"i_tiny", TFieldType::ovShortint, 0, 0, false, false, false, false},
      {"i_small", TFieldType::ovWord, 0, 0, false, false, false, false},
      {"i_int", TFieldType::ovInteger, 0, 0, false, false, false, false},
      {"i_big", TFieldType::ovLargeint, 0, 0, false, false, false, false},
      {"u_big", TFieldType::ovLargeint, 0, 0, false, false, false, false},
      {"f_single", TFieldType::ovSingle, 0, 7, false, false, false, false},
      {"f_double", TFieldType::ovFloat, 0, 15, false, false, false, false},
      // DECIMAL(10,2): 10 digits in all, 2 after the point; the dataset JSON header writes
      // them as "Size":10, "Precision":2.
      {"amount", TFieldType::ovFMTBcd, 2, 10, false, true, false, false},
      {"d", TFieldType::ovDate, 0, 0, false, false, false, false},
      {"t", TFieldType::ovTime, 0, 0, false, false, false, false},
      {"dt", TFieldType::ovDateTime, 0, 0, false, false, false, false},
      {"ts", TFieldType::ovDateTime, 0, 0, false, false, false, false},
      {"vc", TFieldType::ovWideString, 30, 0, false, false, false, false},
      {"ch", TFieldType::ovWideString, 4, 0, false, false, false, false},
      {"tx", TFieldType::ovWideMemo, 0, 0, false, false, false, false},
      {"bl", TFieldType::ovBlob, 0, 0, false, false, false, false},
      {"vb", TFieldType::ovVarBytes, 8, 0, false, false, false, false},
      {"flag", TFieldType::ovBoolean, 0, 0, false, false, false, false},
      {"whole", TFieldType::ovFMTBcd, 0, 10, false, false, false, false},
      {"doubled", TFieldType::ovFMTBcd, 2, 11, false, false, true, false},
  };
  // Equal counts mean no column is missing or extra before the loop indexes both arrays.
  ASSERT_EQ(rs.Fields().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const wire::TFieldDef& f = rs.Fields()[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(f.name, e.name);
    // Compares the types through their names so a mismatch prints readable names.
    EXPECT_EQ(wire::Name(f.type), wire::Name(e.type));
    EXPECT_EQ(f.size, e.size);
    EXPECT_EQ(f.precision, e.precision);
    EXPECT_EQ(f.inKey, e.key);
    EXPECT_EQ(f.required, e.required);
    EXPECT_EQ(f.readOnly, e.readOnly);
    EXPECT_EQ(f.autoIncrement, e.autoInc);
  }
  // The table is empty, yet the metadata is still available.
  EXPECT_EQ(rs.RowCount(), 0u);
}

TEST_F(ResultSetTest, ValuesRoundTripThroughParameters) {
  // Non-ASCII text, so the round trip checks that multi-byte characters survive unchanged.
  const std::string text = "P\xC3\xA3o de a\xC3\xA7\xC3\xBA" "car \xE2\x9C\x93 \xF0\x9F\x98\x80";
  // Length 5 is given explicitly so the leading NUL is kept; it also holds 0xFF and both quote
  // characters.
  const std::string bytes("\0\xFF\x01'\"", 5);
  Statement insert(conn, "insert into " + table +
                             " (i_tiny, i_small, i_int, i_big, u_big, f_single, f_double, amount,"
                             " d, t, dt, ts, vc, ch, tx, bl, vb, flag) values (:i_tiny, :i_small, :i_int,"
                             " :i_big, :u_big, :f_single, :f_double, :amount, :d, :t, :dt, :ts, :vc, :ch,"
                             " :tx, :bl, :vb, :flag)");
  // Each integer gets the extreme of its column's range.
  insert.ParamByName("i_tiny").SetInteger(-128);
  insert.ParamByName("i_small").SetInteger(65535);
  insert.ParamByName("i_int").SetInteger(-2147483647 - 1);
  insert.ParamByName("i_big").SetInteger(INT64_MIN);
  insert.ParamByName("u_big").SetUnsigned(UINT64_MAX);
  insert.ParamByName("f_single").SetFloat(1.5);
  insert.ParamByName("f_double").SetFloat(0.1);
  insert.ParamByName("amount").SetDecimal("12345678.91");
  insert.ParamByName("d").SetDate({2024, 2, 29});
  insert.ParamByName("t").SetTime({1, 30, 0, 0, true});
  insert.ParamByName("dt").SetDateTime({{2024, 2, 29}, {13, 5, 9, 0, false}});
  // Day 25569 is 1970-01-01 and the .5 is noon, read back as "1970-01-01 12:00:00".
  insert.ParamByName("ts").SetDateTime(DateTimeFromDays(25569.5));
  insert.ParamByName("vc").SetText(text);
  insert.ParamByName("ch").SetText("ab");
  insert.ParamByName("tx").SetText(text + "\r\n" + text);
  insert.ParamByName("bl").SetBlob(bytes);
  insert.ParamByName("vb").SetBlob(bytes);
  insert.ParamByName("flag").SetInteger(1);
  insert.Execute();
  insert.ClearParams();  // every column NULL, except amount, which takes a float
  insert.ParamByName("amount").SetFloat(-0.05);
  insert.Execute();

  ResultSet rs = conn.Query("select * from " + table + " order by id");
  auto f = [&](const char* name) { return rs.FieldByName(name); };
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(f("i_tiny").AsInteger(), -128);
  EXPECT_EQ(f("i_small").AsInteger(), 65535);
  // Read as text to check the exact minimum; u_big is also read as text because UINT64_MAX exceeds
  // int64.
  EXPECT_EQ(f("i_int").AsString(), "-2147483648");
  EXPECT_EQ(f("i_big").AsInteger(), INT64_MIN);
  EXPECT_EQ(f("u_big").AsString(), "18446744073709551615");
  EXPECT_EQ(f("f_single").AsFloat(), 1.5);
  EXPECT_EQ(f("f_double").AsFloat(), 0.1);
  EXPECT_EQ(f("f_double").AsString(), "0.1");
  EXPECT_EQ(f("amount").AsString(), "12345678.91");  // exact, as decimal text
  EXPECT_EQ(f("amount").Get(), Value(Decimal{"12345678.91"}));
  EXPECT_DOUBLE_EQ(f("amount").AsFloat(), 12345678.91);
  EXPECT_EQ(f("d").AsString(), "2024-02-29");
  // 2024-02-29 is 19782 days after 1970-01-01, so 25569 + 19782 = 45351.
  EXPECT_EQ(f("d").AsDateTime(), 45351.0);
  EXPECT_EQ(f("t").AsString(), "-01:30:00");
  // The negative time -01:30:00 becomes a negative fraction of a day: -1.5 hours / 24.
  EXPECT_DOUBLE_EQ(f("t").AsDateTime(), -1.5 / 24);
  EXPECT_EQ(f("dt").AsString(), "2024-02-29 13:05:09");
  EXPECT_DOUBLE_EQ(f("dt").AsDateTime(), 45351.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0);
  EXPECT_EQ(f("ts").AsString(), "1970-01-01 12:00:00");
  EXPECT_EQ(f("vc").AsString(), text);
  EXPECT_EQ(f("ch").AsString(), "ab");
  EXPECT_EQ(f("tx").AsString(), text + "\r\n" + text);
  EXPECT_EQ(f("bl").AsString(), bytes);
  EXPECT_EQ(f("vb").Get(), Value(Blob{bytes}));
  EXPECT_TRUE(f("flag").AsBoolean());
  // A true bit(1) reads as the text "True".
  EXPECT_EQ(f("flag").AsString(), "True");

  ASSERT_TRUE(rs.Next());
  // Starts at 1 to skip id, which always has a value.
  for (std::size_t i = 1; i < rs.Fields().size(); ++i) {
    if (rs.Fields()[i].name == "amount") continue;
    EXPECT_TRUE(rs.IsNull(i)) << rs.Fields()[i].name;
    EXPECT_EQ(rs.AsText(i), "") << rs.Fields()[i].name;
  }
  EXPECT_EQ(f("amount").AsString(), "-0.05");
  EXPECT_FALSE(rs.Next());
  // First rewinds after Next ran off the end; ids of the two inserts are consecutive.
  EXPECT_TRUE(rs.First());
  const std::int64_t firstId = rs.AsInteger(0);
  rs.Next();
  EXPECT_EQ(rs.AsInteger(0), firstId + 1);
}

TEST_F(ResultSetTest, LongValuesAndNoRow) {
  std::string big(60000, 'x');
  // One parameter bound in two places fills both columns with the same 60000 characters.
  Statement insert(conn, "insert into " + table + " (tx, bl) values (:v, :v)");
  insert.ParamByName("v").SetText(big);
  insert.Execute();
  const std::string wide = "-12345678901234567890123456789012345.123456789012345678901234567890";
  // The wide value has 35 digits before the point and 30 after, exactly filling DECIMAL(65,30).
  Statement q(conn, "select tx, bl, length(tx), cast(:w as decimal(65,30)) from " + table);
  q.ParamByName("w").SetDecimal(wide);
  ResultSet rs = q.Open();
  ASSERT_TRUE(rs.Next());
  EXPECT_EQ(rs.AsText(0), big);
  // The blob is checked only by length.
  EXPECT_EQ(rs.AsText(1).size(), big.size());
  EXPECT_EQ(rs.AsInteger(2), 60000);
  EXPECT_EQ(rs.AsText(3), wide);
  EXPECT_EQ(rs.Fields()[3].precision, 65);
  EXPECT_EQ(rs.Fields()[3].size, 30);

  // A lookup that found nothing reads as NULL: empty text, zero numbers.
  ResultSet none = conn.Query("select id, vc from " + table + " where id < 0");
  EXPECT_FALSE(none.Next());
  EXPECT_TRUE(none.FieldByName("vc").IsNull());
  EXPECT_EQ(none.FieldByName("vc").AsString(), "");
  EXPECT_EQ(none.FieldByName("id").AsInteger(), 0);
  // An unknown field name throws even when there is no row.
  EXPECT_THROW(none.FieldByName("nope"), Error);
}

}  // namespace
}  // namespace tolvanor::db
