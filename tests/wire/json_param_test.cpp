/*
 * Tests one parameter and its value holder: how each setter stores a value kind and how it renders
 * in Dataware or pure JSON form. Values come back through the As readers and Value, with
 * conversion and the parameter's cipher. FromJSON reads a record by member position, with large
 * Base64 values kept out of the JSON parse, and CutValue extracts the value slot alone. Parameters
 * also copy from one another and from a database parameter; Holder shows stored bytes where
 * rendering would not.
 */
#include "wire/json_param.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

using enum TObjectValue;

// Builds the Dataware text ToJSON writes: the four header members in fixed order, each followed by
// a comma and blank, then the tail holding tag and value.
std::string Record(std::string_view dir, std::string_view enc, std::string_view type, std::string_view tail,
                   std::string_view objectType = "toParam") {
  return "{\"ObjectType\":\"" + std::string(objectType) + "\", \"Direction\":\"" + std::string(dir) +
         "\", \"Encoded\":\"" + std::string(enc) + "\", \"ValueType\":\"" + std::string(type) + "\", " +
         std::string(tail) + "}";
}

// A fresh parameter with a name and direction; its rendered tag is the name in capitals.
TJSONParam Named(std::string_view name, TObjectDirection dir = TObjectDirection::odINOUT) {
  TJSONParam p;
  p.SetParamName(name);
  p.SetObjectDirection(dir);
  return p;
}

// One parameter per value-type group, set through its typed setter, rendered in both modes.
TEST(TJSONParamRender, EachGroupInBothModes) {
  struct Case {
    const char* name;
    std::function<void(TJSONParam&)> set;
    std::string dataware;
    std::string pure;
  };
  // Dataware form writes integers, booleans and nulls bare and floats with D as the decimal mark;
  // pure form quotes every value and renders an object without its tag. A date of 36526 days
  // becomes 36526 × 86400 = 3155846400 seconds in both.
  const std::vector<Case> cases = {
      {"email", [](TJSONParam& p) { p.SetAsString("abc"); },
       Record("odINOUT", "true", "ovString", "\"EMAIL\":\"YWJj\""), "{\"EMAIL\" : \"YWJj\"}"},
      {"s", [](TJSONParam& p) { p.SetEncoded(false); p.SetAsString("a/b\tc\"d"); },
       Record("odINOUT", "false", "ovString", "\"S\":\"a\\/b\\tc\\\"d\""), "{\"S\" : \"a\\/b\\tc\\\"d\"}"},
      {"n", [](TJSONParam& p) { p.SetAsInteger(5); },
       Record("odINOUT", "false", "ovInteger", "\"N\":5"), "{\"N\" : \"5\"}"},
      {"big", [](TJSONParam& p) { p.SetAsLargeInt(-5000000000); },
       Record("odINOUT", "false", "ovLargeint", "\"BIG\":-5000000000"), "{\"BIG\" : \"-5000000000\"}"},
      {"b", [](TJSONParam& p) { p.SetAsBoolean(true); },
       Record("odINOUT", "false", "ovBoolean", "\"B\":true"), "{\"B\" : \"true\"}"},
      {"f", [](TJSONParam& p) { p.SetAsFloat(1.5); },
       Record("odINOUT", "false", "ovFloat", "\"F\":\"1D5\""), "{\"F\" : \"1.5\"}"},
      {"c", [](TJSONParam& p) { p.SetAsCurrency(-0.12345); },
       Record("odINOUT", "false", "ovFloat", "\"C\":\"-0D1234\""), "{\"C\" : \"-0.1234\"}"},
      {"d", [](TJSONParam& p) { p.SetAsDateTime(36526.0); },
       Record("odINOUT", "false", "ovDateTime", "\"D\":\"3155846400\""), "{\"D\" : \"3155846400\"}"},
      {"blob", [](TJSONParam& p) { p.LoadFromStream("abc"); },
       Record("odINOUT", "true", "ovBlob", "\"BLOB\":\"YWJj\""), "{\"BLOB\" : \"YWJj\"}"},
      {"o", [](TJSONParam& p) { p.SetEncoded(false); p.SetAsObject("{\"a\":[1,2]}"); },
       Record("odINOUT", "false", "ovObject", "\"O\":{\"a\":[1,2]}"), "{\"a\":[1,2]}"},
      {"nul", [](TJSONParam& p) { p.SetObjectValue(ovInteger); },
       Record("odINOUT", "true", "ovInteger", "\"NUL\":null"), "{\"NUL\" : \"null\"}"},
  };
  for (const auto& c : cases) {
    for (TJsonMode mode : {TJsonMode::jmDataware, TJsonMode::jmPureJSON}) {
      TJSONParam p = Named(c.name);
      // The mode is set before the value because the float setter formats what it stores by the
      // current mode.
      p.SetJsonMode(mode);
      c.set(p);
      EXPECT_EQ(p.ToJSON(), mode == TJsonMode::jmDataware ? c.dataware : c.pure) << c.name << " " << Name(mode);
    }
  }
}

