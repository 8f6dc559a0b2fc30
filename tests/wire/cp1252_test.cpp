#include "wire/cp1252.h"

#include <gtest/gtest.h>

namespace tolvanor::wire {
namespace {

TEST(Cp1252, MapsLatin1AndTheHighTable) {
  struct Case { std::string_view utf8, bytes; };
  for (const auto& c : {Case{"abc", "abc"}, Case{"é", "\xE9"}, Case{"ç ã ÿ", "\xE7 \xE3 \xFF"},
                        Case{"€", "\x80"}, Case{"Ÿ", "\x9F"}, Case{"“x”", "\x93x\x94"},
                        Case{"—™", "\x97\x99"}, Case{"\xC2\x81", "\x81"}}) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.bytes) << c.utf8;
    EXPECT_EQ(Cp1252ToUtf8(c.bytes), c.utf8) << c.utf8;
  }
}

TEST(Cp1252, ReplacesWhatTheCodePageLacks) {
  EXPECT_EQ(Utf8ToCp1252("a\xE2\x82\xAC\xF0\x9F\x98\x80z"), "a\x80?z");  // € kept, emoji lost
  EXPECT_EQ(Utf8ToCp1252("abcdefghi\xC3\xA9jklmnopqrstu\xFFvwxyz0123456789"), "abcdefghi\xE9jklmnopqrstu?vwxyz0123456789");
  EXPECT_EQ(Utf8ToCp1252("ā"), "?");
  EXPECT_EQ(Utf8ToCp1252("\xC3"), "?");            // truncated
  EXPECT_EQ(Utf8ToCp1252("\xC0\xAF"), "??");       // overlong form
  EXPECT_EQ(Utf8ToCp1252("\xED\xA0\x80"), "???");  // surrogate
  EXPECT_EQ(Utf8ToCp1252("\xC2\x80"), "?");        // C1 control 0x80 is not in the code page
}

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

}  // namespace
}  // namespace tolvanor::wire
