// The remote SQL methods (ExecuteCommand*, InsertMySQLReturnID, OpenDatasets and the database
// lists) dispatched as the intake hands them over, against a database of each test's own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "codec/firedac_reader.h"
#include "massive_builder.h"
#include "pooler/compatible_binary.h"
#include "pooler/pooler_test.h"
#include "pooler/result_forms.h"
#include "service/status_texts.h"
#include "wire/base64.h"
#include "wire/errors.h"

namespace tolvanor::testing {
namespace {

using wire::TObjectValue;

// A loopback TCP port that accepts connections and closes them at once: a service that is no
// database. Port() of a temporary gives a port that was free and is closed again.
class Listener {
 public:
  // Binds to loopback with sin_port left zero by the value-initialised a{}, so the kernel picks a
  // free port. getsockname then writes the chosen address back into the same struct, and port_
  // takes it. Any failed step throws before the accepter thread starts, so a thrown constructor
  // never leaves a running thread behind.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The || chain short-circuits: a failed bind skips listen and getsockname, and a failed listen
    // skips getsockname, so len and a are only read back after both succeeded.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(a.sin_port);
    // The accepter closes every connection as soon as it is accepted. A client therefore sees its
    // connect succeed and then an immediate close, with nothing sent, which is how a port that is
    // "no database" behaves.
    accepter_ = std::thread([this] {
      while (true) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts the socket down, which ends the loop; stop_ is
        // only consulted after accept returns.
        if (c < 0 || stop_) break;
        ::close(c);
      }
    });
  }
  // The order matters: stop_ is set first, shutdown wakes the blocked accept, and join waits for
  // the thread before close. The thread therefore never calls accept on a descriptor that is
  // already closed.
  ~Listener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    accepter_.join();
    ::close(fd_);
  }
  unsigned Port() const { return port_; }

 private:
  // Listening socket; -1 until the constructor's socket call.
  int fd_ = -1;
  // Port in host byte order, as converted by ntohs.
  unsigned port_ = 0;
  // Atomic because the destructor's thread writes it while the accepter thread reads it.
  std::atomic<bool> stop_{false};
  std::thread accepter_;
};

// The Result parameter a statement run with Execute true answers: an encoded string object. Tests
// compare it whole rather than decoding it.
constexpr std::string_view kCommandOK =
    "{\"ObjectType\":\"toObject\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
    "\"TAGJSON\":\"Q09NTUFORE9L\"}";

// The PoolerDatabaseTest base supplies Call, Scalar, Exec, Settings, conn and NewDatabase. As the
// tests below use it, the item table starts with ids 1 and 2.
class SqlMethods : public PoolerDatabaseTest {
 protected:
  // Every call through this helper goes to ExecuteCommandJSON with a framed request holding only
  // SQL and Execute. It never sends "Params", which matters for compatible binary mode below.
  PoolerReply Execute(std::string_view sql, bool execute, const CallOptions& options = {}) {
    return Call("ExecuteCommandJSON", PoolerRequest().Frame().Text("SQL", sql).Bool("Execute", execute), options);
  }
  // Connection definitions naming this test's database over TCP, as the test database's own
  // account (scripts/test makes the database listen on a loopback port).
  wire::TConnectionDefs TcpDefinitions() {
    // 0 means the port is not configured. ADD_FAILURE records the failure but returns the
    // definitions anyway, with port 0, so the test goes on and fails at connect.
    const unsigned port = TestDatabaseTcpPort();
    if (port == 0) ADD_FAILURE() << "TOLVANOR_TEST_DB_PORT is not set: run the tests through scripts/test";
    wire::TConnectionDefs defs;
    defs.databasetype = wire::TDatabaseType::dbtMySQL;
    defs.hostname = "127.0.0.1";
    defs.dbPort = static_cast<int>(port);
    // The database name and login are the test database's own, so only the host, port or type
    // needs changing to build a failing case.
    defs.databasename = Settings().database;
    defs.username = Settings().user;
    defs.password = Settings().password;
    return defs;
  }
};