TEST(TJSONParamRender, DatasetSlotUndefinedModeAndPureFloatMark) {
  TJSONParam p = Named("q");
  p.SetEncoded(false);
  p.SetTypeObject(TTypeObject::toDataset);
  p.SetAsString("{\"x\":1}");
  // A toDataset parameter wraps its unencoded slot in brackets, and undefined mode renders the
  // stored value alone.
  EXPECT_EQ(p.ToJSON(), Record("odINOUT", "false", "ovString", "\"Q\":[{\"x\":1}]", "toDataset"));
  p.SetJsonMode(TJsonMode::jmUndefined);
  EXPECT_EQ(p.ToJSON(), "{\"x\":1}");

  TJSONParam f = Named("f");
  f.SetJsonMode(TJsonMode::jmPureJSON);
  f.FloatDecimalFormat = ",";
  f.SetAsFloat(1.5);
  // In pure mode the float setter stores the number quoted, using FloatDecimalFormat as the
  // decimal mark; AsFloat reads the dot form back.
  EXPECT_EQ(f.Holder().Bytes(), "\"1,5\"");
  f.FloatDecimalFormat = ".";
  f.SetAsFloat(1.5);
  EXPECT_EQ(f.Holder().Bytes(), "\"1.5\"");
  EXPECT_DOUBLE_EQ(f.AsFloat(), 1.5);
}

TEST(TJSONParamRender, EmptyStringNullOnlyOnAFreshParameter) {
  TJSONParam p = Named("name");
  p.SetAsString("");
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.ToJSON(), Record("odINOUT", "true", "ovString", "\"NAME\":null"));
  p.SetAsString("x");
  p.SetAsString("");
  // Once a value has been set, empty text is kept as an empty string, not null; Clear restores
  // both null and empty.
  EXPECT_FALSE(p.IsNull());
  EXPECT_EQ(p.ToJSON(), Record("odINOUT", "true", "ovString", "\"NAME\":\"\""));
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.IsEmpty());
}

TEST(TJSONValueRender, TagJsonWithoutSlotRendersNothing) {
  TJSONValue v;
  v.ObjectValue = ovInteger;
  v.StoreText("\"\"");  // a bare type holding only a quote pair: the slot comes out empty
  EXPECT_EQ(v.ToJSON(), "");
  v.Tagname = "N";
  // With a tag the full record appears with the toObject, odINOUT and unencoded defaults, and the
  // empty slot leaves nothing after the colon.
  EXPECT_EQ(v.ToJSON(), "{\"ObjectType\":\"toObject\", \"Direction\":\"odINOUT\", \"Encoded\":\"false\", "
                        "\"ValueType\":\"ovInteger\", \"N\":}");
}

TEST(TJSONValue, DatasetTextInBothShapes) {
  TJSONValue v;
  v.LoadDatasetText("", "{\"fields\":[]}, {\"lines\":[]}", true, TJsonMode::jmDataware);
  // Without a name the tag zazovada is used, and Dataware form wraps the dataset text in brackets.
  EXPECT_EQ(v.ToJSON(), "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", "
                        "\"ValueType\":\"ovDataSet\", \"zazovada\":[{\"fields\":[]}, {\"lines\":[]}]}");
  v.LoadDatasetText("Cliente", "[{\"a\":1}]", false, TJsonMode::jmPureJSON);
  // The name is lower-cased, and pure form renders the text exactly as given.
  EXPECT_EQ(v.Tagname, "cliente");
  EXPECT_EQ(v.ToJSON(), "[{\"a\":1}]");
}

