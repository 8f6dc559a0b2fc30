// The adapter's result forms without a database: the compatible binary layout byte for byte and
// back, the dataset lines reader, the value holder texts and the string fetch options.
#include "pooler/result_forms.h"

#include <gtest/gtest.h>

#include "db/result_set.h"
#include "pooler/compatible_binary.h"
#include "pooler/dataset_lines.h"
#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

using wire::TFieldType;

std::string Le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

TEST(CompatibleBinary, LayoutOfOneRow) {
  wire::MemDataset ds;
  ds.AddField({.name = "ID", .type = TFieldType::ovInteger, .required = true});
  ds.AddField({.name = "NOME", .type = TFieldType::ovWideString, .size = 3});
  ds.AddField({.name = "VALOR", .type = TFieldType::ovFMTBcd, .size = 2, .precision = 10});
  ds.AddField({.name = "DIA", .type = TFieldType::ovDate});
  ds.AddField({.name = "RAW", .type = TFieldType::ovVarBytes, .size = 4});
  ds.AppendRow(
      {std::int64_t{7}, std::string("Jo\xC3\xA3o \xE6\x97\xA5"), std::monostate{}, 36526.0, std::string("\x01\x02")});

  const std::string lines = "ID=ftInteger,nn\r\nNOME=ftString,3\r\nVALOR=ftFMTBcd,2\r\nDIA=ftDate\r\nRAW=ftBytes,4\r\n";
  std::string body = Le(lines.size(), 4) + lines;
  body += Le(3, 4) + '\0' + Le(7, 4);              // integer, not null
  body += Le(24, 4) + Le(7, 8) + "Jo\xC3\xA3o ?";  // wide text through the code page, uncut
  body += Le(37, 4) + '\x01';                      // null float
  body += Le(9, 4) + Le(36526ull * 86400, 8);      // 2000-01-01 in seconds
  body += Le(12, 4) + Le(2, 8) + "\x01\x02";       // var bytes carried as bytes
  const std::string expected = Le(6, 4) + Le(1, 4) + Le(5, 4) + Le(body.size(), 8) + body;
  EXPECT_EQ(WriteCompatibleBinary(ds), expected);

  const wire::MemDataset back = ReadCompatibleBinary(expected);
  ASSERT_EQ(back.Fields().size(), 5u);
  EXPECT_TRUE(back.Fields()[0].required);
  EXPECT_EQ(back.Fields()[2].type, TFieldType::ovFMTBcd);
  EXPECT_EQ(back.Fields()[4].type, TFieldType::ovBytes);
  EXPECT_EQ(std::get<std::int64_t>(back.Rows()[0][0]), 7);
  EXPECT_EQ(std::get<std::string>(back.Rows()[0][1]), "Jo\xC3\xA3o ?");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(back.Rows()[0][2]));
  EXPECT_EQ(std::get<double>(back.Rows()[0][3]), 36526.0);
}

TEST(CompatibleBinary, ReaderRefusesDamagedStreams) {
  wire::MemDataset ds;
  ds.AddField({.name = "N", .type = TFieldType::ovLargeint});
  ds.AddField({.name = "T", .type = TFieldType::ovString, .size = 2});
  ds.AppendRow({std::int64_t{1} << 40, std::string("abc")});  // cut to its size
  const std::string good = WriteCompatibleBinary(ds);
  EXPECT_EQ(std::get<std::string>(ReadCompatibleBinary(good).Rows()[0][1]), "ab");
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_THROW(ReadCompatibleBinary(good.substr(0, cut)), CompatibleBinaryError) << cut;
  }
  EXPECT_THROW(ReadCompatibleBinary(good + "x"), CompatibleBinaryError);
  std::string version = good;
  version[0] = 5;
  EXPECT_THROW(ReadCompatibleBinary(version), CompatibleBinaryError);
}

TEST(CompatibleBinary, IntegersBeyond32BitsAreRefusedNotWrapped) {
  wire::MemDataset ds;
  ds.AddField({.name = "N", .type = TFieldType::ovInteger});
  ds.AppendRow({std::int64_t{1} << 33});
  EXPECT_THROW(WriteCompatibleBinary(ds), CompatibleBinaryError);
}

TEST(DatasetLines, ReadsStatementParametersAndFlags) {
  const std::string sql = wire::EncodeStrings("select 1");
  const std::string params = wire::EncodeStrings("[]");
  const auto lines = ReadDatasetLines("[[\"" + sql + "\"], [\"" + sql + "\", \"" + params +
                                      "\", \" TRUE \", \"false\", \"True\"], [\"" + sql + "\", \"\", \"yes\"]]");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].sql, "select 1");
  EXPECT_FALSE(lines[0].params);
  EXPECT_EQ(lines[1].params, "[]");
  EXPECT_TRUE(lines[1].binaryEvent);
  EXPECT_TRUE(lines[1].compatibleMode);
  EXPECT_FALSE(lines[2].binaryEvent);
  EXPECT_TRUE(ReadDatasetLines("[]").empty());
  for (const char* bad : {"{}", "[1]", "[[]]", "[{\"a\":1}]", "\"x\""}) {
    EXPECT_THROW(ReadDatasetLines(bad), std::invalid_argument) << bad;
  }
  EXPECT_THROW(ReadDatasetLines("[[\"x\""), wire::JsonSyntaxError);
}

TEST(ResultForms, ValueTextsAndErrorPair) {
  EXPECT_EQ(
      EncodedValueText("COMMANDOK"),
      "{\"ObjectType\":\"toObject\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
      "\"TAGJSON\":\"Q09NTUFORE9L\"}");
  EXPECT_EQ(ErrorPair("Table 'x' doesn't exist"), "{\"STATUS\":\"NOK\",\"MENSSAGE\":\"Table 'x' doesn't exist\"}");
}

TEST(ResultForms, StringFetchOptions) {
  struct Case {
    TStringFetchOptions options;
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {{}, "ab  ", "ab  "},
      {{.StrsTrim = true}, "ab  ", "ab"},
      {{.StrsTrim = true, .StrsEmpty2Null = true}, "   ", std::nullopt},
      {{.StrsEmpty2Null = true}, "", std::nullopt},
      {{.StrsTrim2Len = true}, "\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3", "\xC3\xA1\xC3\xA9\xC3\xAD"},  // 3 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    db::ResultSet rs(
        {{.name = "T", .type = TFieldType::ovWideString, .size = 3}, {.name = "N", .type = TFieldType::ovInteger}},
        {{std::string(c.in), std::int64_t{5}}});
    ApplyStringFetchOptions(rs, c.options);
    ASSERT_TRUE(rs.First());
    if (c.out) {
      EXPECT_EQ(rs.AsText(0), *c.out);
    } else {
      EXPECT_TRUE(rs.IsNull(0));
    }
    EXPECT_EQ(rs.AsInteger(1), 5);
  }
}

}  // namespace
}  // namespace tolvanor::pooler