// A select with Execute false answers a toDataset object: a fields array describing each column,
// then a lines array of rows named line0, line1 and so on.
TEST_F(SqlMethods, SelectAnswersAllRowsAsResultData) {
  PoolerReply r = Execute("select id, nome, preco, criado, nota from item order by id", false);
  ASSERT_TRUE(r.handled);
  EXPECT_EQ(r.body, service::kStatusOK);
  EXPECT_FALSE(r.Error()) << r.Message();
  // For a select, RowsAffected counts the rows returned: the two rows of item.
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 2);
  // The expected text fixes the descriptors: id is an auto-increment primary key marked read-only,
  // nome has size 20 and is required, preco has size 10 and precision 2. Row 2's three trailing
  // nulls show that NULL columns are written as null.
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
  // encodeStrings flips the header's Encoded flag as well as the texts themselves.
  EXPECT_NE(r.Result().find("\"Encoded\":\"true\""), std::string::npos);
  EXPECT_NE(r.Result().find("{\"line0\":[\"Q2Fmw6k=\"]}"), std::string::npos) << r.Result();

  // No rows: the fields and no lines.
  r = Execute("select id from item where id < 0", false);
  // A result with no rows still carries its fields and answers an empty lines array rather than
  // omitting it.
  EXPECT_NE(r.Result().find("{\"lines\":[]}"), std::string::npos) << r.Result();
}

// Both rows match the where clause, row 1 through preco > 0 and row 2 through preco is null, so
// RowsAffected is 2.
TEST_F(SqlMethods, ExecuteRunsTheStatementAndCommitsIt) {
  PoolerReply r = Execute("update item set preco = 3 where preco is null or preco > 0", true);
  EXPECT_EQ(r.body, service::kStatusOK);
  EXPECT_FALSE(r.Error());
  EXPECT_EQ(r.Result(), kCommandOK);
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 2);
  // Scalar reads over a separate connection, so seeing the 2 there proves the update was
  // committed, not only run.
  EXPECT_EQ(Scalar("select count(*) from item where preco = 3"), "2");  // another connection sees it
}

// Three failures: a misspelled table, an update sent with Execute false that runs and is rolled
// back because it has no result set, and an unbound :id. Each answers HTTP 200 with body NOK and
// an empty Result.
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
    // The names are unchanged after every case, including the second, whose update would otherwise
    // have set every nome to 'x'.
    EXPECT_EQ(Scalar("select group_concat(nome order by id) from item"), "Caf\xC3\xA9,Ch\xC3\xA1");
  }
}

// Which missing parameter is answered 500 (the read escapes) and which fails the method.
TEST_F(SqlMethods, MissingParametersEscapeOrFailAsTheirReadsLie) {
  // Takes the request by value and deletes the named parameter from that copy; the ItemsString
  // lookup finds the item to delete.
  auto without = [](PoolerRequest request, std::string_view name) {
    request.params.Delete(request.params.ItemsString(name));
    return request;
  };
  const PoolerRequest execute = PoolerRequest().Frame().Text("SQL", "select 1").Bool("Execute", false);
  const PoolerRequest table = PoolerRequest().Frame().Text("rdwtablename", "item");
  // Explicit copies keep the shared execute and table requests intact between iterations.
  auto copy = [](const PoolerRequest& r) { return PoolerRequest(r); };
  // For these pairs the missing parameter is read outside the method's guard, so InvalidDWParam
  // leaves Call as an exception instead of becoming a reply.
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
  // Each request holds only the frame and Execute. The methods' required texts are read inside the
  // guard, so each ends in a NOK reply with the error in MessageError.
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
  // Scalar finding no 'x' rows proves the update was not run.
  EXPECT_EQ(Scalar("select count(*) from item where nome = 'x'"), "0");
}

TEST_F(SqlMethods, ParametersBindByTheirOwnTypes) {
  // ParamsText turns each row (name, value type, text and a flag) into the Params JSON. Each type
  // here exercises its own conversion on binding.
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
  // The insert gets id 3 because the table holds ids 1 and 2. The concat_ws read-back shows preco
  // stored with two decimals and foto stored as bytes.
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

// Both requests are answered identically, even though one carries a Params text that is not JSON
// at all, so the Pure form never parses it.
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

// The table forms take only rdwtablename and answer every row of that table. RowsAffected is 0
// here, unlike the 2 ExecuteCommandJSON gives for the same rows.
TEST_F(SqlMethods, TableFormsAnswerTheWholeTable) {
  for (const char* method : {"ExecuteCommandJSONTB", "ExecuteCommandPureJSONTB"}) {
    SCOPED_TRACE(method);
    PoolerReply r = Call(method, PoolerRequest().Frame().Text("rdwtablename", "item"));
    EXPECT_FALSE(r.Error()) << r.Message();
    EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 0);
    EXPECT_NE(r.Result().find("{\"line1\":[2, \"Ch\\u00E1\""), std::string::npos) << r.Result();
    // A table name that tries to close the quoting and append statements fails. The count of 2
    // after the loop shows the table was neither dropped nor changed.
    r = Call(method, PoolerRequest().Frame().Text("rdwtablename", "item` where 1=0; drop table item; --"));
    EXPECT_TRUE(r.Error());
  }
  EXPECT_EQ(Scalar("select count(*) from item"), "2");
}