TEST(TJSONParamValues, StoreAndReadBack) {
  TJSONParam p = Named("x");
  p.SetAsDate(36526.0);
  EXPECT_EQ(p.ObjectValue(), ovDateTime);
  EXPECT_FALSE(p.Encoded());
  // The date is stored unencoded as quoted whole seconds, 36526 × 86400 = 3155846400, and reads
  // back as the day count.
  EXPECT_EQ(p.Holder().Bytes(), "\"3155846400\"");
  EXPECT_DOUBLE_EQ(p.AsDateTime(), 36526.0);
  p.SetAsTime(0.25);
  // A time of 0.25 days gives 0.25 × 86400 = 21600 seconds.
  EXPECT_EQ(p.Holder().Bytes(), "\"21600\"");

  // Unencoded texts lose their blanks, encoded ones keep them.
  p.SetEncoded(false);
  p.SetAsString("  a  ");
  EXPECT_EQ(p.AsString(), "a");
  p.SetEncoded(true);
  p.SetAsString("  a  ");
  EXPECT_EQ(p.AsString(), "  a  ");
  // Encoded text keeps its blanks because it is stored as quoted Base64.
  EXPECT_EQ(p.Holder().Bytes(), "\"ICBhICA=\"");

  // Integers from a text, a conversion error, zero for null.
  p.SetAsString("12");
  EXPECT_EQ(p.AsInteger(), 12);
  EXPECT_EQ(p.AsLargeInt(), 12);
  EXPECT_DOUBLE_EQ(p.AsFloat(), 12);
  p.SetAsString("x");
  EXPECT_THROW(p.AsInteger(), ConversionError);
  EXPECT_THROW(p.AsFloat(), ConversionError);
  TJSONParam fresh;
  // A parameter never given a value reads as zero, empty text and day zero.
  EXPECT_EQ(fresh.AsInteger(), 0);
  EXPECT_EQ(fresh.AsString(), "");
  EXPECT_DOUBLE_EQ(fresh.AsDateTime(), 0);

  // Booleans read "1" and "true" in any case as true.
  TJSONParam b = Named("b");
  b.SetObjectValue(ovBoolean);
  for (auto [text, expected] : std::vector<std::pair<std::string_view, bool>>{
           {"1", true}, {"TRUE", true}, {"True", true}, {"yes", false}, {"0", false}}) {
    // SetValue with false stores the text unencoded; AsBoolean takes 1 or true in any case as true
    // and anything else as false.
    b.SetValue(text, false);
    EXPECT_EQ(b.AsBoolean(), expected) << text;
  }
  b.SetAsBoolean(true);
  EXPECT_EQ(b.Holder().Bytes(), "true");
  // SetAsBoolean stores a bare true, which AsString gives as True.
  EXPECT_EQ(b.AsString(), "True");

  // Wire floats read back with "D" on any host; currency rounds to 4 decimals.
  TJSONParam f = Named("f");
  f.SetObjectValue(ovFloat);
  f.SetValue("1D5", false);
  EXPECT_DOUBLE_EQ(f.AsFloat(), 1.5);
  f.SetValue("2D123456", false);
  // The currency reader rounds to four decimals, 2.123456 to 2.1235, while AsString turns the D
  // into a dot and keeps every digit.
  EXPECT_DOUBLE_EQ(f.AsCurrency(), 2.1235);
  EXPECT_EQ(f.AsString(), "2.123456");
}

TEST(TJSONParamValues, StreamsAndBytes) {
  TJSONParam p = Named("s");
  p.LoadFromStream(std::string_view("\0\xFF", 2));
  EXPECT_TRUE(p.Binary());
  // Stream bytes are kept exactly, zero byte included, and Value reports them as a Bytes variant.
  EXPECT_EQ(p.SaveToStream(), std::string_view("\0\xFF", 2));
  EXPECT_EQ(p.Value(), Variant::Bytes(std::string("\0\xFF", 2)));
  p.LoadFromStream("");
  // An empty stream leaves the parameter null.
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.SaveToStream(), "");
  TJSONParam t = Named("t");
  t.SetAsString("YWJj");
  // AsByteString decodes stored Base64 text, YWJj to abc.
  EXPECT_EQ(t.AsByteString(), "abc");
}

