// Reading cells as the app's dataset field of each type reads them.
#include <charconv>
#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/firedac_field.h"

namespace tolvanor::codec {
namespace {

using wire::Cell;
using wire::TFieldType;
using I = std::int64_t;
using S = std::string;

// Milliseconds in one day. Tests build date-time cells as a whole day number plus the milliseconds
// divided by this, so 52205123 ms is 14:30:05.123 of that day.
constexpr double kMsPerDay = 86400000.0;

// Gives the shortest text that reads back as the same double, using std::to_chars with no format.
// So 42.0 gives "42", 1500.0 gives "1500" and 45366.5 stays "45366.5". Forty characters are more
// than any such text needs.
std::string Shortest(double v) {
  char buf[40];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

using Read = std::function<std::string(const MemField&)>;
// Each reader calls one accessor and turns its result into text, so one expected string can check
// any accessor. Integers go through std::to_string, so -42 becomes "-42".
const Read kInteger = [](const MemField& f) { return std::to_string(f.AsInteger()); };
const Read kLargeInt = [](const MemField& f) { return std::to_string(f.AsLargeInt()); };
const Read kFloat = [](const MemField& f) { return Shortest(f.AsFloat()); };
const Read kString = [](const MemField& f) { return f.AsString(); };
// A date-time is compared as its day number counted from 1899-12-30. For example, "2024-03-15
// 12:00" reads as 45366.5 and "1899-12-30" reads as 0.
const Read kDateTime = [](const MemField& f) { return Shortest(f.AsDateTime()); };
const Read kBoolean = [](const MemField& f) { return std::string(f.AsBoolean() ? "true" : "false"); };
const Read kCurrency = [](const MemField& f) { return std::to_string(f.AsCurrency()); };

// One row of the table. It holds the declared field type, the cell, the accessor that reads it and
// the expected text. The what string also becomes the generated test name.
struct Case {
  const char* what;
  TFieldType type;
  Cell cell;
  Read read;
  std::string expected;  // the value, or "error: " + a part of the message
};

class FieldRead : public ::testing::TestWithParam<Case> {};

TEST_P(FieldRead, ConvertsAsTheDatasetField) {
  const Case& c = GetParam();
  // Every field is named F, so messages such as "Field 'F' of type ftInteger cannot be read as a
  // date-time" can be matched exactly.
  const wire::TFieldDef def{.name = "F", .type = c.type};
  const MemField field(def, c.cell);
  // An expected text that starts with "error: " (seven characters) marks a case that must throw
  // FieldError. substr(7) leaves the fragment the message has to contain.
  if (c.expected.rfind("error: ", 0) == 0) {
    try {
      const std::string got = c.read(field);
      // This is reached only when the read did not throw, and it reports the value that came back.
      // An exception of any type other than FieldError escapes the try and fails the test too.
      ADD_FAILURE() << "read gave " << got;
    } catch (const FieldError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.expected.substr(7)));
    }
  } else {
    EXPECT_EQ(c.read(field), c.expected);
  }
}

// The monostate alternative is the NULL cell. The table shows it reads as 0 from numeric fields
// and as "" as text. A NULL text field read as an integer fails the same way the text '' does.
const Cell kNull = std::monostate{};

// Float cases round halves to even, so 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. As text they
// keep 15 significant digits: 1234567.891234567 prints as 1234567.89123457, and 16 integer digits
// switch to exponent form "1.23456789012346E15".
INSTANTIATE_TEST_SUITE_P(
    Table, FieldRead,
    ::testing::Values(
        // Integer fields.
        Case{"int as integer", TFieldType::ovInteger, I{-42}, kInteger, "-42"},
        Case{"int as float", TFieldType::ovInteger, I{42}, kFloat, "42"},
        Case{"int as text", TFieldType::ovSmallint, I{-7}, kString, "-7"},
        Case{"int as currency", TFieldType::ovInteger, I{12}, kCurrency, "120000"},
        Case{"null int", TFieldType::ovInteger, kNull, kInteger, "0"},
        Case{"null int as text", TFieldType::ovInteger, kNull, kString, ""},
        Case{"largeint out of integer", TFieldType::ovLargeint, I{1} << 40, kInteger, "error: out of the range of an integer"},
        Case{"largeint", TFieldType::ovLargeint, I{1} << 40, kLargeInt, "1099511627776"},
        Case{"int as date", TFieldType::ovInteger, I{1}, kDateTime, "error: Field 'F' of type ftInteger cannot be read as a date-time"},
        Case{"int as boolean", TFieldType::ovInteger, I{2}, kBoolean, "true"},
        // Text fields convert their text; NULL converts as the empty text.
        Case{"text as integer", TFieldType::ovWideString, S("123"), kInteger, "123"},
        Case{"text with leading blanks", TFieldType::ovString, S("  -12"), kInteger, "-12"},
        Case{"text with trailing blank", TFieldType::ovString, S("12 "), kInteger, "error: '12 ' is not a valid integer value"},
        Case{"hexadecimal text", TFieldType::ovString, S("$1F"), kInteger, "31"},
        Case{"letters as integer", TFieldType::ovWideString, S("12a"), kInteger, "error: '12a' is not a valid integer value (field 'F')"},
        Case{"decimal text as integer", TFieldType::ovWideString, S("1.5"), kInteger, "error: not a valid integer"},
        Case{"text beyond integer", TFieldType::ovWideString, S("3000000000"), kInteger, "error: out of the range of an integer"},
        Case{"null text as integer", TFieldType::ovWideString, kNull, kInteger, "error: '' is not a valid integer value"},
        Case{"text as float", TFieldType::ovWideString, S(" 1.5E3 "), kFloat, "1500"},
        Case{"comma text as float", TFieldType::ovWideString, S("1,5"), kFloat, "error: '1,5' is not a valid floating point value"},
        Case{"INF text as float", TFieldType::ovWideString, S("INF"), kFloat, "error: not a valid floating point value"},
        Case{"text as date-time", TFieldType::ovWideString, S("2024-03-15 12:00"), kDateTime, "45366.5"},
        Case{"text as date", TFieldType::ovWideString, S("1899-12-30"), kDateTime, "0"},
        Case{"bad date text", TFieldType::ovWideString, S("2023-02-29"), kDateTime, "error: '2023-02-29' is not a valid date and time"},
        Case{"text as currency", TFieldType::ovWideString, S("10.00005"), kCurrency, "100000"},  // tie to even
        Case{"text as currency up", TFieldType::ovWideString, S("10.00015"), kCurrency, "100002"},
        Case{"text as boolean", TFieldType::ovWideString, S("Sim"), kBoolean, "error: 'Sim' is not a valid boolean value"},
        Case{"T text as boolean", TFieldType::ovWideString, S("True"), kBoolean, "true"},
        // Float fields: Round (halves to even) for integers, 15 significant digits for text.
        Case{"float as integer half down", TFieldType::ovFloat, 2.5, kInteger, "2"},
        Case{"float as integer half up", TFieldType::ovFloat, 3.5, kInteger, "4"},
        Case{"float as integer negative", TFieldType::ovFloat, -2.5, kInteger, "-2"},
        Case{"huge float as integer", TFieldType::ovFloat, 1e30, kLargeInt, "error: not a valid integer value"},
        Case{"float as text", TFieldType::ovFloat, 0.1 + 0.2, kString, "0.3"},
        Case{"float with 15 digits", TFieldType::ovFloat, 1234567.891234567, kString, "1234567.89123457"},
        Case{"large float as text", TFieldType::ovFloat, 1e20, kString, "1E20"},
        Case{"float with 15 integer digits", TFieldType::ovFloat, 123456789012345.0, kString, "123456789012345"},
        Case{"float with 16 integer digits", TFieldType::ovFloat, 1234567890123456.0, kString, "1.23456789012346E15"},
        Case{"small float as text", TFieldType::ovFloat, 1.5e-7, kString, "1.5E-7"},
        Case{"float at the plain limit", TFieldType::ovFloat, 0.00001, kString, "0.00001"},
        Case{"negative float as text", TFieldType::ovFloat, -12.5, kString, "-12.5"},
        Case{"single as text", TFieldType::ovSingle, static_cast<double>(0.1f), kString, "0.1"},
        Case{"float as currency", TFieldType::ovFloat, 617.2839, kCurrency, "6172839"},
        Case{"float as date", TFieldType::ovFloat, 1.0, kDateTime, "error: cannot be read as a date-time"},
        Case{"float as boolean", TFieldType::ovFloat, 1.0, kBoolean, "error: cannot be read as a boolean"},
        Case{"null float", TFieldType::ovFloat, kNull, kFloat, "0"},
        // BCD and currency keep their exact decimal.
        Case{"fmtbcd as text", TFieldType::ovFMTBcd, S("12345.6789"), kString, "12345.6789"},
        Case{"fmtbcd as currency", TFieldType::ovFMTBcd, S("12345.6789"), kCurrency, "123456789"},
        Case{"fmtbcd as float", TFieldType::ovFMTBcd, S("12345.6789"), kFloat, "12345.6789"},
        Case{"fmtbcd as integer", TFieldType::ovFMTBcd, S("12345.6789"), kInteger, "12346"},
        Case{"bcd half to even", TFieldType::ovBCD, S("-3.5"), kInteger, "-4"},
        Case{"bcd below a half", TFieldType::ovBCD, S("0.4999999999999999999999"), kInteger, "0"},
        Case{"bcd with 5 places", TFieldType::ovBCD, S("0.00005"), kCurrency, "0"},
        Case{"long bcd as text", TFieldType::ovFMTBcd, S("-123456789012345678901234.5"), kString, "-123456789012345678901234.5"},
        Case{"currency minimum", TFieldType::ovCurrency, S("-922337203685477.5808"), kCurrency, "-9223372036854775808"},
        Case{"currency beyond range", TFieldType::ovCurrency, S("922337203685477.58075"), kCurrency, "error: not a valid currency value"},
        Case{"bcd as date", TFieldType::ovBCD, S("1"), kDateTime, "error: cannot be read as a date-time"},
        // Dates and times.
        Case{"date as text", TFieldType::ovDate, 45351.0, kString, "2024-02-29"},
        Case{"date-time as text", TFieldType::ovDateTime, 45366 + 52205123 / kMsPerDay, kString, "2024-03-15 14:30:05.123"},
        Case{"midnight date-time as text", TFieldType::ovDateTime, 45366.0, kString, "2024-03-15"},
        Case{"date before 1899 as text", TFieldType::ovDateTime, -1.25, kString, "1899-12-29 06:00:00"},
        Case{"time as text", TFieldType::ovTime, 30615250 / kMsPerDay, kString, "08:30:15.250"},
        Case{"date as float", TFieldType::ovDate, 45351.0, kFloat, "45351"},
        Case{"date as integer", TFieldType::ovDate, 45351.0, kInteger, "error: of type ftDate cannot be read as an integer"},
        Case{"null date", TFieldType::ovDateTime, kNull, kDateTime, "0"},
        // Booleans, memos, blobs.
        Case{"boolean as text", TFieldType::ovBoolean, I{1}, kString, "True"},
        Case{"boolean as integer", TFieldType::ovBoolean, I{0}, kInteger, "0"},
        Case{"boolean as float", TFieldType::ovBoolean, I{1}, kFloat, "error: cannot be read as a float"},
        Case{"memo as text", TFieldType::ovWideMemo, S("Linha 1\r\nLinha 2"), kString, "Linha 1\r\nLinha 2"},
        Case{"memo as integer", TFieldType::ovWideMemo, S("12"), kInteger, "error: of type ftWideMemo cannot be read as an integer"},
        Case{"blob as text", TFieldType::ovBlob, S("\x01\x02"), kString, "\x01\x02"},
        Case{"blob as float", TFieldType::ovBlob, S("1"), kFloat, "error: cannot be read as a float"}),
    [](const auto& info) {
      // Test names may only hold letters, digits and underscores, so every other character becomes
      // '_'. For example, "int as float" becomes int_as_float. The what strings must stay distinct
      // after this mapping.
      std::string name = info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(FieldByName, FindsFieldsIgnoringCase) {
  wire::MemDataset data({{.name = "TPD_COD", .type = TFieldType::ovInteger}});
  data.AppendRow({I{2}});
  // The lowercase "tpd_cod" still finds the column declared as "TPD_COD".
  EXPECT_EQ(FieldByName(data, 0, "tpd_cod").AsInteger(), 2);
  // FindField reports an unknown name as an empty optional, while FieldByName throws FieldError
  // with exactly the message below.
  EXPECT_FALSE(FindField(data, 0, "CODTAB").has_value());
  try {
    FieldByName(data, 0, "CODTAB");
    ADD_FAILURE() << "no error";
  } catch (const FieldError& e) {
    EXPECT_STREQ(e.what(), "Field 'CODTAB' not found");
  }
  // The dataset holds one row, so row 1 is past the end. A bad row index throws std::out_of_range
  // rather than FieldError.
  EXPECT_THROW(FieldByName(data, 1, "TPD_COD"), std::out_of_range);
}

}  // namespace
}  // namespace tolvanor::codec