// Result is the new auto-increment key as text: 3 and 4 for the two inserts that succeed, and "-1"
// for each insert that fails.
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

  // nome is a required column, so inserting NULL fails in the database itself. The body is NOK and
  // the database's "cannot be null" message is passed through.
  r = Call("InsertMySQLReturnID", insert("insert into item (nome) values (null)"));
  EXPECT_TRUE(r.Error());
  EXPECT_EQ(r.body, service::kStatusNOK);
  EXPECT_EQ(r.Result(), "-1");
  EXPECT_NE(r.Message().find("cannot be null"), std::string::npos) << r.Message();
  // 4 rows: the two originals plus ids 3 and 4; neither failed insert left a row.
  EXPECT_EQ(Scalar("select count(*) from item"), "4");
}

// Builds one LinesDataset entry as a JSON array of encoded texts. Line("q") gives ["<q>"]. Adding
// params or binary appends the encoded Params, empty when none are given. Binary then appends
// "true", "false" and the compatible flag, so Line("q", nullopt, true, true) has five elements.
std::string Line(std::string_view sql, std::optional<std::string> params = std::nullopt, bool binary = false,
                 bool compatible = false) {
  std::string line = "[\"" + wire::EncodeStrings(sql) + "\"";
  if (params || binary) line += ", \"" + wire::EncodeStrings(params.value_or("")) + "\"";
  if (binary) line += std::string(", \"true\", \"false\", \"") + (compatible ? "true" : "false") + "\"";
  return line + "]";
}

// OpenDatasets answers a JSON array with one dataset per entry, in entry order. If any entry
// fails, the whole Result becomes an array holding only the error pair.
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
  // The expected text spans the end of the first dataset (the row with id 1) and the start of the
  // second, which proves the two are joined in order.
  EXPECT_NE(result.find("{\"line0\":[\"Caf\\u00E9\"]}]}]}, {\"ObjectType\":\"toDataset\""), std::string::npos)
      << result;
  EXPECT_TRUE(result.ends_with("{\"line0\":[2]}]}]}]")) << result;

  r = open("[" + second + ", " + Line("select * from nowhere") + "]");
  EXPECT_TRUE(r.Error());
  // The first entry succeeded on its own, but its dataset is dropped: the answer is the error pair
  // alone.
  EXPECT_EQ(r.Result(), "[" + pooler::ErrorPair(r.Message()) + "]");

  // A binary dataset travels as Base64 inside {"BinaryRequest":...}; with a binary request the
  // whole answer is a blob.
  r = open("[" + Line("select id from item", std::nullopt, true, true) + "]", {.binaryRequest = true});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Param("Result").ObjectValue(), TObjectValue::ovBlob);
  const std::string text = r.Param("Result").SaveToStream();
  ASSERT_TRUE(text.starts_with("[{\"BinaryRequest\":\"")) << text;
  // 19 is the length of [{"BinaryRequest":" and 3 the length of the closing "}], so the substring
  // is exactly the Base64 payload. It decodes to a compatible binary stream holding item's two
  // rows.
  const std::string stream = wire::DecodeBase64(text.substr(19, text.size() - 19 - 3));
  EXPECT_EQ(pooler::ReadCompatibleBinary(stream).RowCount(), 2u);

  // Entries that are not arrays of texts, such as an array of numbers or an object, fail the call.
  r = open("[[1, 2], {\"a\":1}]");
  EXPECT_TRUE(r.Error());
}