TEST(TJSONParamValues, ValueByOwnTypeAndCipher) {
  TJSONParam p = Named("v");
  p.SetObjectValue(ovInteger);
  // Value converts by the declared type, so a null integer comes back as 0.
  EXPECT_EQ(p.Value(), Variant::Integer(0));  // null integer: 0
  p.SetValue(Variant::Text("42"));
  EXPECT_EQ(p.ObjectValue(), ovInteger);
  // Text given to SetValue keeps the declared type and is read through it.
  EXPECT_EQ(p.Value(), Variant::Integer(42));
  p.SetObjectValue(ovDateTime);  // the stored text stays an integer's "42": no date
  EXPECT_EQ(p.Value(), Variant::Text("42"));
  p.SetObjectValue(ovFloat);
  // Under ovFloat the same stored text reads as 42.0.
  EXPECT_EQ(p.Value(), Variant::Float(42));
  p.SetValue(Variant::Float(0.5));
  // A float variant is stored in the Dataware float form, 0.5 as 0D5 in quotes.
  EXPECT_EQ(p.Holder().Bytes(), "\"0D5\"");

  TCripto cripto{true, "chave secreta"};
  TJSONParam s = Named("s");
  s.SetAsString(cripto.Encrypt("Olá"));
  EXPECT_EQ(s.AsString(), cripto.Encrypt("Olá"));
  s.Cripto() = cripto;
  // Until the parameter's own cipher settings are set the ciphertext comes back unchanged;
  // afterwards AsString and Value both decrypt.
  EXPECT_EQ(s.AsString(), "Olá");
  EXPECT_EQ(s.Value(), Variant::Text("Olá"));
}

TEST(TJSONParamReader, MembersByPosition) {
  struct Case {
    std::string text;
    TTypeObject typeObject;
    TObjectDirection dir;
    bool encoded;
    TObjectValue type;
    std::string name;
    bool isNull;
    std::string asString;
  };
  // Each case gives the text read and the header members, name, null state and text expected;
  // names come back in lower case.
  const std::vector<Case> cases = {
      {Record("odIN", "true", "ovString", "\"EMAIL\":\"YWJj\""), TTypeObject::toParam, TObjectDirection::odIN, true,
       ovString, "email", false, "abc"},
      {Record("odINOUT", "false", "ovInteger", "\"N\":5"), TTypeObject::toParam, TObjectDirection::odINOUT, false,
       ovInteger, "n", false, "5"},
      {Record("odOUT", "false", "ovInteger", "\"N\":null"), TTypeObject::toParam, TObjectDirection::odOUT, false,
       ovInteger, "n", true, ""},
      {Record("odIN", "true", "ovGuid", "\"G\":\"e3g0fQ==\""), TTypeObject::toParam, TObjectDirection::odIN, true,
       ovGuid, "g", false, std::string("\x03\x1e\0", 3)},  // decoded on reading, then again on AsString
      // Unknown texts take the reader's defaults.
      {Record("in", "yes", "ovNothing", "\"X\":\"1D5\"", "toWhatever"), TTypeObject::toObject,
       TObjectDirection::odOUT, false, ovSingle, "x", false, "1.5"},
      // The name first: every member is taken for the one at its position.
      {"{\"email\":\"YWJj\", \"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
       "\"ValueType\":\"ovString\"}",
       TTypeObject::toObject, TObjectDirection::odOUT, false, ovSingle, "valuetype", true, ""},
      // A blank after the colon hides the marker: the cut starts at the 13th character.
      {"{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", \"ValueType\": \"ovString\", "
       "\"name\":\"abc\"}",
       TTypeObject::toParam, TObjectDirection::odIN, false, ovString, "name", false,
       "toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", \"ValueType\": \"ovString\", \"name\":\"abc"},
      // Line breaks go before parsing; a bracketed slot keeps its brackets.
      {"{\"ObjectType\":\"toDataset\",\r\n \"Direction\":\"odIN\", \"Encoded\":\"false\", \"ValueType\":\"ovObject\", "
       "\"Q\":[1, 2]}",
       TTypeObject::toDataset, TObjectDirection::odIN, false, ovObject, "q", false, "[1, 2]"},
  };
  for (const auto& c : cases) {
    TJSONParam p;
    // FromJSON takes the first four members as ObjectType, Direction, Encoded and ValueType by
    // position, the fifth as name and value; unknown texts fall back to toObject, odOUT, unencoded
    // and ovSingle.
    p.FromJSON(c.text);
    EXPECT_EQ(p.TypeObject(), c.typeObject) << c.text;
    EXPECT_EQ(p.ObjectDirection(), c.dir) << c.text;
    EXPECT_EQ(p.Encoded(), c.encoded) << c.text;
    EXPECT_EQ(p.ObjectValue(), c.type) << c.text;
    EXPECT_EQ(p.ParamName(), c.name) << c.text;
    EXPECT_EQ(p.IsNull(), c.isNull) << c.text;
    EXPECT_EQ(p.AsString(), c.asString) << c.text;
  }
  TJSONParam guid;
  guid.FromJSON(cases[3].text);
  // For ovGuid the text decoded once on reading is what the holder keeps, in quotes.
  EXPECT_EQ(guid.Holder().Bytes(), "\"{x4}\"");
}

