// The apply-updates methods (ApplyUpdates, ApplyUpdatesTB, the massive cache and the SQL
// cache) dispatched as the intake hands them over, against a database of each test's own.
#include <gtest/gtest.h>

#include "massive_builder.h"
#include "pooler/massive_apply.h"
#include "pooler/pooler_test.h"
#include "pooler/result_forms.h"
#include "service/status_texts.h"

namespace tolvanor::testing {
namespace {

class ApplyUpdates : public PoolerDatabaseTest {
 protected:
  void SetUp() override {
    PoolerDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Exec("CREATE TABLE lote (n INT PRIMARY KEY, txt VARCHAR(20) NOT NULL)");
  }

  PoolerReply Apply(std::string_view method, const std::string& massive, std::string_view sql = "",
                    std::string_view params = "") {
    PoolerRequest request = PoolerRequest().Frame().Text("Massive", massive);
    if (!sql.empty()) request.Text("SQL", sql);
    if (!params.empty()) request.Text("Params", params);
    return Call(method, std::move(request));
  }

  // Inserts into lote: line i (from 1) stores n = i, except that `duplicateAt` repeats n = 1.
  static std::vector<std::string> LoteInserts(int count, int duplicateAt = 0) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
      lines.push_back(InsertLine({Raw(std::to_string(i == duplicateAt ? 1 : i)), Str("t" + std::to_string(i))}));
    }
    return lines;
  }
  static std::vector<std::string> LoteFields() {
    return {MassiveField("n", "ovInteger", true), MassiveField("txt", "ovString", false)};
  }
};

TEST_F(ApplyUpdates, BatchesCommitAsTheyGoAndAFailureRollsBackOnlyTheOpenOne) {
  struct Case {
    const char* name;
    int lines;
    int duplicateAt;
    bool browseFirst;  // an "mmBrowse" line first: it must not count towards a batch
    const char* rowsKept;
  } cases[] = {
      {"all 250 lines", 250, 0, false, "250"},
      {"failure at line 150", 250, 150, false, "100"},
      {"failure at line 250", 250, 250, false, "200"},
      {"browse line skipped", 150, 150, true, "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM lote");
    std::vector<std::string> lines = LoteInserts(c.lines, c.duplicateAt);
    if (c.browseFirst) lines.insert(lines.begin(), "[[\"mmBrowse\", \"1\", \"eA==\"]]");
    PoolerReply r = Apply("ApplyUpdates", MassiveBuffer("lote", LoteFields(), lines));
    EXPECT_EQ(r.body, c.duplicateAt ? service::kStatusNOK : service::kStatusOK);
    EXPECT_EQ(r.Error(), c.duplicateAt != 0);
    if (c.duplicateAt) {
      EXPECT_NE(r.Message().find("Duplicate entry"), std::string::npos) << r.Message();
    }
    EXPECT_EQ(Scalar("select count(*) from lote"), c.rowsKept);
  }
  // No failure and no after-query: nothing returned, RowsAffected of the last statement.
  Exec("DELETE FROM lote");
  PoolerReply r = Apply("ApplyUpdates", MassiveBuffer("lote", LoteFields(), LoteInserts(3)));
  EXPECT_EQ(r.Result(), "");
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 1);
}