// A binary request answers a blob holding a FireDAC stream, which ReadFireDACStream parses back
// into typed rows.
TEST_F(SqlMethods, BinaryResultsReadBack) {
  const char* sql = "select id, nome, preco, criado, nota, foto from item order by id";
  PoolerReply r = Execute(sql, false, {.binaryRequest = true});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Param("Result").ObjectValue(), TObjectValue::ovBlob);
  const wire::MemDataset fds = codec::ReadFireDACStream(r.Param("Result").SaveToStream());
  ASSERT_EQ(fds.RowCount(), 2u);
  ASSERT_EQ(fds.Fields().size(), 6u);
  // nome reads back as a wide string. preco comes back as the decimal text "12.5", not a double,
  // and row 2's NULL criado is an empty variant.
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

  // The helper sends no Params, so although compatible mode is asked for, the blob is still a
  // FireDAC stream and parses as one.
  r = Execute(sql, false, {.binaryRequest = true, .binaryCompatibleMode = true});
  EXPECT_NO_THROW(codec::ReadFireDACStream(r.Param("Result").SaveToStream()));

  // Execute with a binary request: an empty blob.
  r = Execute("update item set preco = 1 where id = 1", true, {.binaryRequest = true});
  EXPECT_FALSE(r.Error());
  EXPECT_EQ(r.Param("Result").SaveToStream(), "");
}

// Each list answers names ending in CRLF. GetTableNames lists only base tables, and
// GetKeyFieldNames gives cor's key in its key order. An unknown table answers an empty text with
// no error.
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
    // GetTableNames needs no TableName, so that case sends the request without one.
    if (c.table) request.Text("TableName", c.table);
    PoolerReply r = Call(c.method, std::move(request));
    EXPECT_FALSE(r.Error()) << r.Message();
    EXPECT_EQ(r.body, service::kStatusOK);
    EXPECT_EQ(r.Result(), c.lines);
  }
}

TEST_F(SqlMethods, ConnectionDefinitionsSwitchTheRequestsDatabase) {
  // A second database with its own item table holding only id 7. Its rows can therefore only
  // appear if the request really switched databases.
  const std::string other = NewDatabase();
  {
    db::ConnectionSettings s = Settings();
    s.database = other;
    db::Connection c(s);
    c.Execute("CREATE TABLE item (id INT PRIMARY KEY, nome VARCHAR(20))");
    c.Execute("INSERT INTO item VALUES (7, 'outro')");
  }
  wire::TConnectionDefs defs = TcpDefinitions();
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
  // Result "0" here, where the insert fails before it runs, unlike the "-1" a statement that fails
  // in the database answers.
  EXPECT_EQ(r.Result(), "0");  // failed before the statement ran
  EXPECT_EQ(Scalar("select count(*) from item where nome = 'x'"), "0");
  // The admitted list now names defs.hostname itself, so the same definitions are accepted.
  r = Execute("select count(*) from item", false,
              {.connectionDefs = defs, .connectionDefsHosts = {"DB.example", defs.hostname}});
  EXPECT_FALSE(r.Error()) << r.Message();
}

// A request with connection definitions connects on its own: it neither takes the pooled
// connection nor leaves its own in the pool, whatever it did on it.
TEST_F(SqlMethods, ConnectionDefinitionsStayOutOfThePool) {
  // A pool built on the test's own settings. Its Stats let the test check that
  // connection-definition requests neither take a pooled connection nor add one.
  auto pool = std::make_shared<db::ConnectionPool>(Settings(), 1);
  // Extracts the first column of line0 together with its prefix, e.g. {"line0":[42 from a row
  // starting with 42, cut at the first comma or bracket. If there is no line0 it returns the whole
  // result, so the comparisons still differ.
  auto connectionId = [](const PoolerReply& r) {
    const std::string result = r.Result();
    const std::size_t at = result.find("{\"line0\":[");
    return at == std::string::npos ? result : result.substr(at, result.find_first_of(",]", at) - at);
  };
  const std::string pooled = connectionId(Execute("select connection_id()", false, {.pool = pool}));
  EXPECT_EQ(pool->Stats().idle, 1u);

  wire::TConnectionDefs defs = TcpDefinitions();
  // The session variable @left is set on the definitions' own connection. The idle count of 1 and
  // busy count of 0 show that connection was not returned to the pool.
  PoolerReply r = Execute("select connection_id(), @left := 'behind'", false, {.connectionDefs = defs, .pool = pool});
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_NE(connectionId(r), pooled);
  EXPECT_EQ(pool->Stats().idle, 1u);
  EXPECT_EQ(pool->Stats().busy, 0u);

  // Back on the pooled connection, the id matches and "@left is null" yields 1, shown by ", 1]".
  // The variable set by the definitions request never reached this session.
  r = Execute("select connection_id(), @left is null", false, {.pool = pool});
  EXPECT_EQ(connectionId(r), pooled);
  EXPECT_NE(r.Result().find(", 1]"), std::string::npos) << r.Result();
}

