/*
 * Tests the value-to-text conversions used on the wire: Base64, JSON escaping, charset narrowing,
 * and float, integer, boolean, date and bookmark text. Writers are checked for exact output. The
 * float, integer and date readers throw ConversionError on bad text, while the Base64 and bookmark
 * readers never fail and instead zero or drop what they cannot read.
 */
#include "wire/value_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
  struct Case { std::string_view bytes, text; };
  for (const auto& c : {Case{"", ""}, Case{"abc", "YWJj"}, Case{"\xC3\xA9", "w6k="}, Case{"a", "YQ=="},
                        Case{"ab", "YWI="}, Case{std::string_view("\0\xFF\xFE", 3), "AP/+"}}) {
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
  }
  std::string big(1000, 'x');
  std::string text = EncodeBase64(big);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Every three input bytes become four characters, so 1000 bytes make 334 groups, the last one
  // padded, which gives 1336 characters.
  EXPECT_EQ(text.size(), 1336u);
  EXPECT_EQ(DecodeBase64(text), big);
}

TEST(Base64, ReaderIsLenientAndNeverFails) {
  struct Case { std::string_view text; std::string_view bytes; };
  for (const auto& c : {
           Case{"YWJjZA", "abc"},      // cut to a multiple of four: "ZA" is dropped
           Case{"YWJ", ""},            // shorter than one group
           Case{"YW==", "a"},          // "==" drops two bytes of the last group
           Case{"YWI=", "ab"},         // "=" drops one
           Case{"YW\nj", "a\x60\x23"},  // a line break is zero bits, not skipped
           Case{"!!!!", std::string_view("\0\0\0", 3)},       // outside the alphabet: zero bits
           Case{"YQ==YWJj", std::string_view("a\0\0abc", 6)},  // "=" inside counts as zero bits
       }) {
    EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(EncodeStrings("abc"), "YWJj");
  EXPECT_EQ(EncodeStrings("é"), "w6k=");
  EXPECT_EQ(EncodeStrings(""), "");
  EXPECT_EQ(DecodeStrings("w6k="), "é");
}

TEST(JsonEscape, EightCharactersInOrderNothingElse) {
  EXPECT_EQ(StringToJsonString("a/b"), "a\\/b");
  EXPECT_EQ(StringToJsonString("a\tb"), "a\\tb");
  // Each of the eight characters, backslash, quote, slash, backspace, tab, newline, form feed and
  // carriage return, gets its two-character short form.
  EXPECT_EQ(StringToJsonString("\\\"/\b\t\n\f\r"), "\\\\\\\"\\/\\b\\t\\n\\f\\r");
  // A backslash the escaper wrote is never escaped again; other controls and UTF-8 pass.
  EXPECT_EQ(StringToJsonString("\\n"), "\\\\n");
  EXPECT_EQ(StringToJsonString(std::string("\x01\x1Fé", 4)), std::string("\x01\x1Fé", 4));
}

TEST(Charset, AsciiAndAnsiLoseNonAscii) {
  EXPECT_EQ(ToCharset("aé€b", TEncodeSelect::esUtf8), "aé€b");
  // Each non-ASCII character becomes a single "?" whatever its byte length, so the two-byte é and
  // the three-byte € each give one.
  EXPECT_EQ(ToCharset("aé€b", TEncodeSelect::esASCII), "a??b");
  EXPECT_EQ(ToCharset("aé\xF0\x9F\x98\x80", TEncodeSelect::esANSI), "a??");
  EXPECT_EQ(ToCharset("\xC3", TEncodeSelect::esANSI), "?");  // truncated sequence
}

TEST(Floats, GeneralFormatFifteenDigits) {
  struct Case { double value; std::string_view text; };
  // Fifteen significant digits hide the binary error, so 0.1 + 0.2 prints as 0.3; 1e15 and
  // 0.000001 switch to exponent form with an upper-case E and no plus sign, while 123456789012345
  // and 0.00001 stay plain.
  for (const auto& c : {Case{1.5, "1.5"}, Case{-0.25, "-0.25"}, Case{0, "0"}, Case{100, "100"},
                        Case{0.1 + 0.2, "0.3"}, Case{1.0 / 3, "0.333333333333333"},
                        Case{123456789012345, "123456789012345"}, Case{1e15, "1E15"},
                        Case{1.5e-10, "1.5E-10"}, Case{0.00001, "0.00001"}, Case{0.000001, "1E-6"},
                        Case{-2.5e20, "-2.5E20"}, Case{99999.99, "99999.99"}}) {
    EXPECT_EQ(FloatToText(c.value), c.text) << c.text;
  }
}

TEST(Floats, WireFormAndBack) {
  // Dataware and undefined modes write the decimal point as D; pure JSON keeps the point, or uses
  // the separator given as the third argument.
  EXPECT_EQ(BuildStringFloat("1.5", TJsonMode::jmDataware), "1D5");
  EXPECT_EQ(BuildStringFloat("1.5", TJsonMode::jmUndefined), "1D5");
  EXPECT_EQ(BuildStringFloat("1.5", TJsonMode::jmPureJSON), "1.5");
  EXPECT_EQ(BuildStringFloat("1.5", TJsonMode::jmPureJSON, "."), "1.5");
  EXPECT_EQ(BuildStringFloat("1.5", TJsonMode::jmPureJSON, ","), "1,5");
  EXPECT_EQ(BuildFloatString("1D5"), "1.5");
  // TextToFloat rejects the D form, so wire text must go through BuildFloatString first.
  EXPECT_DOUBLE_EQ(TextToFloat(BuildFloatString("1D5")), 1.5);
  EXPECT_DOUBLE_EQ(TextToFloat(" -2.5E-3 "), -0.0025);
  EXPECT_DOUBLE_EQ(TextToFloat("+7"), 7);
  for (std::string_view bad : {"", "x", "1,5", "1D5", "nan", "inf", "0x10", "1e", "-", "."}) {
    EXPECT_THROW(TextToFloat(bad), ConversionError) << bad;
  }
  // RoundCurrency keeps four decimal places.
  EXPECT_DOUBLE_EQ(RoundCurrency(1.23456), 1.2346);
  EXPECT_DOUBLE_EQ(RoundCurrency(-1.23454), -1.2345);
  EXPECT_DOUBLE_EQ(RoundCurrency(0.5 / 2048), 0.0002);  // 2.44140625 ten-thousandths
}

TEST(Integers, DecimalTextOrConversionError) {
  EXPECT_EQ(TextToInteger("12", false), 12);
  EXPECT_EQ(TextToInteger(" -7 ", false), -7);
  // The second argument allows 64-bit values; without it, 5000000000 is beyond the 32-bit range
  // and is a conversion error.
  EXPECT_EQ(TextToInteger("5000000000", true), 5000000000);
  EXPECT_THROW(TextToInteger("5000000000", false), ConversionError);
  for (std::string_view bad : {"", "x", "1.5", "12a", "-", "+"}) {
    EXPECT_THROW(TextToInteger(bad, true), ConversionError) << bad;
  }
  try {
    TextToInteger("x", false);
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
}

TEST(Booleans, TextsBothWays) {
  EXPECT_EQ(BooleanToString(true), "true");
  EXPECT_EQ(GetStringFromBoolean(false), "false");
  // The readers differ: StringToBoolean trims and ignores case but rejects "1",
  // GetBooleanFromString ignores case but not spaces, and ReadBooleanText accepts "1" but not a
  // leading space.
  EXPECT_TRUE(StringToBoolean(" TRUE "));
  EXPECT_FALSE(StringToBoolean("1"));
  EXPECT_TRUE(GetBooleanFromString("True"));
  EXPECT_FALSE(GetBooleanFromString(" true"));
  for (std::string_view t : {"1", "TRUE", "True", "true"}) EXPECT_TRUE(ReadBooleanText(t)) << t;
  for (std::string_view t : {"yes", "0", "", " true"}) EXPECT_FALSE(ReadBooleanText(t)) << t;
}

TEST(Dates, SecondsSince1899HalvesToEven) {
  // Zero is 1899-12-30 at midnight, so 36526 days times 86400 seconds gives 3155846400.
  EXPECT_EQ(DateTimeToUnix(36526.0), 3155846400);  // 2000-01-01 00:00
  EXPECT_EQ(DateTimeToUnix(0), 0);
  EXPECT_EQ(DateTimeToUnix(0.5 / 86400), 0);        // half a second: to even
  EXPECT_EQ(DateTimeToUnix(1.5 / 86400), 2);
  EXPECT_EQ(DateTimeToUnix(-1.5 / 86400), -2);
  EXPECT_DOUBLE_EQ(UnixToDateTime(3155846400), 36526.0);
  EXPECT_DOUBLE_EQ(UnixToDateTime(43200), 0.5);
  EXPECT_EQ(DateTimeToText(36526.75), "2000-01-01 18:00:00");
  // A negative value counts whole days back, but its fraction counts forward as the time of day,
  // so -1.25 is the 29th at 06:00.
  EXPECT_EQ(DateTimeToText(-1.25), "1899-12-29 06:00:00");
  EXPECT_DOUBLE_EQ(TextToDateTime("2000-01-01 18:00:00"), 36526.75);
  EXPECT_DOUBLE_EQ(TextToDateTime("01/01/2000 06:00"), 36526.25);
  EXPECT_DOUBLE_EQ(TextToDateTime("36526.5"), 36526.5);
  for (std::string_view bad : {"2000-13-01", "31/02/2000", "2000-01-01 25:00", "soon", "2000-01-01x"}) {
    EXPECT_THROW(TextToDateTime(bad), ConversionError) << bad;
  }
}

TEST(Bookmarks, UpperHexAndBack) {
  EXPECT_EQ(BookmarkToHex(std::string_view("\x00\xAB\x7f", 3)), "00AB7F");
  EXPECT_EQ(HexToBookmark("00ab7F"), std::string_view("\x00\xAB\x7f", 3));
  EXPECT_EQ(HexToBookmark("  "), "");
  // Reading stops at the first pair that is not hex, so the 42 after zz is dropped.
  EXPECT_EQ(HexToBookmark("41zz42"), "A");
}

}  // namespace
}  // namespace tolvanor::wire
