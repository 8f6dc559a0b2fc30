// The remote SQL methods (ExecuteCommand*, InsertMySQLReturnID, OpenDatasets and the database
// lists) dispatched as the intake hands them over, against a database of each test's own.
#include <gtest/gtest.h>

#include "codec/firedac_reader.h"
#include "pooler/compatible_binary.h"
#include "pooler/pooler_test.h"
#include "pooler/result_forms.h"
#include "service/status_texts.h"
#include "wire/errors.h"

namespace tolvanor::testing {
namespace {

using wire::TObjectValue;

constexpr std::string_view kCommandOK =
    "{\"ObjectType\":\"toObject\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
    "\"TAGJSON\":\"Q09NTUFORE9L\"}";

class SqlMethods : public PoolerDatabaseTest {
 protected:
  PoolerReply Execute(std::string_view sql, bool execute, const CallOptions& options = {}) {
    return Call("ExecuteCommandJSON", PoolerRequest().Frame().Text("SQL", sql).Bool("Execute", execute), options);
  }
};

TEST_F(SqlMethods, SelectAnswersAllRowsAsResultData) {
  PoolerReply r = Execute("select id, nome, preco, criado, nota from item order by id", false);
  ASSERT_TRUE(r.handled);
  EXPECT_EQ(r.body, service::kStatusOK);
  EXPECT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 2);
  EXPECT_EQ(
      r.Result(),
      "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"false\", \"ValueType\":\"ovDataSet\", "
      "\"resultdata\":[{\"fields\":["
      "{\"Field\":\"id\", \"Type\":\"ftAutoInc\", \"Primary\":\"S\", \"Required\":\"N\", \"Size\":0, \"Precision\":0, "
      "\"ReadOnly\":\"S\", \"Autogeneration\":\"S\"}, "
      "{\"Field\":\"nome\", \"Type\":\"ftString\", \"Primary\":\"N\", \"Required\":\"S\", \"Size\":20, "
      "\"Precision\":0, "
      "\"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}, "
      "{\"Field\":\"preco\", \"Type\":\"ftFMTBcd\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":10, "
      "\"Precision\":2, "
      "\"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}, "
      "{\"Field\":\"criado\", \"Type\":\"ftDateTime\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":0, "
      "\"Precision\":0, "
      "\"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}, "
      "{\"Field\":\"nota\", \"Type\":\"ftWideMemo\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":0, "
      "\"Precision\":0, "
      "\"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}], \"buildside\":\"D\"}, "
      "{\"lines\":[{\"line0\":[1, \"Caf\\u00E9\", \"12D5\", \"3918373509\", \"bGluaGEgMQpsaW5oYSAy\"]}, "
      "{\"line1\":[2, \"Ch\\u00E1\", null, null, null]}]}]}");

  // With "dwencodestrings" the texts travel Base64-encoded.
  r = Execute("select nome from item where id = 1", false, {.encodeStrings = true});
  EXPECT_NE(r.Result().find("\"Encoded\":\"true\""), std::string::npos);
  EXPECT_NE(r.Result().find("{\"line0\":[\"Q2Fmw6k=\"]}"), std::string::npos) << r.Result();

  // No rows: the fields and no lines.
  r = Execute("select id from item where id < 0", false);
  EXPECT_NE(r.Result().find("{\"lines\":[]}"), std::string::npos) << r.Result();
}

TEST_F(SqlMethods, ExecuteRunsTheStatementAndCommitsIt) {
  PoolerReply r = Execute("update item set preco = 3 where preco is null or preco > 0", true);
  EXPECT_EQ(r.body, service::kStatusOK);
  EXPECT_FALSE(r.Error());
  EXPECT_EQ(r.Result(), kCommandOK);
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 2);
  EXPECT_EQ(Scalar("select count(*) from item where preco = 3"), "2");  // another connection sees it
}

TEST_F(SqlMethods, FailuresChangeNothingAndAnswerTheDatabaseMessage) {
  struct Case {
    const char* sql;
    bool execute;
    const char* message;
  } cases[] = {
      {"select * from itme", false, "doesn't exist"},
      {"update item set nome = 'x'", false, "The statement returns no result set"},  // ran, rolled back
      {"update item set nome = concat(nome, 'x') where id = :id", true, "Parameter 'id' has no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    PoolerReply r = Execute(c.sql, c.execute);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, service::kStatusNOK);
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find(c.message), std::string::npos) << r.Message();
    EXPECT_EQ(r.Result(), "");
    EXPECT_EQ(Scalar("select group_concat(nome order by id) from item"), "Caf\xC3\xA9,Ch\xC3\xA1");
  }
}