// Runs of insert lines go to the database together; each line must keep the outcome it has
// alone: the failure of the line that fails (and none for those before it), the rows kept, the
// rows affected of the last statement that ran, the order of lines between the inserts, and on
// a table without transactions the rows stored before the failing line.
TEST_F(ApplyUpdates, RunsOfInsertsKeepEachLinesOwnOutcome) {
  Exec("CREATE TABLE lote_aria (n INT PRIMARY KEY, txt VARCHAR(20) NOT NULL) ENGINE=Aria");
  struct Case {
    const char* name;
    const char* table;
    int lines, badAt;     // insert lines of the buffer; the one (from 1) that badLine replaces
    std::string badLine;  // fails with message; rowsKept stay in the table
    const char *message, *rowsKept;
  } cases[] = {
      {"null in a NOT NULL column at line 150", "lote", 250, 150, InsertLine({Raw("150"), kNull}),
       "Column 'txt' cannot be null", "100"},
      {"duplicate key at line 101, the first of its batch", "lote", 250, 101, InsertLine({Raw("1"), Str("x")}),
       "Duplicate entry '1'", "100"},
      {"a key that is not a number at line 120", "lote", 250, 120, InsertLine({Raw("abc"), Str("x")}), "abc", "100"},
      {"duplicate key at line 2 of 2", "lote", 2, 2, InsertLine({Raw("1"), Str("x")}), "Duplicate entry '1'", "0"},
      {"table without transactions: null at line 3", "lote_aria", 5, 3, InsertLine({Raw("3"), kNull}),
       "Column 'txt' cannot be null", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(std::string("DELETE FROM ") + c.table);
    std::vector<std::string> lines = LoteInserts(c.lines);
    lines[static_cast<std::size_t>(c.badAt - 1)] = c.badLine;
    PoolerReply r = Apply("ApplyUpdates", MassiveBuffer(c.table, LoteFields(), lines));
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find(c.message), std::string::npos) << r.Message();
    EXPECT_EQ(Scalar(std::string("select count(*) from ") + c.table), c.rowsKept);
    // The line before the failing one stored its row.
    EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 1);
  }
  // The first line failing: nothing ran before it.
  Exec("DELETE FROM lote");
  Exec("INSERT INTO lote VALUES (1, 'antes')");
  PoolerReply r = Apply("ApplyUpdates", MassiveBuffer("lote", LoteFields(), LoteInserts(3)));
  EXPECT_NE(r.Message().find("Duplicate entry '1'"), std::string::npos) << r.Message();
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 0);
  // A free statement between inserts sees the rows before it and none after it.
  Exec("DELETE FROM lote");
  r = Apply("ApplyUpdates",
            MassiveBuffer("lote", LoteFields(),
                          {InsertLine({Raw("1"), Str("t1")}), InsertLine({Raw("2"), Str("t2")}),
                           ExecLine("update lote set txt = concat('antes de 3: ', (select count(*) from (select n from "
                                    "lote) x)) where n = 2"),
                           InsertLine({Raw("3"), Str("t3")}), InsertLine({Raw("4"), Str("t4")})}));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Scalar("select group_concat(concat(n, ':', txt) order by n) from lote"),
            "1:t1,2:antes de 3: 2,3:t3,4:t4");
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 1);
}

// Insert lines whose values together pass the database's largest packet (16 MiB here), each
// well within it, are stored as they are one by one: an array statement never outgrows the
// packet (the database would drop the connection).
TEST_F(ApplyUpdates, RunsOfInsertsStayWithinTheDatabasesLargestPacket) {
  Exec("CREATE TABLE lote_texto (n INT PRIMARY KEY, txt LONGTEXT NOT NULL)");
  pooler::TMassiveDatasetBuffer buffer;  // built here: 17 MB through the request's encodings is slow
  buffer.TableName = "lote_texto";
  buffer.Fields = {{.name = "n", .type = wire::TObjectValue::ovInteger, .primary = true}, {.name = "txt"}};
  buffer.Lines.resize(44);
  std::vector<const pooler::TMassiveLine*> lines;
  for (std::size_t i = 0; i < buffer.Lines.size(); ++i) {
    buffer.Lines[i].mode = pooler::TMassiveMode::mmInsert;
    buffer.Lines[i].values = {std::to_string(i + 1), std::string(400000, 'x')};
    lines.push_back(&buffer.Lines[i]);
  }
  pooler::TMassiveApplier applier(conn);
  conn.StartTransaction();
  applier.ApplyLines(buffer, lines);
  conn.Commit();
  EXPECT_EQ(Scalar("select concat(count(*), ':', sum(length(txt))) from lote_texto"), "44:17600000");
}

