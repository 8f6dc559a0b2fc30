// Concurrent item uploads, each on its own TDM_RDW and connection as the service runs them:
// the stock ends exactly where the items taken say, shortages add up, and uploads for the same
// order leave totals over all of its items.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "orders/order_error.h"
#include "orders/order_upload.h"
#include "orders/pedidos_itens.h"
#include "support/write_conflicts.h"

namespace tolvanor::orders {
namespace {

using testing::ItemRow;

class ConcurrentItemsTest : public testing::OrderUploadTest {
 protected:
  // Runs every upload on a thread and module of its own, all released at once; returns the
  // error of each upload (empty when it succeeded).
  std::vector<std::string> RunConcurrently(const std::vector<std::vector<ItemRow>>& uploads) {
    std::vector<std::string> errors(uploads.size());
    std::latch start(static_cast<std::ptrdiff_t>(uploads.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      threads.emplace_back([&, i] {
        TDM_RDW module(Settings());
        wire::TDWParams params;
        params.CreateParam("DSPedidosItens").LoadFromStream(testing::ItemsStream(uploads[i]));
        std::string result;
        start.arrive_and_wait();
        try {
          module.RDWSEV.Events.Find("PedidosItens")->OnReplyEvent(params, result);
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    return errors;
  }

  // One upload on a module and connection of its own, as the service runs it; its error, empty
  // when it succeeded.
  std::string UploadOnItsOwn(const std::vector<ItemRow>& rows) {
    TDM_RDW module(Settings());
    wire::TDWParams params;
    params.CreateParam("DSPedidosItens").LoadFromStream(testing::ItemsStream(rows));
    std::string result;
    try {
      module.RDWSEV.Events.Find("PedidosItens")->OnReplyEvent(params, result);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
};

TEST_F(ConcurrentItemsTest, ThirtyTwoUploadsOfOneProductTakeExactlyTheStockThereIs) {
  SetSettings("N", "S");
  AddProduct(21, "100", "6");
  // 32 orders of 1 to 7 units each, 122 units in all: the stock runs out on the way.
  std::vector<std::vector<ItemRow>> uploads;
  std::vector<std::string> orders;
  double ordered = 0;
  for (int i = 0; i < 32; ++i) {
    orders.push_back(AddOrder());
    const double qt = 1 + i % 7;
    ordered += qt;
    uploads.push_back({{.central = orders.back(), .product = 21, .qt = qt, .punit = 10, .cli = 1000 + i}});
  }
  ASSERT_EQ(ordered, 122);

  const std::vector<std::string> errors = RunConcurrently(uploads);
  for (const std::string& e : errors) EXPECT_EQ(e, "");

  // Nothing oversold, nothing lost: what the items hold is exactly what left the stock, and
  // with the shortages it is what was ordered.
  EXPECT_EQ(Stock(21), "0.00");
  EXPECT_EQ(Scalar("SELECT SUM(qt) FROM pedidoitens"), "100.00");
  EXPECT_EQ(Scalar("SELECT SUM(Qt) FROM ruptura"), "22.00");
  // Each order kept what it got and has the rest as a shortage; at most one was cut part-way.
  for (int i = 0; i < 32; ++i) {
    const std::string cli = std::to_string(1000 + i);
    EXPECT_EQ(Scalar("SELECT IFNULL((SELECT SUM(qt) FROM pedidoitens WHERE codcli=" + cli +
                     "), 0) +"
                     " IFNULL((SELECT SUM(Qt) FROM ruptura WHERE CodCli=" +
                     cli + "), 0)"),
              std::to_string(1 + i % 7) + ".00")
        << "customer " << cli;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) > 1 FROM pedidoitens i JOIN ruptura r ON r.CodCli = i.codcli"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedido p LEFT JOIN pedidoitens i ON i.numped = p.numped"
                   " WHERE i.coditem IS NULL OR p.vltotal <> i.qt * 10"),
            "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedidoitens"), Scalar("SELECT COUNT(*) FROM pedido"));
}

TEST_F(ConcurrentItemsTest, UploadsForTheSameOrderEachTakeTheirOwnStockAndTheTotalsCoverAllItems) {
  SetSettings("N", "S");
  AddProduct(22, "100", "6");
  const std::string order = AddOrder();
  std::vector<std::vector<ItemRow>> uploads;
  for (int i = 1; i <= 8; ++i) {
    uploads.push_back({{.central = order, .product = 22, .qt = static_cast<double>(i), .punit = 10, .item = i}});
  }
  const std::vector<std::string> errors = RunConcurrently(uploads);
  for (const std::string& e : errors) EXPECT_EQ(e, "");

  EXPECT_EQ(Stock(22), "64.00");  // 100 - (1 + ... + 8)
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedidoitens"), "8");
  EXPECT_EQ(Scalar("SELECT vltotal FROM pedido WHERE numped=" + order), "360.00");
  EXPECT_EQ(Scalar("SELECT vlpcustovendareal FROM pedido WHERE numped=" + order), "216.00");
}

TEST_F(ConcurrentItemsTest, UploadsThatLockProductsInOppositeOrderAllGetThrough) {
  SetSettings("N", "S");
  AddProduct(23, "1000", "6");
  AddProduct(24, "1000", "6");
  // Half the uploads list 23 then 24, the other half 24 then 23. Uploads lock their products in
  // ascending code order whatever the order of their rows, so they queue for the stock instead
  // of deadlocking; this checks that every upload gets through and every decrement is kept.
  // (A real deadlock and its retry: AnUploadAbortedForADeadlockRunsAgain.)
  std::vector<std::vector<ItemRow>> uploads;
  for (int i = 0; i < 16; ++i) {
    const std::string order = AddOrder();
    const std::int64_t first = i % 2 ? 23 : 24, second = i % 2 ? 24 : 23;
    uploads.push_back({{.central = order, .product = first, .qt = 1, .punit = 10, .item = 1},
                       {.central = order, .product = second, .qt = 2, .punit = 10, .item = 2}});
  }
  const std::vector<std::string> errors = RunConcurrently(uploads);
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(Stock(23), "976.00");  // 1000 - 8 x 1 - 8 x 2
  EXPECT_EQ(Stock(24), "976.00");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedidoitens"), "32");
}

// Another writer (the back office) holds the product the upload needs and then asks for the
// order the upload holds: the database aborts the upload as the smaller transaction, and the
// upload runs again once the other writer is done.
TEST_F(ConcurrentItemsTest, AnUploadAbortedForADeadlockRunsAgain) {
  SetSettings("N", "S");
  AddProduct(25, "10", "6");
  const std::string order = AddOrder();

  const auto deadlocks = [&] {
    return std::stoll(Scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS"
                             " WHERE VARIABLE_NAME = 'INNODB_DEADLOCKS'"));
  };
  const long long deadlocksBefore = deadlocks();
  db::Connection other(Settings());
  other.StartTransaction();
  for (int i = 0; i < 50; ++i) other.Execute("INSERT INTO ruptura (CodProd, Qt) VALUES (0, 0)");  // a big transaction
  other.Query("SELECT codprod FROM cadprod WHERE codprod = 25 FOR UPDATE");

  std::string error = "not run";
  std::thread upload([&] { error = UploadOnItsOwn({{.central = order, .product = 25, .qt = 3, .punit = 10}}); });
  // Once the upload waits for the product, close the cycle.
  const std::string waiting =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE()"
      " AND INFO LIKE 'select codprod%from cadprod%codprod in (25)%for update'";
  for (int i = 0; i < 600 && Scalar(waiting) == "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NO_THROW(other.Query("SELECT numped FROM pedido WHERE numped = " + order + " FOR UPDATE"));
  other.Rollback();
  upload.join();

  EXPECT_EQ(error, "");
  EXPECT_GT(deadlocks(), deadlocksBefore);  // the cycle did close, and the upload was its victim
  EXPECT_EQ(Stock(25), "7.00");
  EXPECT_EQ(Scalar("SELECT SUM(qt) FROM pedidoitens"), "3.00");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ruptura"), "0");
}

// Two devices on two nodes of a cluster take the last 2 units of a product. Locks are local to a
// node: device B reads the stock as 2 under its lock while device A, on the other node, takes
// the 2 units and commits first; B's stock update then loses certification and B's transaction
// is aborted with the deadlock error. Here B's stock update fails so once, and A's upload is run
// and committed before B's next attempt goes on (B waits for a lock of the test's after its
// rollback, in its profit update): B must see the stock A left, not the one it read before.
TEST_F(ConcurrentItemsTest, TwoDevicesOnTwoNodesNeverBothGetTheLastUnits) {
  SetSettings("N", "S");
  AddProduct(21, "2", "6");
  const std::string a = AddOrder();
  // An item of another order between A's and B's keeps their index ranges apart.
  const std::string between = AddOrder();
  Exec("INSERT INTO pedidoitens (numped, codprod, qt) VALUES (" + between + ", 99, 1)");
  const std::string b = AddOrder();
  testing::InjectWriteConflicts(conn, "cadprod", "UPDATE", 1, "NEW.codprod = 21");
  const std::string gate = "'" + Settings().database + "_gate'";
  Exec("CREATE TRIGGER pedidoitens_gate BEFORE UPDATE ON pedidoitens FOR EACH ROW BEGIN"
       "  IF NEW.numped = " + b + " AND @write_conflicts > 0 THEN"
       "    DO GET_LOCK(" + gate + ", 60); DO RELEASE_LOCK(" + gate + ");"
       "  END IF;"
       " END");
  ASSERT_EQ(Scalar("SELECT GET_LOCK(" + gate + ", 0)"), "1");

  std::string errorB = "not run";
  std::thread deviceB([&] { errorB = UploadOnItsOwn({{.central = b, .product = 21, .qt = 2, .punit = 10, .cli = 2}}); });
  for (int i = 0; i < 600 && testing::WriteConflictsFired(conn, "cadprod") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(testing::WriteConflictsFired(conn, "cadprod"), 1);
  std::string errorA;
  try {
    UploadItems({{.central = a, .product = 21, .qt = 2, .punit = 10, .cli = 1}});
  } catch (const std::exception& e) {
    errorA = e.what();
  }
  Scalar("SELECT RELEASE_LOCK(" + gate + ")");
  deviceB.join();

  EXPECT_EQ(errorA, "");
  EXPECT_EQ(errorB, "");
  EXPECT_EQ(Stock(21), "0.00");
  EXPECT_EQ(Scalar("SELECT SUM(qt) FROM pedidoitens WHERE numped = " + a), "2.00");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedidoitens WHERE numped = " + b), "0");  // cut to nothing
  EXPECT_EQ(Scalar("SELECT SUM(Qt) FROM ruptura WHERE CodCli = 2"), "2.00");
}

// A device that got no answer sends its items again while the first upload still runs, several
// times over: the items are stored and take their stock once. Items of an order without a
// header are never stored.
TEST_F(ConcurrentItemsTest, ConcurrentReSendsStoreTheItemsOnce) {
  SetSettings("N", "S");
  AddProduct(26, "100", "6");
  AddProduct(27, "100", "6");
  struct Case {
    std::string order;
    const char* items;
    const char* stock26;
    const char* stock27;
  };
  for (const Case& c : {Case{AddOrder(), "1:3.00,2:4.00", "97.00", "96.00"}, Case{"987654", "", "100.00", "100.00"}}) {
    SCOPED_TRACE("order " + c.order);
    Exec("DELETE FROM pedidoitens");
    Exec("UPDATE cadprod SET qtestoque = 100");
    const std::vector<ItemRow> items = {{.central = c.order, .product = 26, .qt = 3, .punit = 10, .item = 1},
                                        {.central = c.order, .product = 27, .qt = 4, .punit = 10, .item = 2}};
    const std::vector<std::string> errors = RunConcurrently(std::vector<std::vector<ItemRow>>(8, items));
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(Scalar("SELECT IFNULL(GROUP_CONCAT(numitem, ':', qt ORDER BY numitem), '') FROM pedidoitens"), c.items);
    EXPECT_EQ(Stock(26), c.stock26);
    EXPECT_EQ(Stock(27), c.stock27);
  }
  EXPECT_EQ(Scalar("SELECT vltotal FROM pedido"), "70.00");
}

// Another session holds the order the upload needs and does not let go: the upload gives up
// with a clear error once its deadline has passed, and stores nothing.
TEST_F(ConcurrentItemsTest, AnUploadHeldUpByAnotherSessionsLocksGivesUpAndStoresNothing) {
  SetSettings("N", "S");
  AddProduct(28, "10", "6");
  const std::string order = AddOrder();
  db::Connection other(Settings());
  other.StartTransaction();
  other.Query("SELECT numped FROM pedido WHERE numped = " + order + " FOR UPDATE");

  db::Connection upload(Settings());
  wire::MemDataset items;
  try {
    StorePedidosItens(upload, items, testing::ItemsStream({{.central = order, .product = 28, .qt = 3, .punit = 10}}),
                      db::Date{2024, 5, 6}, {.lockWait = std::chrono::seconds(1), .deadline = std::chrono::seconds(2)});
    ADD_FAILURE() << "the upload should give up";
  } catch (const OrderError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("The upload gave up after ")) << e.what();
    EXPECT_NE(std::string(e.what()).find("Lock wait timeout exceeded"), std::string::npos) << e.what();
  }
  other.Rollback();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM pedidoitens"), "0");
  EXPECT_EQ(Stock(28), "10.00");
  EXPECT_EQ(Scalar("SELECT vltotal FROM pedido"), "999.00");
}

}  // namespace
}  // namespace tolvanor::orders
