// The order header intake (Pedidos) on a real TDM_RDW over a scratch copy of the tables.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "codec/firedac_reader.h"
#include "codec/firedac_writer.h"
#include "db/error.h"
#include "orders/order_upload.h"
#include "support/write_conflicts.h"

namespace tolvanor::orders {
namespace {

using testing::Fixture;

// Fixture for the order header intake; Kinds reads back what each stored header got as its order
// kind.
class PedidosTest : public testing::OrderUploadTest {
 protected:
  // Gives the tipopedido of every stored header in numped order, writing "NULL" for a null column
  // so that expected lists can include headers left without a kind.
  std::vector<std::string> Kinds() {
    std::vector<std::string> kinds;
    db::ResultSet rs = conn.Query("SELECT tipopedido FROM pedido ORDER BY numped");
    while (rs.Next()) kinds.push_back(rs.FieldByName("tipopedido").IsNull() ? "NULL" : rs.AsText(0));
    return kinds;
  }
};

TEST_F(PedidosTest, StoresEveryHeaderOfTheUploadWithTheDevicesValues) {
  // The first setting is the budget flag that
  // OrderKindFollowsTheBudgetSettingAndTheDevicesOrderType varies; "N" keeps ordinary order kinds
  // here.
  SetSettings("N", "S");
  // An empty answer means the upload succeeded; orders.fds holds the three headers checked below.
  EXPECT_EQ(Upload("Pedidos", "DSPedidos", Fixture("orders.fds")), "");

  // Comparing dtpedido with CURRENT_DATE yields 1 for a header stamped today, so the expectation
  // does not depend on the day the test runs.
  db::ResultSet rs = conn.Query(
      "SELECT numpedtab, dtpedido = CURRENT_DATE today, hrpedido, CodForma, CodMoeda, vltotal, vlliquido, codfunc, "
      "codclitab, codcli, Estatistica, obs2, codtab FROM pedido ORDER BY numped");
  ASSERT_EQ(rs.RowCount(), 3u);
  // Columns follow the SELECT. The third row covers a negative total, an empty codclitab, a CR LF
  // break and characters outside Latin-1, all of which must come back unchanged.
  const std::vector<std::vector<std::string>> want = {
      {"T01-000123", "1", "14:30:05", "30", "2", "1530.75", "1530.75", "17", "TAB-017", "10452", "S",
       "Entregar pela manhã. Pão de açúcar — 2 caixas", "001"},
      {"T01-000124", "1", "16:02:00", "0", "1", "89.90", "89.90", "17", "TAB-017", "20031", "S", "", "002"},
      {"T01-000125", "1", "23:59:59", "60", "3", "-12.50", "-12.50", "3", "", "7", "S", "Cliente São João\r\nLinha 2",
       "ÇÃO-ñ-€"},
  };
  for (const auto& row : want) {
    ASSERT_TRUE(rs.Next());
    // Streaming the field name tells which column differed.
    for (std::size_t c = 0; c < row.size(); ++c) EXPECT_EQ(rs.AsText(c), row[c]) << rs.Fields()[c].name;
  }
}

// Only an exact "S" makes every header a budget ("O"). Otherwise TPD_COD 1 gives "E", 2 gives "B"
// and 3 leaves the kind null, and a stream without TPD_COD gives "E" for every row.
TEST_F(PedidosTest, OrderKindFollowsTheBudgetSettingAndTheDevicesOrderType) {
  struct Case {
    const char* orcamento;
    const char* fixture;
    std::vector<std::string> kinds;
  };
  // orders.fds has TPD_COD 1, 2 and 3.
  const Case cases[] = {
      {"N", "orders.fds", {"E", "B", "NULL"}},
      {"s", "orders.fds", {"E", "B", "NULL"}},  // only "S" means budgets
      {"S", "orders.fds", {"O", "O", "O"}},
      {"N", "orders_without_tpd.fds", {"E", "E", "E"}},
      {"S", "orders_without_tpd.fds", {"O", "O", "O"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.orcamento) + " " + c.fixture);
    // Each case starts from an empty table, so Kinds sees only this upload's rows.
    Exec("DELETE FROM pedido");
    SetSettings(c.orcamento, "S");
    Upload("Pedidos", "DSPedidos", Fixture(c.fixture));
    EXPECT_EQ(Kinds(), c.kinds);
  }
}

// Each of the four broken streams must throw, and the count at the end shows that none of them
// stored even the rows it could read.
TEST_F(PedidosTest, NoHeaderIsStoredWhenTheUploadCannotBeReadCompletely) {
  SetSettings("N", "S");
  wire::MemDataset headers = codec::ReadFireDACStream(Fixture("orders.fds"));
  // The last row's PRZ_COD holds a text that is not a number.
  wire::MemDataset badValue;
  for (auto def : headers.Fields()) {
    // PRZ_COD becomes a 10-character text field so that it can carry a value that is not a number.
    if (def.name == "PRZ_COD") def.type = wire::TFieldType::ovWideString, def.size = 10;
    badValue.AddField(def);
  }
  const auto prz = static_cast<std::size_t>(headers.FieldIndex("PRZ_COD"));
  for (auto row : headers.Rows()) {
    // RowCount is the number of rows copied so far, so only the third row gets "trinta". The
    // failure then comes after two valid rows.
    row[prz] = std::string(badValue.RowCount() == 2 ? "trinta" : "30");
    badValue.AppendRow(row);
  }
  // Without CLI_COD.
  wire::MemDataset noClient;
  for (const auto& def : headers.Fields()) {
    if (def.name != "CLI_COD") noClient.AddField(def);
  }
  const auto cli = headers.FieldIndex("CLI_COD");
  for (auto row : headers.Rows()) {
    row.erase(row.begin() + cli);
    noClient.AppendRow(row);
  }
  std::string truncated = Fixture("orders.fds");
  // Halving the fixture cuts the stream off partway through.
  truncated.resize(truncated.size() / 2);

  for (const std::string& stream :
       {codec::WriteFireDACStream(badValue), codec::WriteFireDACStream(noClient), truncated, std::string("not a stream")}) {
    EXPECT_ANY_THROW(Upload("Pedidos", "DSPedidos", stream));
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedido"), "0");
}

// On a cluster the insert may lose to a conflicting write another node committed first: it runs
// again and the headers are stored once; a conflict that does not pass answers the error and
// stores nothing.
TEST_F(PedidosTest, AHeaderUploadThatLostAWriteConflictRunsAgain) {
  SetSettings("N", "S");
  // One injected conflict on the pedido insert; the upload must run again and succeed.
  testing::InjectWriteConflicts(conn, "pedido", "INSERT", 1);
  EXPECT_EQ(Upload("Pedidos", "DSPedidos", Fixture("orders.fds")), "");
  // This confirms the conflict really fired, so the success comes from running again and not from
  // a missed injection.
  EXPECT_EQ(testing::WriteConflictsFired(conn, "pedido"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedido"), "3");

  Exec("DELETE FROM pedido");
  // With 1000 conflicts every attempt loses, so the error has to reach the caller.
  testing::InjectWriteConflicts(conn, "pedido", "INSERT", 1000);
  try {
    Upload("Pedidos", "DSPedidos", Fixture("orders.fds"));
    ADD_FAILURE() << "a conflict that never passes was not reported";
  } catch (const db::Error& e) {
    // The database's own error code is passed on.
    EXPECT_EQ(e.code(), 1213u);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedido"), "0");
}

// The device did not get the answer and sends a header again: stored once, whatever else of it
// changed. Representative 101 has a row in cadfunc, 555 has none.
TEST_F(PedidosTest, AHeaderSentAgainIsStoredOnce) {
  SetSettings("N", "S");
  using upload::Header;
  // A-1 gets the default representative (101 in before) and A-2 representative 555; this is the
  // state each case starts from.
  Upload("Pedidos", "DSPedidos", upload::HeadersStream({{.PED_COD = "A-1", .TOTAL = 10}, {.PED_COD = "A-2", .VDD_COD = 555}}));
  // A-3 is stored as of yesterday to show that a header from another day is not treated as a
  // re-send.
  Exec("INSERT INTO pedido (numpedtab, codfunc, dtpedido) VALUES ('A-3', 101, CURRENT_DATE - INTERVAL 1 DAY)");
  struct Case {
    const char* name;
    std::vector<Header> sent;
    const char* stored;  // numpedtab:codfunc:vltotal of today's headers afterwards
  };
  const std::string before = "A-1:101:10.00,A-2:555:0.00";
  const Case cases[] = {
      {"the same upload", {{.PED_COD = "A-1", .TOTAL = 10}, {.PED_COD = "A-2", .VDD_COD = 555}}, before.c_str()},
      {"changed fields", {{.PED_COD = "A-1", .CLI_COD = 9, .TOTAL = 99}}, before.c_str()},
      {"another representative", {{.PED_COD = "A-1", .VDD_COD = 102, .TOTAL = 5}},
       "A-1:101:10.00,A-1:102:5.00,A-2:555:0.00"},
      {"twice in one upload beside a new one",
       {{.PED_COD = "A-4", .TOTAL = 4}, {.PED_COD = "A-1"}, {.PED_COD = "A-4", .TOTAL = 7}},
       "A-1:101:10.00,A-2:555:0.00,A-4:101:4.00"},
      {"stored on another day", {{.PED_COD = "A-3", .TOTAL = 3}}, "A-1:101:10.00,A-2:555:0.00,A-3:101:3.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AND binds tighter than OR, so this removes today's rows other than A-1 and A-2 plus any row
    // of 102. Yesterday's A-3 stays.
    Exec("DELETE FROM pedido WHERE dtpedido = CURRENT_DATE AND numpedtab <> 'A-1' AND numpedtab <> 'A-2' "
         "OR codfunc = 102");
    EXPECT_EQ(Upload("Pedidos", "DSPedidos", upload::HeadersStream(c.sent)), "");
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(numpedtab, ':', codfunc, ':', vltotal ORDER BY numpedtab, codfunc) "
                     "FROM pedido WHERE dtpedido = CURRENT_DATE"),
              c.stored);
  }
  // The "changed fields" re-send carried CLI_COD 9, yet the first stored client remains.
  EXPECT_EQ(Scalar("SELECT codcli FROM pedido WHERE numpedtab = 'A-1' AND codfunc = 101"), "2");
}

// Re-sends that arrive while the first upload of the header still runs, each on a connection and
// module of its own: stored once, for a representative with a row in cadfunc and for one without.
TEST_F(PedidosTest, ConcurrentReSendsOfAHeaderStoreItOnce) {
  SetSettings("N", "S");
  for (std::int64_t rep : {101, 555}) {
    SCOPED_TRACE(rep);
    Exec("DELETE FROM pedido");
    const std::string stream =
        upload::HeadersStream({{.PED_COD = "C-1", .VDD_COD = rep, .TOTAL = 1}, {.PED_COD = "C-2", .VDD_COD = rep}});
    constexpr int kSends = 8;
    std::vector<std::string> errors(kSends);
    // The latch holds every thread until all eight are ready, so the uploads overlap.
    std::latch start(kSends);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSends; ++i) {
      threads.emplace_back([&, i] {
        // Each thread builds its own module, and so its own connection, instead of sharing the
        // fixture's.
        TDM_RDW module(Settings());
        wire::TDWParams params;
        params.CreateParam("DSPedidos").LoadFromStream(stream);
        std::string result;
        start.arrive_and_wait();
        try {
          module.RDWSEV.Events.Find("Pedidos")->OnReplyEvent(params, result);
        } catch (const std::exception& e) {
          // Each thread writes only its own slot, so no lock is needed.
          errors[static_cast<std::size_t>(i)] = e.what();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // Losing the race to another send must not be reported as an error.
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(numpedtab ORDER BY numpedtab) FROM pedido"), "C-1,C-2");
  }
}

TEST_F(PedidosTest, AnUploadWithoutRowsStoresNothingAndAnswersNormally) {
  SetSettings("N", "S");
  wire::MemDataset headers = codec::ReadFireDACStream(Fixture("orders.fds"));
  // The field definitions stay; only the rows go, so the stream is well formed but empty.
  headers.Rows().clear();
  EXPECT_EQ(Upload("Pedidos", "DSPedidos", codec::WriteFireDACStream(headers)), "");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedido"), "0");
}

}  // namespace
}  // namespace tolvanor::orders