// Definitions that would log in as the service, and targets that cannot be reached or refuse
// the login: nothing runs, and the caller learns only that the target failed, in the same words
// whatever the port's state.
TEST_F(SqlMethods, ConnectionDefinitionsNeverBorrowTheServicesLoginAndFailAlike) {
  // A port on which nothing listens, and one on which something that is no database does.
  Listener silent;
  // Even without a database, silent accepts connections, while nothing listens any longer on the
  // closed port.
  const unsigned closed = Listener().Port();  // bound then closed again
  const wire::TConnectionDefs good = TcpDefinitions();
  const auto dbPort = static_cast<unsigned>(good.dbPort);
  struct Case {
    const char* name;
    std::string host;
    unsigned port;
    std::string user;
    std::string password;
    std::string message;
  } cases[] = {
      {"empty user", "127.0.0.1", dbPort, "", good.password, "Connection definitions must name a database user"},
      {"blank user", "127.0.0.1", dbPort, " ", good.password, "Connection definitions must name a database user"},
      // The service's own host (reached through its socket) is reached over TCP like any other.
      {"the service's own host", Settings().host, closed, good.username, good.password,
       "cannot connect to " + Settings().host + ":" + std::to_string(closed)},
      {"closed port", "127.0.0.1", closed, good.username, good.password,
       "cannot connect to 127.0.0.1:" + std::to_string(closed)},
      {"listening port, no database", "127.0.0.1", silent.Port(), good.username, good.password,
       "cannot connect to 127.0.0.1:" + std::to_string(silent.Port())},
      {"wrong password", "127.0.0.1", dbPort, good.username, "wrong-password",
       "cannot connect to 127.0.0.1:" + std::to_string(dbPort)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::TConnectionDefs defs = good;
    defs.hostname = c.host;
    defs.dbPort = static_cast<int>(c.port);
    defs.username = c.user;
    defs.password = c.password;
    // Each case tries to insert a 'leak' row, so any case that reached a database would show in
    // the final count.
    PoolerReply r = Execute("insert into item (nome) values ('leak')", true, {.connectionDefs = defs});
    EXPECT_TRUE(r.Error());
    EXPECT_EQ(r.Message(), c.message);
  }
  EXPECT_EQ(Scalar("select count(*) from item where nome = 'leak'"), "0");
}

// With read-only on, every way remote SQL has to write fails and changes nothing; reads go on.
TEST_F(SqlMethods, ReadOnlyRefusesEveryWrite) {
  // One MassiveSQLCache entry in execute mode with the SQL encoded and every other field empty.
  auto entry = [](std::string_view sql) {
    return "{\"MassiveSQLMode\":\"msqlExecute\", \"SQL\":\"" + wire::EncodeStrings(sql) +
           "\", \"Params\":\"\", \"Bookmark\":\"\", \"BinaryRequest\":\"false\", \"FetchRowSQL\":\"\", "
           "\"LockSQL\":\"\", \"UnlockSQL\":\"\"}";
  };
  // A massive buffer for item with one insert of id 9 and nome 'massive', so ApplyUpdates has a
  // real write to attempt.
  const std::string insertLine = InsertLine({Raw("9"), Str("massive")});
  const std::string buffer =
      MassiveBuffer("item", {MassiveField("id", "ovInteger", true), MassiveField("nome", "ovString", false)}, {insertLine});
  struct Case {
    const char* method;
    PoolerRequest request;
  } cases[] = {
      {"ExecuteCommandJSON", PoolerRequest().Frame().Text("SQL", "update item set nome = 'w'").Bool("Execute", true)},
      {"ExecuteCommandPureJSON",
       PoolerRequest().Frame().Text("SQL", "delete from item").Bool("Execute", true)},
      {"ExecuteCommandPureJSON",
       PoolerRequest().Frame().Text("SQL", "create table made (i int)").Bool("Execute", true)},
      {"InsertMySQLReturnID", PoolerRequest().Frame().Text("SQL", "insert into item (nome) values ('w')")},
      {"ApplyUpdates", PoolerRequest().Frame().Text("Massive", buffer)},
      // After the query of an apply-updates: it runs outside the adapter's transaction.
      {"ApplyUpdates", PoolerRequest().Frame().Text("Massive", MassiveBuffer("item", {}, {})).Text("SQL", "delete from item")},
      // Ending the read-only transaction and asking for a writable one changes nothing either.
      {"ProcessMassiveSQLCache",
       PoolerRequest().Frame().Text("MassiveSQLCache", "[" + entry("commit") + ", " +
                                                           entry("set session transaction read write") + ", " +
                                                           entry("delete from item") + "]")},
  };
  // Case is taken by non-const reference because each request is moved into Call.
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.request.params.ToJSON().substr(0, 0));
    PoolerReply r = Call(c.method, std::move(c.request), {.readOnly = true});
    EXPECT_TRUE(r.Error()) << c.method;
    EXPECT_EQ(r.body, service::kStatusNOK);
  }
  // The names are unchanged and no table named made exists, so no case's write took effect, not
  // even the cache that commits and then asks for read write first.
  EXPECT_EQ(Scalar("select group_concat(nome order by id) from item"), "Caf\xC3\xA9,Ch\xC3\xA1");
  EXPECT_EQ(Scalar("select count(*) from information_schema.tables where table_schema = database() and table_name = 'made'"), "0");
  // Read-only still answers selects.
  PoolerReply read = Execute("select count(*) from item", false, {.readOnly = true});
  EXPECT_FALSE(read.Error()) << read.Message();
  EXPECT_NE(read.Result().find("{\"line0\":[2]}"), std::string::npos) << read.Result();
}

