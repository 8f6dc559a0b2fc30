// The sample streams load to exactly the rows of their JSON sidecars.
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "codec/firedac_field.h"
#include "codec/firedac_reader.h"

namespace tolvanor::codec {
namespace {

// TOLVANOR_FIXTURES_DIR comes from the build. Each sample name needs both a .fds stream and a
// .json sidecar under firedac/.
std::string FixturePath(const std::string& file) { return std::string(TOLVANOR_FIXTURES_DIR) + "/firedac/" + file; }

std::string ReadFile(const std::string& path) {
  // Binary mode hands every byte to the reader unchanged.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Days since 1899-12-30 of "YYYY-MM-DD[THH:MM:SS.mmm]", through the C library's calendar.
double ExpectedDateTime(std::string_view text) {
  // timegm reads the fields as UTC, so the local time zone cannot move the day. The hour, minute
  // and second fields stay zero, and the time of day is added separately as ms.
  std::tm tm{};
  tm.tm_year = std::stoi(std::string(text.substr(0, 4))) - 1900;
  tm.tm_mon = std::stoi(std::string(text.substr(5, 2))) - 1;
  tm.tm_mday = std::stoi(std::string(text.substr(8, 2)));
  double ms = 0;
  // Text of exactly ten characters is a bare date. Longer text has hours at offset 11, minutes at
  // 14, and seconds with their fraction from 17 onward.
  if (text.size() > 10) {
    ms = std::stoi(std::string(text.substr(11, 2))) * 3600000.0 + std::stoi(std::string(text.substr(14, 2))) * 60000.0 +
         std::stod(std::string(text.substr(17))) * 1000.0;
  }
  // For example, 2024-03-15 is 19797 days after 1970-01-01, so it gives 19797 + 25569 = 45366.
  const double days = static_cast<double>(timegm(&tm) / 86400) + 25569;  // 1970-01-01 is day 25569
  return days + ms / 86400000.0;
}

double ExpectedTime(std::string_view text) {
  // For example, "08:30:15.250" gives 30615250 ms, which is about 0.3543 of a day.
  const double ms = std::stoi(std::string(text.substr(0, 2))) * 3600000.0 +
                    std::stoi(std::string(text.substr(3, 2))) * 60000.0 + std::stod(std::string(text.substr(6))) * 1000.0;
  return ms / 86400000.0;
}

// "-0.0500" -> -500 ten-thousandths.
std::int64_t ExpectedScaled(std::string text) {
  const auto point = text.find('.');
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // For example, "12.3" gives "12" + "3000" = "123000". "-0.0500" gives "-0" + "0500" = "-00500",
  // which parses as -500. Text with no point gets "0000" appended, and any places past the fourth
  // are dropped.
  std::string digits = text.substr(0, point) + (fraction + "0000").substr(0, 4);
  std::int64_t v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

// "-0.0500" -> "-0.05": the decimal text of the value.
std::string NormalDecimal(std::string text) {
  // Only text with a point loses trailing zeros, so "100" stays "100" while "12.000" becomes "12".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

class FixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureTest, LoadsExactlyTheSidecarRows) {
  const std::string name = GetParam();
  simdjson::dom::parser parser;
  const simdjson::dom::element sidecar = parser.load(FixturePath(name + ".json"));
  FireDACStreamInfo info;
  const wire::MemDataset data = ReadFireDACStream(ReadFile(FixturePath(name + ".fds")), &info);

  EXPECT_EQ(info.version, sidecar["stream_version"].get_int64().value());
  EXPECT_EQ(info.tableName, std::string_view(sidecar["table"]));

  const simdjson::dom::array columns = sidecar["columns"];
  ASSERT_EQ(data.Fields().size(), columns.size());
  // std::less<> lets the string_view keys from the JSON find std::string keys without copying
  // them.
  std::map<std::string, std::string, std::less<>> types;  // column name -> data type
  std::size_t i = 0;
  // Sidecar columns are matched to the dataset's fields by position, so their order must match the
  // stream.
  for (simdjson::dom::element column : columns) {
    const wire::TFieldDef& def = data.Fields()[i++];
    const std::string_view type = column["type"];
    types.emplace(def.name, type);
    SCOPED_TRACE(def.name);
    EXPECT_EQ(def.name, std::string_view(column["name"]));
    EXPECT_EQ(def.type, FieldTypeOf(*FDDataTypeFromName(type), false, false));
    // A column is required exactly when the sidecar marks it as not nullable.
    EXPECT_EQ(def.required, !bool(column["nullable"]));
    int64_t number = 0;
    // get fails when the column object lacks the key, so each optional property is compared only
    // where the sidecar gives it.
    if (column["size"].get(number) == simdjson::SUCCESS) {
      EXPECT_EQ(def.size, number);
    }
    if (column["precision"].get(number) == simdjson::SUCCESS) {
      EXPECT_EQ(def.precision, number);
    }
    if (column["scale"].get(number) == simdjson::SUCCESS) {
      EXPECT_EQ(def.size, number);
    }
  }

  const simdjson::dom::array rows = sidecar["rows"];
  ASSERT_EQ(data.RowCount(), rows.size());
  std::size_t r = 0;
  for (simdjson::dom::object row : rows) {
    EXPECT_EQ(row.size(), columns.size());
    // Each row object is keyed by column name. Every cell is looked up by that name and compared
    // according to the column's sidecar type.
    for (auto [key, expected] : row) {
      const MemField field = FieldByName(data, r, key);
      const std::string& type = types.find(key)->second;
      SCOPED_TRACE(std::to_string(r) + " " + std::string(key));
      if (expected.is_null()) {
        EXPECT_TRUE(field.IsNull());
      } else if (type == "dtInt32") {
        EXPECT_EQ(field.AsInteger(), expected.get_int64().value());
      } else if (type == "dtDouble") {
        // Exact equality: the double read from the stream must equal the JSON number bit for bit.
        EXPECT_EQ(field.AsFloat(), expected.get_double().value());
      } else if (type == "dtWideString" || type == "dtWideMemo") {
        EXPECT_EQ(field.AsString(), std::string_view(expected));
      } else if (type == "dtDateTime" || type == "dtDate") {
        // A tolerance of 1e-9 day, about 86 microseconds, absorbs rounding in the summed
        // milliseconds fraction.
        EXPECT_NEAR(field.AsDateTime(), ExpectedDateTime(expected.get_string().value()), 1e-9);
      } else if (type == "dtTime") {
        EXPECT_NEAR(field.AsDateTime(), ExpectedTime(expected.get_string().value()), 1e-12);
      } else if (type == "dtFmtBCD" || type == "dtCurrency") {
        const std::string text(expected.get_string().value());
        // Decimals are checked twice: as exact ten-thousandths, and as text with trailing zeros
        // removed.
        EXPECT_EQ(field.AsCurrency(), ExpectedScaled(text));
        EXPECT_EQ(field.AsString(), NormalDecimal(text));
      } else {
        // A type this test cannot compare fails the test instead of being skipped without notice.
        ADD_FAILURE() << "the test does not know type " << type;
      }
      if (!expected.is_null()) {
        EXPECT_FALSE(field.IsNull());
      }
    }
    ++r;
  }

  simdjson::dom::array states;
  // row_states lists every stored row, deleted ones included. So storedRows must equal its length
  // and deletedRows the count of rsDeleted entries, while RowCount above was matched only against
  // the visible rows.
  if (sidecar["row_states"].get(states) == simdjson::SUCCESS) {
    std::size_t deleted = 0;
    for (simdjson::dom::element s : states) deleted += std::string_view(s["state"]) == "rsDeleted";
    EXPECT_EQ(info.storedRows, states.size());
    EXPECT_EQ(info.deletedRows, deleted);
  } else {
    // Without row_states, every stored row must be visible and none deleted.
    EXPECT_EQ(info.storedRows, data.RowCount());
    EXPECT_EQ(info.deletedRows, 0u);
  }
}

// Each name loads name.fds and compares it with name.json.
INSTANTIATE_TEST_SUITE_P(Samples, FixtureTest,
                         ::testing::Values("orders", "orders_without_tpd", "items", "empty", "bcd", "changes"));

TEST(FixtureTest, ModifiedRowShowsItsCurrentValues) {
  // Row 1 of "changes" was edited from quantity 0.5 to 2 and row 2 inserted; the deleted row
  // (item 3) is hidden.
  const wire::MemDataset data = ReadFireDACStream(ReadFile(FixturePath("changes.fds")));
  ASSERT_EQ(data.RowCount(), 3u);
  EXPECT_EQ(FieldByName(data, 1, "ITM_QUANTIDADE").AsFloat(), 2.0);
  EXPECT_EQ(FieldByName(data, 2, "ITM_COD").AsInteger(), 4);
  // No visible row may hold item 3, since that row is deleted in the stream.
  for (std::size_t r = 0; r < data.RowCount(); ++r) EXPECT_NE(FieldByName(data, r, "ITM_COD").AsInteger(), 3);
}

}  // namespace
}  // namespace tolvanor::codec