// Which missing parameter is answered 500 (the read escapes) and which fails the method.
TEST_F(SqlMethods, MissingParametersEscapeOrFailAsTheirReadsLie) {
  auto without = [](PoolerRequest request, std::string_view name) {
    request.params.Delete(request.params.ItemsString(name));
    return request;
  };
  const PoolerRequest execute = PoolerRequest().Frame().Text("SQL", "select 1").Bool("Execute", false);
  const PoolerRequest table = PoolerRequest().Frame().Text("rdwtablename", "item");
  auto copy = [](const PoolerRequest& r) { return PoolerRequest(r); };
  struct Escapes {
    const char* method;
    const PoolerRequest* request;
    const char* missing;
  } escapes[] = {
      {"ExecuteCommandJSON", &execute, "Error"},        {"ExecuteCommandJSON", &execute, "Pooler"},
      {"ExecuteCommandJSON", &execute, "Execute"},      {"ExecuteCommandPureJSON", &execute, "Execute"},
      {"ExecuteCommandJSONTB", &table, "rdwtablename"}, {"GetTableNames", &table, "Error"},
  };
  for (const Escapes& e : escapes) {
    SCOPED_TRACE(std::string(e.method) + " without " + e.missing);
    EXPECT_THROW(Call(e.method, without(copy(*e.request), e.missing)), wire::InvalidDWParam);
  }
  // Read inside the guard: the method fails with the encoded "Invalid DWParam", status 200.
  struct Fails {
    const char* method;
  } fails[] = {
      {"ExecuteCommandJSON"}, {"InsertMySQLReturnID"}, {"OpenDatasets"}, {"GetFieldNames"}, {"GetKeyFieldNames"}};
  for (const Fails& f : fails) {
    SCOPED_TRACE(f.method);
    PoolerReply r = Call(f.method, PoolerRequest().Frame().Bool("Execute", false));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, service::kStatusNOK);
    EXPECT_TRUE(r.Error());
    EXPECT_EQ(r.Param("MessageError").AsString(), wire::EncodeStrings("Invalid DWParam"));
  }
  // A failing method whose request has no "MessageError" cannot report it.
  PoolerRequest failing = without(copy(execute), "MessageError");
  failing.params.Param("SQL").SetAsString("select * from itme");
  EXPECT_THROW(Call("ExecuteCommandJSON", std::move(failing)), wire::InvalidDWParam);
  // A malformed "Params" is read before the guard.
  EXPECT_THROW(Call("ExecuteCommandJSON", copy(execute).Text("Params", "{not json")), wire::JsonSyntaxError);
  // An unknown pooler changes nothing: status OK, the statement not run.
  PoolerRequest other = copy(execute);
  other.params.Param("Pooler").SetAsString("TDM_RDW.Nothing");
  other.params.Param("SQL").SetAsString("update item set nome = 'x'");
  other.params.Param("Execute").SetAsBoolean(true);
  PoolerReply r = Call("ExecuteCommandJSON", std::move(other));
  EXPECT_EQ(r.body, service::kStatusOK);
  EXPECT_EQ(r.Param("Result").IsNull(), true);
  EXPECT_EQ(Scalar("select count(*) from item where nome = 'x'"), "0");
}

TEST_F(SqlMethods, ParametersBindByTheirOwnTypes) {
  const std::string params = ParamsText({
      {"nome,x", TObjectValue::ovString, "L\xC3\xA1pis", true},  // first comma removed: binds :nomex
      {"preco", TObjectValue::ovFloat, "1D5", false},
      {"criado", TObjectValue::ovDateTime, "3155846400", false},  // 2000-01-01 00:00
      {"nota", TObjectValue::ovMemo, "memo", false},
      {"foto", TObjectValue::ovBlob, "AAEC", true},
      {"unused", TObjectValue::ovInteger, "7", false},  // no marker uses it
  });
  PoolerReply r = Call(
      "ExecuteCommandJSON",
      PoolerRequest()
          .Frame()
          .Text("SQL",
                "insert into item (nome, preco, criado, nota, foto) values (:nomex, :preco, :criado, :nota, :foto)")
          .Text("Params", params)
          .Bool("Execute", true));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Scalar("select concat_ws('|', nome, preco, criado, nota, hex(foto)) from item where id = 3"),
            "L\xC3\xA1pis|1.50|2000-01-01 00:00:00|memo|000102");

  // A text that does not convert to its type fails the whole statement.
  r = Call("ExecuteCommandJSON",
           PoolerRequest()
               .Frame()
               .Text("SQL", "insert into item (nome, preco) values ('z', :preco)")
               .Text("Params",
                     "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
                     "\"ValueType\":\"ovInteger\", \"PRECO\":\"doze\"}")
               .Bool("Execute", true));
  EXPECT_TRUE(r.Error());
  EXPECT_EQ(Scalar("select count(*) from item where nome = 'z'"), "0");
}

