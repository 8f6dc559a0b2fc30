#include "wire/strict_escape.h"

#include <string>

#include <gtest/gtest.h>

namespace tolvanor::wire {
namespace {

struct EscapeCase {
  std::string in;
  std::string out;
};

TEST(StrictJsonEscape, WritesExactlyTheDeviceForm) {
  const EscapeCase cases[] = {
      {"", ""},
      {"ANA Maria 42", "ANA Maria 42"},
      {"!$'()*-._@", "!$'()*-._@"},
      {"a,b", "a\\u002Cb"},
      {"x/y", "x/y"},
      // "<" is punctuation like any other; the slash after it is escaped as well.
      {"</", "\\u003C\\/"},
      {"</a/</", "\\u003C\\/a/\\u003C\\/"},
      {"< /", "\\u003C /"},
      {"\"q\" \\", "\\\"q\\\" \\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0\x01\x1F\x7F", 4), "\\u0000\\u0001\\u001F\\u007F"},
      {"{}[]:;#%&+=?^`|~<>", "\\u007B\\u007D\\u005B\\u005D\\u003A\\u003B\\u0023\\u0025\\u0026"
                             "\\u002B\\u003D\\u003F\\u005E\\u0060\\u007C\\u007E\\u003C\\u003E"},
      {"\xC3\xA9", "\\u00E9"},                         // é, two bytes
      {"S\xC3\xA3o Jos\xC3\xA9", "S\\u00E3o Jos\\u00E9"},
      {"\xE2\x82\xAC", "\\u20AC"},                     // €, three bytes
      {"\xEF\xBF\xBF", "\\uFFFF"},
      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},          // U+1F600, a surrogate pair
      {"\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},          // U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(StrictJsonEscape(c.in), c.out) << c.in;
}

TEST(StrictJsonEscape, InvalidUtf8BecomesReplacementCharacters) {
  const EscapeCase cases[] = {
      {"a\xC3", "a\\uFFFD"},                  // cut after the lead byte
      {"\xE2\x82", "\\uFFFD"},                // cut inside a 3-byte character: one subpart
      {"\xE2\x82z", "\\uFFFDz"},
      {"\x80\xBF", "\\uFFFD\\uFFFD"},         // stray continuation bytes
      {"\xC0\xAF", "\\uFFFD\\uFFFD"},         // overlong "/"
      {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},  // above U+10FFFF
      {"\xFF<\xC3\xA9/", "\\uFFFD\\u003C\\u00E9/"},
  };
  for (const auto& c : cases) EXPECT_EQ(StrictJsonEscape(c.in), c.out) << c.out;
}

TEST(StrictJsonEscape, AppendsToWhatIsThere) {
  std::string out = "[\"";
  AppendStrictJsonEscape(out, "a,b");
  EXPECT_EQ(out, "[\"a\\u002Cb");
}

}  // namespace
}  // namespace tolvanor::wire