TEST_F(ApplyUpdates, UpdatesDeletesFreeStatementsAndValueForms) {
  Exec("INSERT INTO cor VALUES ('AA', 1, 'azul'), ('BB', 1, 'verde')");
  const std::vector<std::string> corFields = {MassiveField("cod", "ovString", true),
                                              MassiveField("loja", "ovInteger", true),
                                              MassiveField("nome", "ovString", false)};
  // An update that changes its own key, a delete by both keys, a free statement with parameters.
  PoolerReply r = Apply(
      "ApplyUpdates",
      MassiveBuffer("cor", corFields,
                    {UpdateLine({Str("CC"), Str("ciano")}, {"ovString|AA", "ovInteger|1"}, {"cod", "nome"}),
                     DeleteLine({Str("BB"), Raw("1"), kNull}),
                     ExecLine("insert into cor\nvalues ('DD', 2, :nome)", "")}));
  // The free statement's parameter has no value: the whole batch is rolled back.
  EXPECT_TRUE(r.Error());
  EXPECT_NE(r.Message().find("Parameter 'nome' has no value"), std::string::npos) << r.Message();
  EXPECT_EQ(Scalar("select group_concat(cod order by cod) from cor"), "AA,BB");

  r = Apply("ApplyUpdates",
            MassiveBuffer("cor", corFields,
                          {UpdateLine({Str("CC"), Str("ciano")}, {"ovString|AA", "ovInteger|1"}, {"cod", "nome"}),
                           DeleteLine({Str("BB"), Raw("1"), kNull}),
                           ExecLine("insert into cor\nvalues ('DD', 2, :nome)", ParamsText({{"nome", wire::TObjectValue::ovString, "roxo", false}}))}));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Scalar("select group_concat(concat(cod, loja, nome) order by cod) from cor"), "CC1ciano,DD2roxo");

  // A date of 25569 days in seconds is the first instant of 1970; Base64 bytes and encoded text.
  r = Apply("ApplyUpdates",
            MassiveBuffer("item",
                          {MassiveField("id", "ovAutoInc", true, true, true), MassiveField("nome", "ovString", false),
                           MassiveField("criado", "ovDateTime", false), MassiveField("foto", "ovBlob", false),
                           MassiveField("preco", "ovFloat", false)},
                          {InsertLine({kNull, Str("Pa\xC3\xA7oca"), Raw(std::to_string(25569LL * 86400)), Raw("AAEC"),
                                       Raw("2D25")}),
                           // The same forms again, with nulls, in the same run of inserts.
                           InsertLine({kNull, Str("Pipoca"), Raw(std::to_string(25569LL * 86400 + 3661)), kNull, kNull}),
                           InsertLine({kNull, Str("Bala"), kNull, Raw("/w=="), Raw("-1D5")})}));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Scalar("select group_concat(concat_ws('|', nome, ifnull(criado, '-'), ifnull(hex(foto), '-'), "
                   "ifnull(preco, '-')) order by id separator ';') from item where id >= 3"),
            "Pa\xC3\xA7oca|1970-01-01 00:00:00|000102|2.25;Pipoca|1970-01-01 01:01:01|-|-;Bala|-|FF|-1.50");
}

TEST_F(ApplyUpdates, KeylessUpdatesAndDeletesAreRefusedAndTheOpenBatchRolledBack) {
  for (const std::string& line :
       {DeleteLine({Raw("1"), Str("t1")}), UpdateLine({Str("x")}, {}, {"txt"})}) {
    SCOPED_TRACE(line);
    Exec("DELETE FROM lote");
    Exec("INSERT INTO lote VALUES (1, 't1')");
    PoolerReply r = Apply("ApplyUpdates",
                          MassiveBuffer("lote", {MassiveField("n", "ovInteger", false), MassiveField("txt", "ovString", false)},
                                        {InsertLine({Raw("2"), Str("t2")}), line}));
    EXPECT_TRUE(r.Error());
    EXPECT_NE(r.Message().find("Table lote has no key fields"), std::string::npos) << r.Message();
    EXPECT_EQ(Scalar("select group_concat(concat(n, txt)) from lote"), "1t1");
  }
}