TEST_F(SqlMethods, PureFormsIgnoreParams) {
  auto request = [](bool withParams) {
    PoolerRequest r = PoolerRequest().Frame().Text("SQL", "select nome from item where id = 2").Bool("Execute", false);
    if (withParams) r.Text("Params", "{malformed");
    return r;
  };
  PoolerReply with = Call("ExecuteCommandPureJSON", request(true));
  PoolerReply without = Call("ExecuteCommandPureJSON", request(false));
  EXPECT_FALSE(with.Error()) << with.Message();
  EXPECT_EQ(with.Result(), without.Result());
  EXPECT_NE(with.Result().find("Ch\\u00E1"), std::string::npos);
}

TEST_F(SqlMethods, TableFormsAnswerTheWholeTable) {
  for (const char* method : {"ExecuteCommandJSONTB", "ExecuteCommandPureJSONTB"}) {
    SCOPED_TRACE(method);
    PoolerReply r = Call(method, PoolerRequest().Frame().Text("rdwtablename", "item"));
    EXPECT_FALSE(r.Error()) << r.Message();
    EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 0);
    EXPECT_NE(r.Result().find("{\"line1\":[2, \"Ch\\u00E1\""), std::string::npos) << r.Result();
    r = Call(method, PoolerRequest().Frame().Text("rdwtablename", "item` where 1=0; drop table item; --"));
    EXPECT_TRUE(r.Error());
  }
  EXPECT_EQ(Scalar("select count(*) from item"), "2");
}

TEST_F(SqlMethods, InsertMySQLReturnIDAnswersTheNewKey) {
  auto insert = [](const char* sql, std::optional<std::string> params = std::nullopt) {
    PoolerRequest r = PoolerRequest().Frame().Text("SQL", sql);
    if (params) r.Text("Params", *params);
    return r;
  };
  PoolerReply r = Call("InsertMySQLReturnID", insert("insert into item (nome) values ('novo')"));
  EXPECT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Result(), "3");
  // Both names run the same method; parameters are matched by name, blank numbers stay null.
  r = Call(
      "InsertMySQLReturnID_PARAMS",
      insert("insert into item (nome, preco) values (:nome, :preco)",
             ParamsText({{"PRECO", TObjectValue::ovFloat, "  ", false}, {"nome", TObjectValue::ovString, "p", true}})));
  EXPECT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Result(), "4");
  EXPECT_EQ(Scalar("select concat(nome, '/', ifnull(preco, 'null')) from item where id = 4"), "p/null");

  // A statement parameter that no request parameter gives a value fails; nothing is stored.
  r = Call("InsertMySQLReturnID", insert("insert into item (nome, preco) values (:nome, :preco)",
                                         ParamsText({{"nome", TObjectValue::ovString, "q", true}})));
  EXPECT_TRUE(r.Error());
  EXPECT_EQ(r.Message(), "Parameter 'preco' has no value");
  EXPECT_EQ(r.Result(), "-1");

  r = Call("InsertMySQLReturnID", insert("insert into item (nome) values (null)"));
  EXPECT_TRUE(r.Error());
  EXPECT_EQ(r.body, service::kStatusNOK);
  EXPECT_EQ(r.Result(), "-1");
  EXPECT_NE(r.Message().find("cannot be null"), std::string::npos) << r.Message();
  EXPECT_EQ(Scalar("select count(*) from item"), "4");
}

std::string Line(std::string_view sql, std::optional<std::string> params = std::nullopt, bool binary = false,
                 bool compatible = false) {
  std::string line = "[\"" + wire::EncodeStrings(sql) + "\"";
  if (params || binary) line += ", \"" + wire::EncodeStrings(params.value_or("")) + "\"";
  if (binary) line += std::string(", \"true\", \"false\", \"") + (compatible ? "true" : "false") + "\"";
  return line + "]";
}

