// The value codecs of the streams: BCD, 80-bit extended, dates, UTF-16 and Windows-1252.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "codec/firedac_datetime.h"
#include "codec/firedac_number.h"
#include "codec/firedac_text.h"
#include "wire/cp1252.h"

namespace tolvanor::codec::fds {
namespace {

// The leading byte of each encoding is not passed to DecodeBcd. "-0.000" encodes exactly like "0",
// so a zero keeps neither its sign nor its places.
TEST(Bcd, EncodesTheDescribedExamplesInShortestForm) {
  const std::pair<const char*, std::string> cases[] = {
      {"123.45", std::string("\x05\x05\x02\x12\x34\x50", 6)},
      {"-0.05", std::string("\x03\x02\x82\x05", 4)},
      {"1000", std::string("\x04\x04\x00\x10\x00", 5)},
      {"0", std::string("\x03\x01\x00\x00", 4)},
      {"-0.000", std::string("\x03\x01\x00\x00", 4)},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EncodeBcd(*ParseDecimal(text)), bytes);
    EXPECT_EQ(ToText(DecodeBcd(bytes.substr(1))), ToText(*ParseDecimal(text)));
  }
}

TEST(Bcd, DecodesEveryValidFormOfOneNumber) {
  // Zero with precision 8 and 2 places, a trailing zero digit, leading zeros.
  EXPECT_EQ(ToText(DecodeBcd(std::string("\x08\x02\x00\x00\x00\x00", 6))), "0");
  EXPECT_EQ(ToText(DecodeBcd(std::string("\x06\x03\x12\x34\x50", 5))), "123.45");
  // The sign shares the places byte: 0x81 is negative with one place, and the leading zeros of the
  // digits 000125 are dropped.
  EXPECT_EQ(ToText(DecodeBcd(std::string("\x06\x81\x00\x01\x25", 5))), "-12.5");
  EXPECT_EQ(ToText(DecodeBcd(std::string("\x03\x82\x00\x50", 4))), "-0.05");
  EXPECT_EQ(ToText(DecodeBcd(std::string("\x01\x00\x73", 3))), "7");  // the unused low nibble is ignored
  // Precision 64 with 63 places gives 64 nines: one digit, the point and 63 digits make 65
  // characters.
  EXPECT_EQ(ToText(DecodeBcd(std::string("\x40\x3F", 2) + std::string(32, '\x99'))).size(), 65u);
}

TEST(Extended, ConvertsTheX87Format) {
  // The negated smallest subnormal and the largest double must both come back unchanged from the
  // wider format.
  const double values[] = {1.0, -2.5, 0.1, 1e300, -5e-324, std::numeric_limits<double>::max(), 0.0};
  for (double v : values) {
    unsigned char bytes[10];
    DoubleToExt80(v, bytes);
    EXPECT_EQ(Ext80ToDouble(bytes), v);
  }
  unsigned char one[10];
  DoubleToExt80(1.0, one);
  // 1.0 is stored little-endian, with the explicit integer bit (0x80 in the top mantissa byte) and
  // the biased exponent 0x3FFF.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(one), 10), std::string("\0\0\0\0\0\0\0\x80\xFF\x3F", 10));
  DoubleToExt80(-std::numeric_limits<double>::infinity(), one);
  EXPECT_EQ(Ext80ToDouble(one), -std::numeric_limits<double>::infinity());
  // Beyond the double range (exponent 0x7FFE) reads as infinity; NaN stays NaN.
  const unsigned char huge[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F};
  EXPECT_TRUE(std::isinf(Ext80ToDouble(huge)));
  // 0xC0 sets the integer bit and the top fraction bit under the all-ones exponent, which is a
  // quiet NaN.
  const unsigned char nan[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F};
  EXPECT_TRUE(std::isnan(Ext80ToDouble(nan)));
}

TEST(DayNumbers, MatchTheProlepticCalendar) {
  EXPECT_EQ(DayNumber(1, 1, 1), 1);
  EXPECT_EQ(DayNumber(1899, 12, 30), kDateDelta);
  EXPECT_EQ(DayNumber(2024, 2, 29) - kDateDelta, 45351);
  EXPECT_EQ(DayNumber(9999, 12, 31), kMaxDayNumber);
  // Steps of 997 days sample a few thousand dates; each must be a valid date that maps back to the
  // same number.
  for (std::int64_t day = 1; day <= kMaxDayNumber; day += 997) {
    int y = 0, m = 0, d = 0;
    CivilDate(day, y, m, d);
    ASSERT_TRUE(IsValidDate(y, m, d)) << day;
    ASSERT_EQ(DayNumber(y, m, d), day);
  }
  // 2100 is divisible by 100 but not by 400, so it has no February 29; 2000 does.
  EXPECT_FALSE(IsValidDate(2100, 2, 29));
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
}

TEST(Text, ConvertsUtf16AndWindows1252) {
  const std::string utf8 = "A\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x9A\x80";  // "Ação € 🚀"
  const std::string utf16 = Utf8ToUtf16Le(utf8);
  // A, ç, ã, o, two spaces, € and the rocket's two surrogates make nine code units.
  EXPECT_EQ(utf16.size(), 2u * 9);  // the rocket takes a surrogate pair
  EXPECT_EQ(Utf16LeToUtf8(utf16), utf8);
  EXPECT_EQ(Utf16LeToUtf8(std::string("\x3D\xD8\x41\x00", 4)), "\xEF\xBF\xBD" "A");  // lone high surrogate
  EXPECT_EQ(Utf8ToUtf16Le("\xFF"), std::string("\xFD\xFF", 2));                       // invalid UTF-8

  // 8-bit stream texts go through the wire library's code page conversion.
  EXPECT_EQ(wire::Utf8ToCp1252(utf8), "A\xE7\xE3o \x80 ?");
  // 0x81 is unassigned in Windows-1252 but still maps to U+0081, so no byte is lost.
  EXPECT_EQ(wire::Cp1252ToUtf8("A\xE7\xE3o \x80\x81"), "A\xC3\xA7\xC3\xA3o \xE2\x82\xAC\xC2\x81");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(wire::Utf8ToCp1252(wire::Cp1252ToUtf8(all)), all);
}

TEST(Numbers, ParseAndRoundAsDescribed) {
  EXPECT_EQ(ToText(*ParseDecimal(" -0012.3400 ")), "-12.34");
  EXPECT_EQ(ToText(*ParseDecimal("1.5e3")), "1500");
  EXPECT_EQ(ToText(*ParseDecimal(".5")), "0.5");
  EXPECT_FALSE(ParseDecimal("1.2.3"));
  EXPECT_FALSE(ParseDecimal("1e99999999"));
  EXPECT_FALSE(ParseDecimal(""));
  EXPECT_EQ(ToText(*FromDouble(0.1)), "0.1");
  // A tie at 2.5 gives 2, not 3, while -2.51 rounds to -3.
  EXPECT_EQ(*ToScaled(*ParseDecimal("2.5"), 0), 2);
  EXPECT_EQ(*ToScaled(*ParseDecimal("-2.51"), 0), -3);
  // 2^63 is one past the largest int64 and is refused; -2^63 fits exactly.
  EXPECT_FALSE(ToScaled(*ParseDecimal("9223372036854775808"), 0));
  EXPECT_EQ(*ToScaled(*ParseDecimal("-9223372036854775808"), 0), std::numeric_limits<std::int64_t>::min());
  // Underflow gives zero, but overflow is refused.
  EXPECT_EQ(*ParseFloat("1e-400"), 0.0);
  EXPECT_FALSE(ParseFloat("1e400"));
  EXPECT_EQ(*ParseInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(ParseInteger("9223372036854775808"));
  EXPECT_EQ(FloatToText(std::nan("")), "NAN");
  EXPECT_EQ(FloatToText(-std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(FloatToText(9.999999999999999e-6), "0.00001");  // rounds to 15 digits first
}

}  // namespace
}  // namespace tolvanor::codec::fds
