// Four-decimal fixed point and the number texts of the items intake.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "orders/fixed_point.h"
#include "orders/number_text.h"
#include "orders/order_error.h"

namespace tolvanor::orders {
namespace {

TEST(Fixed4, ParseReadsDecimalTextExactlyAndRoundsHalfToEvenBelowTheFourthDecimal) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> raw;
  };
  const Case cases[] = {
      {"12.50", 125000},
      {"-0.05", -500},
      {"3", 30000},
      {" 7.25 ", 72500},
      {"+1", 10000},
      {"1e2", 1000000},
      {"2.5E-3", 25},
      {".5", 5000},
      {"0.00005", 0},
      {"0.00015", 2},
      {"0.00025", 2},
      {"0.000251", 3},
      {"-0.00015", -2},
      {"0.00004999", 0},
      {"922337203685477.5807", INT64_MAX},
      {"-922337203685477.5808", INT64_MIN},
      {"922337203685477.5808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1,5", std::nullopt},
      {"1.5x", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"1e400", std::nullopt},
      {"0e400", 0},
  };
  for (const Case& c : cases) {
    std::optional<Fixed4> v = Fixed4::Parse(c.text);
    ASSERT_EQ(v.has_value(), c.raw.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(v->Raw(), *c.raw) << c.text;
    }
  }
}

TEST(Fixed4, FromFloatScalesInExtendedPrecisionAndRoundsHalfToEven) {
  EXPECT_EQ(Fixed4::FromFloat(24.90).Raw(), 249000);  // 24.899999999999998578... as a double
  EXPECT_EQ(Fixed4::FromFloat(0.1).Raw(), 1000);
  EXPECT_EQ(Fixed4::FromScaled(2.5L).Raw(), 2);
  EXPECT_EQ(Fixed4::FromScaled(3.5L).Raw(), 4);
  EXPECT_EQ(Fixed4::FromScaled(-2.5L).Raw(), -2);
  EXPECT_EQ(Fixed4::FromScaled(-2.5000001L).Raw(), -3);
  EXPECT_THROW(Fixed4::FromScaled(1e19L), OrderError);
  EXPECT_THROW(Fixed4::FromFloat(0.0L / 0.0L), OrderError);
  EXPECT_THROW(Fixed4::FromRaw(INT64_MAX) + Fixed4::FromRaw(1), OrderError);
}

TEST(NumberText, DecimalTextHasFifteenSignificantDigitsAndSwitchesToExponentOutsidePlainRange) {
  struct Case {
    long double x;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {35, "35"},
      {-12.5L, "-12.5"},
      {0.1L, "0.1"},
      {100, "100"},
      {1.0L / 3, "0.333333333333333"},
      {2.0L / 3, "0.666666666666667"},
      {123456789012.345678L, "123456789012.346"},
      {0.00001L, "0.00001"},
      {0.0000099999L, "9.9999E-6"},
      {0.00000015L, "1.5E-7"},
      {999999999999999.0L, "999999999999999"},
      {999999999999999.9L, "1E15"},
      {1e20L, "1E20"},
      {-123456789012345678.0L, "-1.23456789012346E17"},
      {0.30000000000000004L, "0.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalText(c.x), c.text) << static_cast<double>(c.x);
}

TEST(NumberText, DecimalTextOfFixedPointIsTheExactDecimal) {
  EXPECT_EQ(DecimalText(Fixed4::FromRaw(5)), "0.0005");
  EXPECT_EQ(DecimalText(Fixed4::FromRaw(350000)), "35");
  EXPECT_EQ(DecimalText(Fixed4::FromRaw(-102)), "-0.0102");
  EXPECT_EQ(DecimalText(Fixed4::FromRaw(123456789012345)), "12345678901.2345");
  EXPECT_EQ(DecimalText(Fixed4::FromRaw(999999999999999)), "99999999999.9999");
}

// A negative number in a statement must not read as a second operator: "qtestoque-" + "-5"
// would be "qtestoque--5", an addition.
TEST(NumberText, SqlNumberBracketsNegativeNumbers) {
  struct Case {
    std::string text;
    const char* sql;
  };
  const Case cases[] = {
      {SqlNumber(35.0L), "35"},
      {SqlNumber(-1000.0L), "(-1000)"},
      {SqlNumber(-0.00000015L), "(-1.5E-7)"},
      {SqlNumber(-1.0L / 0.0L), "(-INF)"},
      {SqlNumber(Fixed4::FromRaw(-102)), "(-0.0102)"},
      {SqlNumber(Fixed4::FromRaw(0)), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.sql);
}

}  // namespace
}  // namespace tolvanor::orders