TEST(TJSONParamReader, BinaryFlagAndUnchangedCases) {
  TJSONParam p;
  p.FromJSON(Record("odIN", "true", "ovBytes", "\"B\":\"AP8=\""));
  // An encoded ovBytes value is decoded into bytes and flagged binary.
  EXPECT_TRUE(p.Binary());
  EXPECT_EQ(p.SaveToStream(), std::string_view("\0\xFF", 2));

  TJSONParam q = Named("keep");
  q.SetAsString("v");
  const std::string before = q.ToJSON();
  for (std::string_view text : {"", " {\"a\":1}", "x", "{}", "[1,2]"}) {
    // Empty text, text opening with a blank, a bare word, an empty object and an array all leave
    // the parameter unchanged.
    q.FromJSON(text);
    EXPECT_EQ(q.ToJSON(), before) << text;
  }
  for (std::string_view bad : {"{\"a\":", "{\"a\" 1}", "[1,"}) {
    // Malformed JSON throws JsonSyntaxError and likewise leaves the parameter unchanged.
    EXPECT_THROW(q.FromJSON(bad), JsonSyntaxError) << bad;
    EXPECT_EQ(q.ToJSON(), before) << bad;
  }
}

// A large Base64 value is left out of the JSON reading (it would be copied twice): the members
// read, the value stored and the verdict on malformed text stay those of the whole record.
TEST(TJSONParamReader, LargePlainValues) {
  const std::string big(70 * 1024, 'Q');
  TJSONParam p;
  p.FromJSON(Record("odIN", "true", "ovStream", "\"Dados\":\"" + big + "\""));
  EXPECT_EQ(p.ObjectValue(), ovStream);
  EXPECT_EQ(p.ParamName(), "dados");
  // An ovStream value is stored as its bare Base64 text, while ovString below keeps the quotes.
  EXPECT_EQ(p.Holder().Bytes(), big);
  p.FromJSON(Record("odIN", "true", "ovString", "\"S\":\"" + big + "\""));
  EXPECT_EQ(p.Holder().Bytes(), "\"" + big + "\"");
  // The large string is one of the four leading members: read as a small one is.
  const auto leading = [](const std::string& value) {
    TJSONParam q;
    q.FromJSON("{\"ObjectType\":\"toParam\", \"ValueType\":\"x\", \"Encoded\":\"" + value + "\"}");
    return std::tuple(q.TypeObject(), q.ObjectDirection(), q.Encoded(), q.ObjectValue(), q.ParamName(), q.IsNull());
  };
  EXPECT_EQ(leading(big), leading("Q"));
  // Still refused when malformed elsewhere, or when the quote before the value ends a string.
  for (const std::string& bad : {Record("odIN", "true", "ovStream", "\"Dados\":\"" + big + "\"") + ",",
                                 Record("odIN", "tr\\x", "ovStream", "\"Dados\":\"" + big + "\""),
                                 "{\"ValueType\":\"ovStream\", \"a:\"" + big + "\"}"}) {
    // The bad cases are a trailing comma, an invalid escape inside Encoded, and a key written as
    // a:, so the quote meant to open the value closes the key instead.
    EXPECT_THROW(p.FromJSON(bad), JsonSyntaxError) << bad.substr(0, 90);
  }
}