TEST_F(ApplyUpdates, ReflectedChangesReturnWhatTheDatabaseStored) {
  const std::vector<std::string> fields = {MassiveField("id", "ovAutoInc", true, true, true),
                                           MassiveField("nome", "ovString", false),
                                           MassiveField("DWFIELDBOOKMARK", "ovString", false)};
  PoolerReply r = Apply("ApplyUpdates",
                        MassiveBuffer("item", fields,
                                      {InsertLine({Raw("-1"), Str("novo"), Str("bm1")}),
                                       UpdateLine({Str("Ch\xC3\xA1 verde"), Str("bm2")}, {"ovAutoInc|2"},
                                                  {"nome", "DWFIELDBOOKMARK"})},
                                      true));
  ASSERT_FALSE(r.Error()) << r.Message();
  // The insert's key came from the database; the update stored what it sent: no entry.
  EXPECT_EQ(r.Result(), pooler::EncodedValueText("[{\"dwbookmark\":\"bm1\", \"reflectionlines\":[{\"id\":\"" +
                                                  wire::EncodeStrings("3") + "\"}]}]"));
  EXPECT_EQ(Scalar("select group_concat(nome order by id) from item"), "Caf\xC3\xA9,Ch\xC3\xA1 verde,novo");

  // Without "DWFIELDBOOKMARK" no entries: the after-query answers instead.
  r = Apply("ApplyUpdates",
            MassiveBuffer("item", {fields[0], fields[1]}, {InsertLine({Raw("-1"), Str("outro")})}, true),
            "select nome from item where id > :id", ParamsText({{"id", wire::TObjectValue::ovInteger, "3", false}}));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_NE(r.Result().find("\"resultdata\":[{\"fields\":[{\"Field\":\"nome\""), std::string::npos) << r.Result();
  EXPECT_NE(r.Result().find("{\"lines\":[{\"line0\":[\"outro\"]}]}"), std::string::npos) << r.Result();
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 1);

  // The failure texts of reflected changes.
  r = Apply("ApplyUpdates", MassiveBuffer("lote", {MassiveField("n", "ovInteger", false)},
                                          {InsertLine({Raw("5")})}, true));
  EXPECT_EQ(r.Message(), "Invalid insert, table lote no have keys defined to use in Reflect Changes...");
  r = Apply("ApplyUpdates",
            MassiveBuffer("item", fields, {UpdateLine({Str("x"), Str("b")}, {"ovAutoInc|99"}, {"nome", "DWFIELDBOOKMARK"})},
                          true));
  EXPECT_EQ(r.Message(), "Record not found to update...");
  // A failing buffer runs no after-query and writes no "Result".
  r = Apply("ApplyUpdates", "{\"not\":\"a buffer\"}", "select 1");
  EXPECT_TRUE(r.Error());
  EXPECT_NE(r.Message().find("Invalid massive buffer"), std::string::npos) << r.Message();
  EXPECT_EQ(r.Result(), "");
}

TEST_F(ApplyUpdates, MassiveCacheCarriesMasterKeysIntoDetailsInOneTransaction) {
  Exec("CREATE TABLE ped (id INT AUTO_INCREMENT PRIMARY KEY, cli VARCHAR(10))");
  Exec("CREATE TABLE ped_item (seq INT AUTO_INCREMENT PRIMARY KEY, id INT NOT NULL, prod VARCHAR(10))");
  Exec("INSERT INTO ped (cli) VALUES ('antigo')");
  const std::string master =
      MassiveBuffer("ped", {MassiveField("id", "ovAutoInc", true, true, true), MassiveField("cli", "ovString", false),
                            MassiveField("DWFIELDBOOKMARK", "ovString", false)},
                    {InsertLine({Raw("-7"), Str("novo"), Str("m1")})}, true, "M");
  const std::vector<std::string> itemFields = {MassiveField("seq", "ovAutoInc", true, true, true),
                                               MassiveField("id", "ovInteger", false),
                                               MassiveField("prod", "ovString", false)};
  const std::string detail =
      MassiveBuffer("ped_item", itemFields,
                    {InsertLine({Raw("-1"), Raw("-7"), Str("cafe")}), InsertLine({Raw("-2"), Raw("-7"), Str("cha")})},
                    true, "D", "M");
  PoolerReply r = Call("ApplyUpdates_MassiveCache",
                       PoolerRequest().Frame().Text("MassiveCache", "[" + master + ", " + detail + "]"));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Scalar("select group_concat(concat(id, prod) order by seq) from ped_item"), "2cafe,2cha");
  EXPECT_EQ(r.Result(), "[{\"dwbookmark\":\"m1\", \"reflectionlines\":[{\"id\":\"" + wire::EncodeStrings("2") +
                            "\"}], \"mycomptag\":\"M\"}]");
  EXPECT_FALSE(r.params.ItemsString("RowsAffected")->AsInteger());

  // A second buffer that fails leaves nothing of the first.
  const std::string broken = MassiveBuffer("nada", itemFields, {InsertLine({Raw("-1"), Raw("-7"), Str("x")})});
  r = Call("ApplyUpdates_MassiveCache",
           PoolerRequest().Frame().Text("MassiveCache", "[" + master + ", " + broken + "]"));
  EXPECT_TRUE(r.Error());
  EXPECT_EQ(r.Result(), "");
  EXPECT_EQ(Scalar("select count(*) from ped"), "2");

  // The table form of the cache does not exist in this adapter.
  r = Call("ApplyUpdates_MassiveCacheTB", PoolerRequest().Frame().Text("MassiveCache", "[" + master + "]"));
  EXPECT_EQ(r.body, service::kStatusNOK);
  EXPECT_EQ(r.Message(), "Abstract Error");
  EXPECT_EQ(Scalar("select count(*) from ped"), "2");
}