// Results are rendered as their rows arrive from the database. Each form must give exactly the
// bytes of the same result fetched whole first: every MySQL type, NULL in every column, values
// longer than the column slots of the row stream (64 KiB), texts that need escaping, and
// results with no rows or one. A form that fails for a result fails alike both ways.
TEST_F(SqlMethods, StreamedResultsEqualTheFormsOfTheFetchedResult) {
  // With an empty sql_mode the server accepts the zero dates in row 3, which the stricter modes
  // reject.
  Exec("SET SESSION sql_mode = ''");  // the zero date below
  Exec(
      "CREATE TABLE tipos (id INT PRIMARY KEY, t TINYINT, s SMALLINT, u INT UNSIGNED, b BIGINT,"
      " ub BIGINT UNSIGNED, f FLOAT, d DOUBLE, m DECIMAL(20,6), dt DATE, tm TIME(3), ts DATETIME(6), y YEAR,"
      " c CHAR(5), v VARCHAR(50), lt LONGTEXT, bl LONGBLOB, vb VARBINARY(20), e ENUM('a','b'))");
  // Row 1 holds each integer type's extreme values, a 70000-byte LONGTEXT and a 100000-byte
  // LONGBLOB (both over 64 KiB), and a text with quotes, backslashes, a tab, a control byte and a
  // four-byte character. Row 2 is NULL in every column but id, and row 3 holds zeros and empty
  // texts.
  Exec(
      "INSERT INTO tipos VALUES"
      " (1, -128, -32768, 4294967295, -9223372036854775808, 18446744073709551615, 1.5, -2.25e-300,"
      "  -12345678901234.123456, '2024-02-29', '-838:59:59.000', '2024-02-29 13:05:09.123456', 2024,"
      "  'ab', 'Caf\xC3\xA9 \"aspas\" \\\\ barra\ttab\x01 \xF0\x9F\x98\x80', REPEAT('x', 70000),"
      "  REPEAT(x'00FF', 50000), x'0001FF', 'b'),"
      " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
      "  NULL, NULL),"
      " (3, 0, 0, 0, 0, 0, 0, 0, 0, '0000-00-00', '00:00:00', '0000-00-00 00:00:00', 0, '', '', '', '', '', 'a')");
  // Queries with all rows, one row, no rows, reordered columns, and expressions with no table.
  const char* queries[] = {
      "select * from tipos order by id",
      "select * from tipos where id = 1",
      "select * from tipos where 1 = 0",
      "select id, v, lt from tipos order by id desc",
      "select null as n, '' as vazio, 1.5 as x, now() - now() as zero",
  };
  struct Form {
    const char* name;
    CallOptions options;
  } forms[] = {{"JSON", {}},
               {"JSON with encoded strings", {.encodeStrings = true}},
               {"FireDAC binary", {.binaryRequest = true}},
               {"compatible binary", {.binaryRequest = true, .binaryCompatibleMode = true}}};
  for (const char* sql : queries) {
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(sql) + " / " + f.name);
      // The old way: every row fetched, then the form made of them.
      std::string expected, failure;
      try {
        db::ResultSet rs = conn.Query(sql);
        expected = f.options.binaryRequest ? pooler::BinaryResult(rs, f.options.binaryCompatibleMode)
                                           : pooler::ResultDataJSON(rs, f.options.encodeStrings);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      PoolerReply r = Call("ExecuteCommandPureJSON", PoolerRequest().Frame().Text("SQL", sql).Bool("Execute", false),
                           f.options);
      // When the old way throws, the streamed call must fail with exactly the same message.
      if (!failure.empty()) {
        EXPECT_TRUE(r.Error());
        EXPECT_EQ(r.Message(), failure);
        continue;
      }
      ASSERT_FALSE(r.Error()) << r.Message();
      // The parameter as the old way stored it, whole, byte for byte.
      wire::TJSONParam old(r.params.Encoding);
      old.SetParamName("Result");
      old.SetObjectDirection(wire::TObjectDirection::odINOUT);
      old.SetObjectValue(TObjectValue::ovString);
      if (f.options.binaryRequest) {
        old.LoadFromStream(expected);
      } else {
        old.SetValue(expected, true);
      }
      wire::TJSONParam& got = *r.params.ItemsString("Result");
      EXPECT_TRUE(got.ToJSON() == old.ToJSON());  // (not printed: hundreds of kilobytes)
      // Besides the serialized parameter, the raw value must equal expected byte for byte: stream
      // bytes for binary, the text otherwise.
      EXPECT_TRUE((f.options.binaryRequest ? got.SaveToStream() : got.AsString()) == expected);
    }
  }
}

