// The massive buffer reader: members by position, values decoded by field type, and malformed
// buffers refused before anything could be applied.
#include "pooler/massive_buffer.h"
#include "pooler/massive_apply.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "massive_builder.h"
#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

std::string Field(const char* name, const char* type, const char* primary, const char* readOnly = "N",
                  const char* autogen = "N") {
  return std::string("{\"Field\":\"") + name + "\", \"Type\":\"" + type + "\", \"Primary\":\"" + primary +
         "\", \"Required\":\"N\", \"Size\":20, \"Precision\":0, \"ReadOnly\":\"" + readOnly +
         "\", \"Autogeneration\":\"" + autogen + "\"}";
}

std::string Buffer(const std::string& fields, const std::string& lines, const std::string& tail = "") {
  return "{\"ObjectType\":\"toMassive\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovObject\", "
         "\"TableName\":\"item\", \"MassiveValue\":[{\"fields\":[" +
         fields + "]}, {\"lines\":[" + lines + "]}]" + tail + "}";
}

TEST(MassiveBuffer, ReadsFieldsLinesAndValuesByType) {
  const std::string fields = Field("id", "ovAutoInc", "S", "S", "S") + ", " + Field("nome", "ovString", "N") + ", " +
                             Field("criado", "ovDateTime", "N") + ", " + Field("foto", "ovBlob", "N");
  const std::string insert = "[[\"mmInsert\", null, \"" + wire::EncodeStrings("Caf\xC3\xA9") +
                             "\", \"2209161600\", \"AAEC\"]]";
  const std::string update = "[[\"mmUpdate\", \"" + wire::EncodeStrings("novo") + "\", \"7\"], [\"ovAutoInc|5\"], "
                             "[\"nome\", \"id\"]]";
  const std::string exec = "[[\"mmExec\", \"" + wire::EncodeStrings("delete from item") + "\", \"\"]]";
  const std::string browse = "[[\"mmBrowse\"]]";
  TMassiveDatasetBuffer b;
  b.FromJSON(Buffer(fields, insert + ", " + update + ", " + exec + ", " + browse,
                    ", \"reflectionchanges\":\" TRUE \", \"sequencename\":\"gen\", \"sequencefield\":\"id\", "
                    "\"mycomptag\":\"D\", \"mastercomptag\":\"M\", \"mastercompfields\":\"" +
                        wire::EncodeStrings("id=idmaster\r\ncod=codx=y") + "\""));
  EXPECT_EQ(b.TableName, "item");
  ASSERT_EQ(b.Fields.size(), 4u);
  EXPECT_EQ(b.Fields[0].type, wire::TObjectValue::ovAutoInc);
  EXPECT_TRUE(b.Fields[0].primary && b.Fields[0].readOnly && b.Fields[0].autogeneration);
  EXPECT_FALSE(b.Fields[1].primary || b.Fields[1].readOnly);
  EXPECT_EQ(b.Fields[1].size, 20);
  ASSERT_EQ(b.Lines.size(), 4u);
  EXPECT_EQ(b.Lines[0].mode, TMassiveMode::mmInsert);
  EXPECT_EQ(b.Lines[0].values[0], std::nullopt);
  EXPECT_EQ(b.Lines[0].values[1], "Caf\xC3\xA9");    // decoded
  EXPECT_EQ(b.Lines[0].values[2], "2209161600");      // whole seconds
  EXPECT_EQ(b.Lines[0].values[3], std::string("\x00\x01\x02", 3));  // Base64 bytes
  EXPECT_EQ(b.Lines[1].mode, TMassiveMode::mmUpdate);
  EXPECT_EQ(b.Lines[1].changed, (std::vector<std::string>{"nome", "id"}));
  EXPECT_EQ(b.Lines[1].values[0], "novo");
  EXPECT_EQ(b.Lines[1].values[1], "7");
  ASSERT_EQ(b.Lines[1].oldKeys.size(), 1u);
  EXPECT_EQ(b.Lines[1].oldKeys[0], "5");
  EXPECT_EQ(*b.LineValue(b.Lines[1], "ID"), "7");
  EXPECT_EQ(b.LineValue(b.Lines[1], "foto"), nullptr);
  EXPECT_EQ(b.Lines[2].mode, TMassiveMode::mmExec);
  EXPECT_EQ(b.Lines[2].sql, "delete from item");
  EXPECT_EQ(b.Lines[3].mode, TMassiveMode::mmOther);
  EXPECT_TRUE(b.ReflectChanges);
  EXPECT_EQ(b.SequenceName, "gen");
  EXPECT_EQ(b.MyCompTag, "D");
  EXPECT_EQ(b.MasterCompTag, "M");
  EXPECT_EQ(b.MasterFields, (std::vector<std::string>{"id", "cod"}));
  EXPECT_EQ(b.DetailFields, (std::vector<std::string>{"idmaster", "codx=y"}));
  EXPECT_DOUBLE_EQ(MassiveDays("2209161600"), 25569.0);
}