TEST(CutValue, CutsTheSlot) {
  EXPECT_EQ(CutValue(""), "");
  // CutValue returns what follows the slot's colon: a quoted value without its quotes, a brace
  // inside kept, a bracketed value with its brackets.
  EXPECT_EQ(CutValue(Record("odIN", "true", "ovString", "\"A\":\"x}y\"")), "x}y");
  EXPECT_EQ(CutValue(Record("odIN", "true", "ovString", "\"A\":[{\"b\":1}]")), "[{\"b\":1}]");
  // An unterminated value, a missing colon and text too short all give an empty result.
  EXPECT_EQ(CutValue("{\"ValueType\":\"ovString\", \"A\":\"}"), "");
  EXPECT_EQ(CutValue("{\"ValueType\":\"ovString\"}"), "");  // no colon after the marker
  EXPECT_EQ(CutValue("short"), "");
}

TEST(TJSONParamCopies, CopyFromAssignAndNil) {
  TJSONParam src = Named("src", TObjectDirection::odOUT);
  src.SetTypeObject(TTypeObject::toVariable);
  src.SetAsString("olá");
  TJSONParam dst;
  dst.CopyFrom(&src);
  // CopyFrom takes everything, type object and direction included, so both render the same record.
  EXPECT_EQ(dst.ToJSON(), src.ToJSON());
  EXPECT_EQ(dst.AsString(), "olá");

  TJSONParam n = Named("n");
  n.SetObjectValue(ovInteger);
  dst.CopyFrom(&n);
  EXPECT_TRUE(dst.IsNull());  // a null source stays null, not 0

  TJSONParam blob = Named("blob");
  blob.LoadFromStream("bytes");
  TJSONParam a;
  a.Assign(&blob);
  EXPECT_EQ(a.SaveToStream(), "bytes");
  // Assign copies the value with its type: the blob stays ovBlob, then the integer replaces it as
  // ovInteger.
  EXPECT_EQ(a.ObjectValue(), ovBlob);
  TJSONParam i = Named("i");
  i.SetAsInteger(7);
  a.Assign(&i);
  EXPECT_EQ(a.ObjectValue(), ovInteger);
  EXPECT_EQ(a.AsInteger(), 7);

  EXPECT_THROW(a.Assign(nullptr), InvalidDWParam);
  EXPECT_THROW(a.CopyFrom(nullptr), InvalidDWParam);
  // A null source throws InvalidDWParam from either method and leaves the target's value as it
  // was.
  EXPECT_EQ(a.AsInteger(), 7);
  try {
    a.Assign(nullptr);
  } catch (const InvalidDWParam& e) {
    EXPECT_STREQ(e.what(), "Invalid DWParam");
  }
}

TEST(TJSONParamCopies, LoadFromDatabaseParameter) {
  struct Case {
    TDBParamValue db;
    std::string slot;
    bool encoded;
  };
  // Strings and blobs are stored encoded as Base64, memo unencoded with its slash escaped, floats
  // with D, integers and booleans bare, dates as seconds and the null flag as null; names keep
  // their case.
  const std::vector<Case> cases = {
      {{"Nome", ovString, false, "abc"}, "\"Nome\":\"YWJj\"", true},
      {{"Obs", ovMemo, false, "a/b"}, "\"Obs\":\"a\\/b\"", false},
      {{"Preco", ovFloat, false, "1.5"}, "\"Preco\":\"1D5\"", false},
      {{"Qtd", ovInteger, false, "3"}, "\"Qtd\":3", false},
      {{"Foto", ovBlob, false, "abc"}, "\"Foto\":\"YWJj\"", true},
      {{"Quando", ovDateTime, false, "", 36526.0}, "\"Quando\":\"3155846400\"", false},
      {{"Ativo", ovBoolean, false, "", 0, true}, "\"Ativo\":true", false},
      {{"Vazio", ovInteger, true, ""}, "\"Vazio\":null", false},
  };
  for (const auto& c : cases) {
    TJSONParam p;
    p.LoadFromParam(c.db);
    EXPECT_EQ(p.ObjectValue(), c.db.dataType);
    EXPECT_EQ(p.Encoded(), c.encoded) << c.db.name;
    std::string json = p.ToJSON();
    // The slot must close the record, so it is searched together with the closing brace.
    EXPECT_NE(json.find(c.slot + "}"), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace tolvanor::wire
