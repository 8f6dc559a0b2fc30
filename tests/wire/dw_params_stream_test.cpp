/*
 * Checks the binary form of a parameter list, written by SaveToStream and read by LoadFromStream:
 * a 20-byte header followed by one record per parameter. The tests fix the byte layout and the
 * round trip of each value kind through the typed setters. They also cover the reuse of same-named
 * parameters on reading, direction filters applied on either side, and the errors for streams that
 * are short, long or hold an impossible field.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "wire/dw_params.h"
#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

using enum TObjectValue;
using enum TObjectDirection;
using enum TDWParamExpType;

// Reads a T from the raw bytes at the offset; memcpy avoids a misaligned read, and the bytes are
// taken in host order.
template <typename T>
T At(const std::string& s, std::size_t offset) {
  T v;
  std::memcpy(&v, s.data() + offset, sizeof v);
  return v;
}

// The list creates and owns the parameter, upper-casing its name; only the direction is set here,
// and the reference points into the list.
TJSONParam& AddParam(TDWParams& list, std::string_view name, TObjectDirection dir) {
  TJSONParam& p = list.CreateParam(name);
  p.SetObjectDirection(dir);
  return p;
}

TEST(ParamStream, EmptyListIsTheHeaderAlone) {
  TDWParams list;
  std::string s = list.SaveToStream();
  // Header words: the test expects 6 at offset 0, zero at 4, the record count at 8 and, at 12, the
  // byte size of all records as a 64-bit value.
  ASSERT_EQ(s.size(), 20u);
  EXPECT_EQ(At<std::uint32_t>(s, 0), 6u);
  EXPECT_EQ(At<std::uint32_t>(s, 4), 0u);
  EXPECT_EQ(At<std::uint32_t>(s, 8), 0u);
  EXPECT_EQ(At<std::int64_t>(s, 12), 0);
  TDWParams back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.Count(), 0);
}

TEST(ParamStream, RecordLayoutOfAString) {
  TDWParams list;
  AddParam(list, "nome", odIN).SetAsString("é");
  std::string s = list.SaveToStream();
  // Record fields in order: 8-byte name length and upper-cased name, 4-byte direction, 2-byte
  // encoded flag, 4-byte JSON mode, 4-byte object type, 4-byte value type, then an 8-byte text
  // length and the text, here one byte for é.
  const std::string expected = std::string("\x04\0\0\0\0\0\0\0NOME", 12) +  // name length, name
                               std::string("\0\0\0\0", 4) +                // odIN
                               std::string("\x01\0", 2) +                  // encoded
                               std::string("\0\0\0\0", 4) +                // jmDataware
                               std::string("\x01\0\0\0", 4) +              // toParam
                               std::string("\x01\0\0\0", 4) +              // ovString
                               std::string("\x01\0\0\0\0\0\0\0\xE9", 9);   // Windows-1252 text
  EXPECT_EQ(s.substr(20), expected);
  EXPECT_EQ(At<std::uint32_t>(s, 8), 1u);
  // The size field counts only the record bytes, not the 20 header bytes.
  EXPECT_EQ(At<std::int64_t>(s, 12), static_cast<std::int64_t>(expected.size()));
}

TEST(ParamStream, EveryValueKindRoundTrips) {
  TDWParams list;
  AddParam(list, "s", odIN).SetAsString("preço");
  AddParam(list, "empty", odIN).SetAsString("x");
  // Clearing a set text leaves an empty string rather than null, yet the reader rebuilds it as
  // null, as an empty string set on a fresh parameter would be.
  list.Param("empty").SetAsString("");
  AddParam(list, "i", odOUT).SetAsInteger(-123456);
  AddParam(list, "w", odIN).SetAsWord(65535);
  AddParam(list, "l", odIN).SetAsLargeInt(-5000000000);
  AddParam(list, "b", odIN).SetAsBoolean(true);
  TJSONParam& byte = AddParam(list, "y", odIN);
  byte.SetAsBoolean(true);
  byte.SetObjectValue(ovByte);
  AddParam(list, "f", odIN).SetAsFloat(1.23456);
  AddParam(list, "fnull", odIN).SetObjectValue(ovCurrency);
  TJSONParam& single = AddParam(list, "single", odIN);
  single.SetAsSingle(1.1f);  // the setter makes an ovFloat of it; the stream needs ovSingle
  single.SetObjectValue(ovSingle);
  AddParam(list, "d", odIN).SetAsDateTime(36526.25);
  AddParam(list, "blob", odIN).LoadFromStream(std::string("\0\xFF", 2));
  AddParam(list, "guid", odIN).SetObjectValue(ovGuid);  // a type without a value in the stream
  std::string s = list.SaveToStream();

  TDWParams back;
  back.LoadFromStream(s);
  ASSERT_EQ(back.Count(), list.Count());
  EXPECT_EQ(back.Param("s").AsString(), "preço");
  EXPECT_TRUE(back.Param("empty").IsNull());
  EXPECT_EQ(back.Param("i").AsInteger(), -123456);
  EXPECT_EQ(back.Param("i").ObjectDirection(), odOUT);
  EXPECT_EQ(back.Param("w").AsWord(), 65535);
  EXPECT_EQ(back.Param("l").AsLargeInt(), -5000000000);
  EXPECT_TRUE(back.Param("b").AsBoolean());
  EXPECT_TRUE(back.Param("y").AsBoolean());
  EXPECT_DOUBLE_EQ(back.Param("f").AsFloat(), 1.2346);  // stored with AsCurrency
  EXPECT_TRUE(back.Param("fnull").IsNull());
  EXPECT_FLOAT_EQ(back.Param("single").AsSingle(), 1.1f);
  EXPECT_DOUBLE_EQ(back.Param("d").AsDateTime(), 36526.25);
  EXPECT_EQ(back.Param("blob").SaveToStream(), std::string("\0\xFF", 2));
  EXPECT_EQ(back.Param("guid").ObjectValue(), ovGuid);
  EXPECT_TRUE(back.Param("guid").IsNull());
  // Values come back through the typed setters, which choose the types.
  EXPECT_EQ(back.Param("y").ObjectValue(), ovBoolean);
  EXPECT_EQ(back.Param("single").ObjectValue(), ovFloat);
}

TEST(ParamStream, ReadingReusesParametersByName) {
  TDWParams src;
  AddParam(src, "qtd", odIN).SetAsInteger(3);
  TDWParams dst;
  TJSONParam& existing = dst.CreateParam("QTD");
  existing.Alias = "quantidade";
  dst.LoadFromStream(src.SaveToStream());
  ASSERT_EQ(dst.Count(), 1);
  // The stored QTD is found by name despite its alias and filled in place, so no second parameter
  // appears and the earlier reference stays valid.
  EXPECT_EQ(existing.AsInteger(), 3);
}

TEST(ParamStream, DirectionFilters) {
  TDWParams list;
  AddParam(list, "a", odIN).SetAsString("1");
  AddParam(list, "b", odOUT).SetAsString("2");
  AddParam(list, "c", odINOUT).SetAsString("3");
  struct Case { TDWParamExpType filter; std::vector<std::string> names; };
  // IN keeps odIN and odINOUT, OUT keeps odOUT and odINOUT, and the INOUT filter keeps all three
  // directions.
  for (const auto& c : {Case{tdwpxt_All, {"A", "B", "C"}}, Case{tdwpxt_IN, {"A", "C"}},
                        Case{tdwpxt_OUT, {"B", "C"}}, Case{tdwpxt_INOUT, {"A", "B", "C"}}}) {
    std::string s = list.SaveToStream(c.filter);
    // The count at offset 8 covers only the parameters the filter kept.
    EXPECT_EQ(At<std::uint32_t>(s, 8), c.names.size());
    // Reading with the same filter from an unfiltered stream drops the same parameters.
    for (const std::string& stream : {s, list.SaveToStream()}) {
      TDWParams back;
      back.LoadFromStream(stream, c.filter);
      std::vector<std::string> names;
      for (int i = 0; i < back.Count(); ++i) names.push_back(back.Items(i)->ParamName());
      EXPECT_EQ(names, c.names) << static_cast<int>(c.filter);
    }
  }
}

TEST(ParamStream, BadStreamsFailClearly) {
  TDWParams list;
  AddParam(list, "a", odIN).SetAsString("first");
  AddParam(list, "b", odIN).SetAsString("second");
  const std::string good = list.SaveToStream();

  TDWParams back;
  try {
    // With one byte missing the sizes disagree, giving InvalidStream, and no record is left in the
    // list.
    back.LoadFromStream(good.substr(0, good.size() - 1));
    FAIL() << "accepted a stream one byte short";
  } catch (const InvalidStream& e) {
    EXPECT_STREQ(e.what(), "Invalid Stream...");
  }
  EXPECT_EQ(back.Count(), 0);
  EXPECT_THROW(back.LoadFromStream(good + "x"), InvalidStream);
  // Nineteen bytes cannot hold the 20-byte header, which is a read error rather than a size
  // mismatch.
  EXPECT_THROW(back.LoadFromStream(good.substr(0, 19)), StreamReadError);

  // A header that matches its size but claims a third record: the stream ends inside it and
  // the records read before stay.
  std::string more = good;
  more[8] = 3;
  EXPECT_THROW(back.LoadFromStream(more), StreamReadError);
  EXPECT_EQ(back.Count(), 2);

  // A text length that runs past the end, and a value type that does not exist.
  std::string longText = good;
  // 20 skips the header and 8 + 1 the name length and one-letter name; 4 + 2 + 4 + 4 = 14 reaches
  // the value type and 14 + 4 = 18 the 8-byte text length, whose low byte becomes 127, far beyond
  // the five text bytes.
  longText[20 + 8 + 1 + 18] = 0x7F;  // the first record's text length
  TDWParams other;
  EXPECT_THROW(other.LoadFromStream(longText), StreamReadError);
  std::string badType = good;
  // Offset 14 within the first record is its value-type field.
  badType[20 + 8 + 1 + 14] = 52;
  EXPECT_THROW(other.LoadFromStream(badType), StreamReadError);
}

}  // namespace
}  // namespace tolvanor::wire