TEST(MassiveBuffer, OptionalMembersAreReadOnlyWhenPresent) {
  TMassiveDatasetBuffer b;
  b.FromJSON(Buffer(Field("id", "ovInteger", "S"), "", ", \"reflectionchanges\":\"true\""));
  EXPECT_TRUE(b.ReflectChanges);
  EXPECT_TRUE(b.MyCompTag.empty());
  b.FromJSON(Buffer(Field("id", "ovInteger", "S"), ""));
  EXPECT_FALSE(b.ReflectChanges);
  EXPECT_TRUE(b.Lines.empty());
  // Members are taken by position, whatever their names.
  b.FromJSON("{\"a\":1, \"b\":2, \"c\":3, \"d\":4, \"x\":\"cor\", \"y\":[{\"f\":[" + Field("id", "ovInteger", "S") +
             "]}, {\"l\":[[[\"mmDelete\", \"3\"]]]}], \"z\":\"false\", \"q\":null}");
  EXPECT_EQ(b.TableName, "cor");
  ASSERT_EQ(b.Lines.size(), 1u);
  EXPECT_EQ(b.Lines[0].values[0], "3");
  EXPECT_FALSE(b.ReflectChanges);
}

TEST(MassiveBuffer, MalformedBuffersAreRefusedWithAClearMessage) {
  const std::string key = Field("id", "ovInteger", "S");
  const std::string two = key + ", " + Field("d", "ovDate", "N");
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"[1, 2]", "not a JSON object"},
      {"{\"a\":1, \"b\":2, \"c\":3, \"d\":4, \"e\":\"t\"}", "at least 6"},
      {Buffer(key, "").replace(Buffer(key, "").find("\"item\""), 6, "\"\""), "names no table"},
      {"{\"a\":1, \"b\":2, \"c\":3, \"d\":4, \"e\":\"t\", \"f\":[{\"fields\":[]}]}", "2 expected"},
      {"{\"a\":1, \"b\":2, \"c\":3, \"d\":4, \"e\":\"t\", \"f\":{}}", "is not an array"},
      {Buffer("{\"Field\":\"id\"}", ""), "8 expected"},
      {Buffer("{\"Field\":\"id\", \"Type\":\"ovString\", \"Primary\":\"S\", \"Required\":\"N\", \"Size\":\"x\", "
              "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}",
              ""),
       "size is not an integer"},
      {Buffer(two, "[[\"mmInsert\", \"1\"]]"), "1 values for 2 fields"},
      {Buffer(two, "[[\"mmInsert\", \"1\", \"soon\"]]"), "not a date"},
      {Buffer(two, "[[\"mmInsert\", \"1\", [1]]]"), "is not a value"},
      {Buffer(two, "[[\"mmUpdate\", \"1\"]]"), "no old keys"},
      {Buffer(two, "[[\"mmUpdate\", \"1\"], [], [\"id\"]]"), "0 old keys for 1 key fields"},
      {Buffer(two, "[[\"mmUpdate\"], [\"ovInteger|1\"], [\"id\"]]"), "0 values for 1 changed fields"},
      {Buffer(two, "[[\"mmUpdate\", \"2\"], [\"1\"], [\"id\"]]"), "no \"|\""},
      {Buffer(two, "[[\"mmExec\"]]"), "no SQL text"},
      {Buffer(two, "[[]]"), "has no mode"},
      {Buffer(two, "[[1]]"), "mode is not a text"},
      {Buffer(two, "[[\"mmInsert\", \"1\", null]], 5"), "line 1 is not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TMassiveDatasetBuffer b;
    try {
      b.FromJSON(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  TMassiveDatasetBuffer b;
  EXPECT_THROW(b.FromJSON("{\"a\":"), wire::JsonSyntaxError);
}

// The statements of each line kind, with their blanks.
TEST(MassiveBuffer, StatementTextsOfEachLineKind) {
  using testing::MassiveField;
  TMassiveDatasetBuffer b;
  b.FromJSON(testing::MassiveBuffer(
      "T",
      {MassiveField("id", "ovAutoInc", false, true, true), MassiveField("k1", "ovString", true),
       MassiveField("k2", "ovInteger", true), MassiveField("a", "ovString", false),
       MassiveField("DWFIELDBOOKMARK", "ovString", false, true)},
      {testing::UpdateLine({"\"x\"", "\"y\"", "\"1\""}, {"ovString|p", "ovInteger|2"}, {"a", "dwfieldbookmark", "k1"})}));
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {InsertStatementText(b), "INSERT INTO T (k1, k2, a) VALUES (:k1, :k2, :a) "},
      {UpdateStatementText(b, b.Lines[0]), "UPDATE T SET a = :a, k1 = :k1 WHERE k1 = :DWKEY_k1 AND k2 = :DWKEY_k2 "},
      {DeleteStatementText(b), "DELETE FROM T WHERE k1 = :k1 AND k2 = :k2  "},
      {FreeStatementText("update T\nset a = 1\r\nwhere k2 = 3"), "update T\r\nset a = 1\r\nwhere k2 = 3\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);

  // Without key fields update and delete lines have no row condition: refused, naming the table.
  TMassiveDatasetBuffer keyless;
  keyless.FromJSON(testing::MassiveBuffer("T", {MassiveField("a", "ovString", false)}, {}));
  EXPECT_THROW(DeleteStatementText(keyless), std::exception);
  try {
    DeleteStatementText(keyless);
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Table T has no key fields"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tolvanor::pooler