TEST_F(SqlMethods, OpenDatasetsAnswersEachDatasetOrTheErrorPair) {
  auto open = [&](const std::string& lines, const CallOptions& options = {}) {
    return Call("OpenDatasets", PoolerRequest().Frame().Text("LinesDataset", lines), options);
  };
  const std::string first =
      Line("select nome from item where id = :id", ParamsText({{"id", TObjectValue::ovInteger, "1", false}}));
  const std::string second = Line("select count(*) as n from item");
  PoolerReply r = open("[" + first + ", " + second + "]");
  ASSERT_FALSE(r.Error()) << r.Message();
  const std::string result = r.Result();
  ASSERT_TRUE(result.starts_with("[{\"ObjectType\":\"toDataset\"")) << result;
  EXPECT_NE(result.find("{\"line0\":[\"Caf\\u00E9\"]}]}]}, {\"ObjectType\":\"toDataset\""), std::string::npos)
      << result;
  EXPECT_TRUE(result.ends_with("{\"line0\":[2]}]}]}]")) << result;

  r = open("[" + second + ", " + Line("select * from nowhere") + "]");
  EXPECT_TRUE(r.Error());
  EXPECT_EQ(r.Result(), "[" + pooler::ErrorPair(r.Message()) + "]");

  // A binary dataset travels as Base64 inside {"BinaryRequest":...}; with a binary request the
  // whole answer is a blob.
  r = open("[" + Line("select id from item", std::nullopt, true, true) + "]", {.binaryRequest = true});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Param("Result").ObjectValue(), TObjectValue::ovBlob);
  const std::string text = r.Param("Result").SaveToStream();
  ASSERT_TRUE(text.starts_with("[{\"BinaryRequest\":\"")) << text;
  const std::string stream = wire::DecodeBase64(text.substr(19, text.size() - 19 - 3));
  EXPECT_EQ(pooler::ReadCompatibleBinary(stream).RowCount(), 2u);

  r = open("[[1, 2], {\"a\":1}]");
  EXPECT_TRUE(r.Error());
}

TEST_F(SqlMethods, BinaryResultsReadBack) {
  const char* sql = "select id, nome, preco, criado, nota, foto from item order by id";
  PoolerReply r = Execute(sql, false, {.binaryRequest = true});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Param("Result").ObjectValue(), TObjectValue::ovBlob);
  const wire::MemDataset fds = db::ReadFireDACStream(r.Param("Result").SaveToStream());
  ASSERT_EQ(fds.RowCount(), 2u);
  ASSERT_EQ(fds.Fields().size(), 6u);
  EXPECT_EQ(fds.Fields()[1].type, TObjectValue::ovWideString);
  EXPECT_EQ(std::get<std::string>(fds.Rows()[0][1]), "Caf\xC3\xA9");
  EXPECT_EQ(std::get<std::string>(fds.Rows()[0][2]), "12.5");
  EXPECT_EQ(std::get<std::string>(fds.Rows()[0][5]), std::string("\x00\xFF\x10", 3));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(fds.Rows()[1][3]));

  // Compatible mode: with "Params" as asked, without them never.
  PoolerRequest request = PoolerRequest().Frame().Text("SQL", sql).Text("Params", "").Bool("Execute", false);
  r = Call("ExecuteCommandJSON", std::move(request), {.binaryRequest = true, .binaryCompatibleMode = true});
  ASSERT_FALSE(r.Error()) << r.Message();
  const wire::MemDataset compatible = pooler::ReadCompatibleBinary(r.Param("Result").SaveToStream());
  ASSERT_EQ(compatible.RowCount(), 2u);
  EXPECT_EQ(compatible.Fields()[1].name, "nome");
  EXPECT_EQ(compatible.Fields()[1].size, 20);
  EXPECT_TRUE(compatible.Fields()[1].required);
  EXPECT_EQ(std::get<std::string>(compatible.Rows()[0][1]), "Caf\xC3\xA9");
  EXPECT_EQ(std::get<double>(compatible.Rows()[0][2]), 12.5);
  EXPECT_EQ(std::get<std::string>(compatible.Rows()[0][5]), std::string("\x00\xFF\x10", 3));

  r = Execute(sql, false, {.binaryRequest = true, .binaryCompatibleMode = true});
  EXPECT_NO_THROW(db::ReadFireDACStream(r.Param("Result").SaveToStream()));

  // Execute with a binary request: an empty blob.
  r = Execute("update item set preco = 1 where id = 1", true, {.binaryRequest = true});
  EXPECT_FALSE(r.Error());
  EXPECT_EQ(r.Param("Result").SaveToStream(), "");
}