// A result is answered up to TOLVANOR_RESULT_LIMIT bytes and refused past it, whole, in the
// JSON and both binary forms, and whether the fetched rows or only the rendered reply pass it.
TEST_F(SqlMethods, ResultsJustUnderAndJustOverTheLimit) {
  // The insert-select adds one 'longo' row with a 5000-character nota for each of the two existing
  // rows. Four rows then pass the 10000-byte check below.
  Exec("insert into item (nome, nota) select 'longo', repeat('x', 5000) from item");
  const std::string sql = "select id, nome, nota from item order by id";
  struct Form {
    const char* name;
    CallOptions options;
  } forms[] = {{"JSON", {}}, {"FireDAC binary", {.binaryRequest = true}},
               {"compatible binary", {.binaryRequest = true, .binaryCompatibleMode = true}}};
  for (Form& f : forms) {
    SCOPED_TRACE(f.name);
    PoolerReply whole = Call("ExecuteCommandPureJSON", PoolerRequest().Frame().Text("SQL", sql).Bool("Execute", false),
                             f.options);
    ASSERT_FALSE(whole.Error()) << whole.Message();
    const std::string result = whole.Result();
    // The JSON text, or the binary forms' bytes (Base64 in the parameter).
    const std::size_t size = f.options.binaryRequest ? wire::DecodeBase64(result).size() : result.size();
    ASSERT_GT(size, 10000u);
    // A limit of exactly size is answered, so the limit is inclusive; size - 1 is refused by a
    // single byte; 100 is far below.
    for (std::size_t limit : {size, size - 1, std::size_t{100}}) {
      SCOPED_TRACE(limit);
      CallOptions options = f.options;
      options.resultLimit = limit;
      PoolerReply r =
          Call("ExecuteCommandPureJSON", PoolerRequest().Frame().Text("SQL", sql).Bool("Execute", false), options);
      if (limit >= size) {
        EXPECT_FALSE(r.Error()) << r.Message();
        EXPECT_TRUE(r.Result() == result);  // (not printed: tens of kilobytes)
      } else {
        EXPECT_TRUE(r.Error());
        EXPECT_EQ(r.Message(), "The result is larger than TOLVANOR_RESULT_LIMIT (" + std::to_string(limit) +
                                   " bytes): ask for fewer rows or columns");
        // A refused result returns nothing at all, not the part that fit under the limit.
        EXPECT_TRUE(r.Result().empty());
      }
    }
  }
}

}  // namespace
}  // namespace tolvanor::testing
