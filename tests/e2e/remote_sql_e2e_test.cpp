// The remote SQL methods over HTTP against the real executable, on a database of the test's
// own: the main call of each method with its parameters as dataware records in form fields,
// the same call with plain form fields, the binary reply form, and the 500 of a request
// without "Error".
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "pooler_fields.h"
#include "support/process.h"
#include "support/server_launcher.h"
#include "support/upload_requests.h"
#include "pooler/massive_builder.h"
#include "pooler/pooler_test.h"
#include "service/test_client.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/value_encoding.h"

namespace tolvanor::testing {
namespace {

constexpr const char* kAuth = "desk:e2e-Sql";

class RemoteSqlOverHttp : public PoolerServerTest {
 protected:
  void SetUp() override {
    PoolerDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    StartServer({"TOLVANOR_AUTH_USER=desk", "TOLVANOR_AUTH_PASSWORD=e2e-Sql"});
  }

  Reply Post(std::string_view method, const Fields& fields, std::string_view extraHeaders = "") {
    std::string raw = upload::PostRequest(method, kAuth, fields);
    raw.insert(raw.find("\r\n") + 2, extraHeaders);
    TestConnection c(port_);
    c.Send(raw);
    return c.Read();
  }

};

TEST_F(RemoteSqlOverHttp, MainCallOfEachMethod) {
  const std::string lines = "[[\"" + wire::EncodeStrings("select nome from item where id = 2") + "\"]]";
  struct Case {
    const char* method;
    Fields fields;
    std::string result;  // what "Result" holds, or a part of it
    bool whole;
  } cases[] = {
      {"ExecuteCommandJSON",
       Frame({{"SQL", Text("SQL", "select nome from item where id = 1")}, {"Execute", Flag("Execute", false)}}),
       "{\"lines\":[{\"line0\":[\"Caf\\u00E9\"]}]}]}", false},
      {"ExecuteCommandPureJSON",
       Frame({{"SQL", Text("SQL", "update item set nota = 'n'")}, {"Execute", Flag("Execute", true)}}),
       "{\"ObjectType\":\"toObject\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
       "\"TAGJSON\":\"Q09NTUFORE9L\"}",
       true},
      {"ExecuteCommandJSONTB", Frame({{"rdwtablename", Text("rdwtablename", "cor")}}), "{\"lines\":[]}", false},
      {"ExecuteCommandPureJSONTB", Frame({{"rdwtablename", Text("rdwtablename", "item")}}),
       "{\"line1\":[2, \"Ch\\u00E1\"", false},
      {"InsertMySQLReturnID", Frame({{"SQL", Text("SQL", "insert into item (nome) values ('novo')")}}), "3", true},
      {"InsertMySQLReturnID_PARAMS", Frame({{"SQL", Text("SQL", "insert into item (nome) values ('mais')")}}), "4",
       true},
      {"OpenDatasets", Frame({{"LinesDataset", Text("LinesDataset", lines)}}), "[{\"ObjectType\":\"toDataset\"", false},
      {"GetTableNames", Frame({}), "cor\r\nitem\r\n", true},
      {"GetFieldNames", Frame({{"TableName", Text("TableName", "cor")}}), "cod\r\nloja\r\nnome\r\n", true},
      {"GetKeyFieldNames", Frame({{"TableName", Text("TableName", "cor")}}), "loja\r\ncod\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const Reply r = Post(c.method, c.fields);
    ASSERT_EQ(r.result_int(), 200) << r.body();
    EXPECT_TRUE(r.body().ends_with("], \"RESULT\":[{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}]}")) << r.body();
    wire::TDWParams params = ReplyParams(r.body());
    ASSERT_NE(params.ItemsString("Result"), nullptr) << r.body();
    EXPECT_FALSE(params.Param("Error").AsBoolean());
    const std::string result = params.Param("Result").AsString();
    if (c.whole) {
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_NE(result.find(c.result), std::string::npos) << result;
    }
  }
  EXPECT_EQ(Scalar("select count(*) from item where nota = 'n'"), "2");  // the rows before the inserts
}

TEST_F(RemoteSqlOverHttp, PlainFieldsBinaryRepliesAndTheMissingError) {
  // Plain form fields: values as they are, read as texts; being input parameters they come
  // back in no PARAMS, so the status text tells the outcome.
  Reply r = Post("ExecuteCommandJSON", {{"Pooler", "TDM_RDW.RDWPDB"},
                                        {"Error", "false"},
                                        {"MessageError", ""},
                                        {"SQL", "update item set preco = 9 where id = 2"},
                                        {"Execute", "true"},
                                        {"Result", ""}});
  ASSERT_EQ(r.result_int(), 200) << r.body();
  EXPECT_EQ(r.body(), "{\"PARAMS\":[null], \"RESULT\":[{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}]}");
  EXPECT_EQ(Scalar("select preco from item where id = 2"), "9.00");

  // The binary reply form: the output parameters as a binary parameter stream, with the result
  // set as a FireDAC binary dataset in "Result".
  r = Post("ExecuteCommandJSON",
           Frame({{"SQL", Text("SQL", "select id, nome from item order by id")}, {"Execute", Flag("Execute", false)}}),
           "binaryrequest: true\r\n");
  ASSERT_EQ(r.result_int(), 200) << r.body();
  wire::TDWParams params;
  params.LoadFromStream(r.body());
  EXPECT_FALSE(params.Param("Error").AsBoolean());
  EXPECT_EQ(params.Param("Result").ObjectValue(), wire::TObjectValue::ovBlob);
  const std::string stream = params.Param("Result").SaveToStream();
  EXPECT_TRUE(stream.starts_with("ADBS")) << stream.substr(0, 16);

  // Without "Error" the read escapes every guard: status 500 with "Invalid DWParam", nothing run.
  r = Post("ExecuteCommandJSON", {{"Pooler", Text("Pooler", "TDM_RDW.RDWPDB")},
                                  {"SQL", Text("SQL", "update item set nome = 'x'")},
                                  {"Execute", Flag("Execute", true)}});
  EXPECT_EQ(r.result_int(), 500);
  EXPECT_NE(r.body().find("Invalid DWParam"), std::string::npos) << r.body();
  EXPECT_EQ(Scalar("select count(*) from item where nome = 'x'"), "0");
}

}  // namespace
}  // namespace tolvanor::testing

namespace tolvanor::testing {
namespace {

// ApplyUpdates over HTTP: a buffer of an insert and an update, the after-query's rows in
// "Result", and a refused buffer that changes nothing.
TEST_F(RemoteSqlOverHttp, ApplyUpdatesAppliesTheBufferAndAnswersTheAfterQuery) {
  const std::string massive = MassiveBuffer(
      "item", {MassiveField("id", "ovAutoInc", true, true, true), MassiveField("nome", "ovString", false)},
      {InsertLine({Raw("-1"), Str("Bolo")}), UpdateLine({Str("Mate")}, {"ovAutoInc|2"}, {"nome"})});
  Reply r = Post("ApplyUpdates", Frame({{"Massive", Text("Massive", massive)},
                                        {"SQL", Text("SQL", "select nome from item order by id")}}));
  ASSERT_EQ(r.result_int(), 200) << r.body();
  EXPECT_TRUE(r.body().ends_with("], \"RESULT\":[{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}]}")) << r.body();
  wire::TDWParams params = ReplyParams(r.body());
  EXPECT_FALSE(params.Param("Error").AsBoolean());
  EXPECT_NE(params.Param("Result").AsString().find(
                "{\"lines\":[{\"line0\":[\"Caf\\u00E9\"]}, {\"line1\":[\"Mate\"]}, {\"line2\":[\"Bolo\"]}]}"),
            std::string::npos)
      << params.Param("Result").AsString();

  const std::string keyless =
      MassiveBuffer("item", {MassiveField("nome", "ovString", false)}, {DeleteLine({Str("Mate")})});
  r = Post("ApplyUpdates", Frame({{"Massive", Text("Massive", keyless)}}));
  EXPECT_TRUE(r.body().ends_with("], \"RESULT\":[{\"MESSAGE\":\"NOK\", \"RESULT\":\"NOK\"}]}")) << r.body();
  params = ReplyParams(r.body());
  EXPECT_TRUE(params.Param("Error").AsBoolean());
  EXPECT_NE(wire::DecodeStrings(params.Param("MessageError").AsString()).find("Table item has no key fields"),
            std::string::npos);
  EXPECT_EQ(Scalar("select count(*) from item"), "3");
}

}  // namespace
}  // namespace tolvanor::testing