TEST_F(SqlMethods, DatabaseListsNameBaseTablesFieldsAndKeys) {
  struct Case {
    const char* method;
    const char* table;
    const char* lines;
  } cases[] = {
      {"GetTableNames", nullptr, "cor\r\nitem\r\n"},
      {"GetFieldNames", "item", "id\r\nnome\r\npreco\r\ncriado\r\nnota\r\nfoto\r\n"},
      {"GetKeyFieldNames", "cor", "loja\r\ncod\r\n"},
      {"GetKeyFieldNames", "nowhere", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    PoolerRequest request = PoolerRequest().Frame();
    if (c.table) request.Text("TableName", c.table);
    PoolerReply r = Call(c.method, std::move(request));
    EXPECT_FALSE(r.Error()) << r.Message();
    EXPECT_EQ(r.body, service::kStatusOK);
    EXPECT_EQ(r.Result(), c.lines);
  }
}

TEST_F(SqlMethods, ConnectionDefinitionsSwitchTheRequestsDatabase) {
  const std::string other = NewDatabase();
  {
    db::ConnectionSettings s = Settings();
    s.database = other;
    db::Connection c(s);
    c.Execute("CREATE TABLE item (id INT PRIMARY KEY, nome VARCHAR(20))");
    c.Execute("INSERT INTO item VALUES (7, 'outro')");
  }
  wire::TConnectionDefs defs;
  defs.databasetype = wire::TDatabaseType::dbtMySQL;
  defs.hostname = Settings().host;
  defs.databasename = other;
  defs.username = Settings().user;
  defs.password = Settings().password;
  PoolerReply r = Execute("select nome from item", false, {.connectionDefs = defs});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_NE(r.Result().find("{\"line0\":[\"outro\"]}"), std::string::npos) << r.Result();

  // The connection definitions as a client sends them, the type name in any case.
  std::string json = defs.ToJSON();
  json.replace(json.find(wire::EncodeStrings("dbtMySQL")), wire::EncodeStrings("dbtMySQL").size(),
               wire::EncodeStrings("DBTMYSQL"));
  r = Execute("select count(*) from item", false, {.connectionDefs = wire::TConnectionDefs::FromJSON(json)});
  EXPECT_NE(r.Result().find("{\"line0\":[1]}"), std::string::npos) << r.Result();

  // Engines without a driver here, and hosts the operator did not admit, run nothing.
  defs.databasetype = wire::TDatabaseType::dbtPostgreSQL;
  r = Execute("update item set nome = 'x'", true, {.connectionDefs = defs});
  EXPECT_TRUE(r.Error());
  EXPECT_NE(r.Message().find("dbtPostgreSQL"), std::string::npos) << r.Message();
  defs.databasetype = wire::TDatabaseType::dbtMySQL;
  r = Execute("update item set nome = 'x'", true, {.connectionDefs = defs, .connectionDefsHosts = {"db.example"}});
  EXPECT_TRUE(r.Error());
  EXPECT_NE(r.Message().find("may not name the host"), std::string::npos) << r.Message();
  r = Call("InsertMySQLReturnID", PoolerRequest().Frame().Text("SQL", "insert into item values (8, 'y')"),
           {.connectionDefs = defs, .connectionDefsHosts = {"db.example"}});
  EXPECT_EQ(r.Result(), "0");  // failed before the statement ran
  EXPECT_EQ(Scalar("select count(*) from item where nome = 'x'"), "0");
  r = Execute("select count(*) from item", false,
              {.connectionDefs = defs, .connectionDefsHosts = {"DB.example", Settings().host}});
  EXPECT_FALSE(r.Error()) << r.Message();
}

// A request with connection definitions connects on its own: it neither takes the pooled
// connection nor leaves its own in the pool, whatever it did on it.
TEST_F(SqlMethods, ConnectionDefinitionsStayOutOfThePool) {
  auto pool = std::make_shared<db::ConnectionPool>(Settings(), 1);
  auto connectionId = [](const PoolerReply& r) {
    const std::string result = r.Result();
    const std::size_t at = result.find("{\"line0\":[");
    return at == std::string::npos ? result : result.substr(at, result.find_first_of(",]", at) - at);
  };
  const std::string pooled = connectionId(Execute("select connection_id()", false, {.pool = pool}));
  EXPECT_EQ(pool->Stats().idle, 1u);

  wire::TConnectionDefs defs;
  defs.databasetype = wire::TDatabaseType::dbtMySQL;
  defs.hostname = Settings().host;
  defs.databasename = Settings().database;
  defs.username = Settings().user;
  defs.password = Settings().password;
  PoolerReply r = Execute("select connection_id(), @left := 'behind'", false, {.connectionDefs = defs, .pool = pool});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_NE(connectionId(r), pooled);
  EXPECT_EQ(pool->Stats().idle, 1u);
  EXPECT_EQ(pool->Stats().busy, 0u);

  r = Execute("select connection_id(), @left is null", false, {.pool = pool});
  EXPECT_EQ(connectionId(r), pooled);
  EXPECT_NE(r.Result().find(", 1]"), std::string::npos) << r.Result();
}

}  // namespace
}  // namespace tolvanor::testing