TEST_F(ApplyUpdates, SqlCacheRunsOnlyItsExecuteEntries) {
  auto entry = [](const char* mode, std::string_view sql) {
    return std::string("{\"MassiveSQLMode\":\"") + mode + "\", \"SQL\":\"" + wire::EncodeStrings(sql) +
           "\", \"Params\":\"\", \"Bookmark\":\"\", \"BinaryRequest\":\"false\", \"FetchRowSQL\":\"\", "
           "\"LockSQL\":\"\", \"UnlockSQL\":\"\"}";
  };
  PoolerReply r = Call("ProcessMassiveSQLCache",
                       PoolerRequest().Frame().Text(
                           "MassiveSQLCache", "[" + entry("msqlQuery", "insert into lote values (1, 'q')") + "]"));
  EXPECT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(r.Result(), "[]");
  EXPECT_EQ(Scalar("select count(*) from lote"), "0");

  r = Call("ProcessMassiveSQLCache",
           PoolerRequest().Frame().Text("MassiveSQLCache",
                                        "[" + entry("MSQLEXECUTE", "insert\vinto lote\vvalues (1, 'a\vb')") + ", " +
                                            entry("msqlExecute", "insert into lote values (2, 'c')") + "]"));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Scalar("select group_concat(txt order by n) from lote"), "a b,c");

  // A failing entry rolls back the whole cache.
  r = Call("ProcessMassiveSQLCache",
           PoolerRequest().Frame().Text("MassiveSQLCache", "[" + entry("msqlExecute", "insert into lote values (3, 'd')") +
                                                               ", " + entry("msqlExecute", "insert into lote values (1, 'x')") + "]"));
  EXPECT_TRUE(r.Error());
  EXPECT_EQ(Scalar("select count(*) from lote"), "2");
  // Without the cache parameter the method fails inside its guard.
  r = Call("ProcessMassiveSQLCache", PoolerRequest().Frame());
  EXPECT_EQ(r.Param("MessageError").AsString(), wire::EncodeStrings("Invalid DWParam"));
}

TEST_F(ApplyUpdates, TableModeLocatesRowsByBoundKeys) {
  Exec("INSERT INTO lote VALUES (7, 'sete'), (8, 'oito'), (9, 'no''ve')");
  PoolerReply r = Apply("ApplyUpdatesTB",
                        MassiveBuffer("lote", LoteFields(),
                                      {DeleteLine({Raw("7"), kNull}),
                                       UpdateLine({Str("OITO")}, {"ovInteger|8"}, {"txt"}),
                                       InsertLine({Raw("10"), Str("dez")})}));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Scalar("select group_concat(concat(n, txt) order by n) from lote"), "8OITO,9no've,10dez");
  // No reflection entry: the whole table as RESULTDATA, RowsAffected its row count.
  EXPECT_NE(r.Result().find("{\"lines\":[{\"line0\":[8, \"OITO\"]}, {\"line1\":[9, \"no've\"]}, "
                            "{\"line2\":[10, \"dez\"]}]}"),
            std::string::npos)
      << r.Result();
  EXPECT_EQ(r.Param("RowsAffected").AsInteger(), 3);

  // A key with a quote finds its row; an update of a missing row fails.
  r = Apply("ApplyUpdatesTB", MassiveBuffer("lote", {MassiveField("n", "ovInteger", false), MassiveField("txt", "ovString", true)},
                                            {UpdateLine({Str("nove")}, {"ovString|no've"}, {"txt"})}));
  ASSERT_FALSE(r.Error()) << r.Message();
  EXPECT_EQ(Scalar("select txt from lote where n = 9"), "nove");
  r = Apply("ApplyUpdatesTB", MassiveBuffer("lote", LoteFields(), {UpdateLine({Str("x")}, {"ovInteger|70"}, {"txt"})}));
  EXPECT_EQ(r.Message(), "Record not found to update...");
}

}  // namespace
}  // namespace tolvanor::testing
