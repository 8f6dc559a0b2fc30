/*
 * Checks the JSON reader. ReadRootMembers returns a root object's members in document order, with
 * each value given as text. ReadFirstArray returns the elements of the first array member; object
 * elements become member lists and any other element is empty.
 */
#include "wire/json_reader.h"

#include <gtest/gtest.h>

#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

TEST(JsonReader, DocumentOrderAndRepeatedKeys) {
  // Small objects and large ones (searched through an index) follow the same rule.
  for (int count : {5, 40}) {
    std::string json = "{";
    for (int i = 0; i < count; ++i) json += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ", ";
    // With count 5 the keys are k0..k4 plus a repeated k3 and k4. The size stays 5, so a repeated
    // key overwrites the value at its first position instead of appending.
    json += "\"k3\":\"again\", \"k" + std::to_string(count - 1) + "\":null}";
    JsonMembers m = ReadRootMembers(json);
    ASSERT_EQ(m.size(), static_cast<std::size_t>(count)) << count;
    EXPECT_EQ(m[0].key, "k0");
    EXPECT_EQ(m[3].key, "k3");
    EXPECT_EQ(m[3].text, "again");
    EXPECT_TRUE(m[static_cast<std::size_t>(count - 1)].isNull);
    EXPECT_EQ(m[1].text, "1");
  }
}

TEST(JsonReader, ValueTexts) {
  JsonMembers m = ReadRootMembers("{ \"s\" : \"a\\/b\\u00e9\" , \"n\":-1.5e3, \"t\":true, \"o\":{ \"x\" : [1, 2] }, \"z\":null}");
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].text, "a/bé");
  EXPECT_DOUBLE_EQ(std::stod(m[1].text), -1500);
  EXPECT_EQ(m[2].text, "true");
  // Nested objects and arrays come back as compact JSON text with the whitespace dropped.
  EXPECT_EQ(m[3].text, "{\"x\":[1,2]}");
  EXPECT_TRUE(m[4].isNull);
  EXPECT_EQ(m[4].text, "");
  EXPECT_TRUE(ReadRootMembers("[1]").empty());
  EXPECT_THROW(ReadRootMembers("{\"a\":1"), JsonSyntaxError);
  EXPECT_THROW(ReadRootMembers("{\"a\":\"\xFF\"}"), JsonSyntaxError);  // not UTF-8
}

TEST(JsonReader, FirstArray) {
  auto elements = ReadFirstArray("{\"P\":[{\"a\":1}, 2, null], \"Q\":[]}");
  ASSERT_EQ(elements.size(), 3u);
  ASSERT_TRUE(elements[0].has_value());
  EXPECT_EQ((*elements[0])[0].key, "a");
  EXPECT_FALSE(elements[1].has_value());
  EXPECT_FALSE(elements[2].has_value());
  EXPECT_TRUE(ReadFirstArray("{\"P\":1}").empty());
  EXPECT_TRUE(ReadFirstArray("{}").empty());
}

}  // namespace
}  // namespace tolvanor::wire
