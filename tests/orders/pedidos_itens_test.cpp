// The order items intake (PedidosItens) with the order totals, on a real TDM_RDW over a scratch
// copy of the tables. Expected values are worked out by hand in the comments.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "orders/order_error.h"
#include "orders/order_upload.h"

namespace tolvanor::orders {
namespace {

using testing::ItemRow;
using Rows = std::vector<std::vector<std::string>>;

class PedidosItensTest : public testing::OrderUploadTest {
 protected:
  Rows Query(const std::string& sql) {
    Rows out;
    db::ResultSet rs = conn.Query(sql);
    while (rs.Next()) {
      std::vector<std::string> row;
      for (std::size_t c = 0; c < rs.Fields().size(); ++c) row.push_back(rs.IsNull(c) ? "NULL" : rs.AsText(c));
      out.push_back(row);
    }
    return out;
  }
  Rows Items(const std::string& numped) {
    return Query(
        "SELECT codprod, qt, punit, vlliq, percomissao, pcusto, vlcusto, vllucro, perlucro, vllucroreal, "
        "perlucroreal, vlcomissao FROM pedidoitens WHERE numped=" +
        numped + " ORDER BY coditem");
  }
  Rows Totals(const std::string& numped) {
    return Query(
        "SELECT vltotal, vlliquido, vlorigin, vldesconto, vlcusto, vlcomissao, PercComiss, perlucro, "
        "perlucroreal, vlpcustovenda, vlpcustovendareal FROM pedido WHERE numped=" +
        numped);
  }
  Rows Shortages() {
    return Query(
        "SELECT CodFilial, CodProd, CodCli, Qt, Data = CURRENT_DATE, CodUsur, Usuario, NumPed, VLUNIT "
        "FROM ruptura ORDER BY CodRuptura");
  }
  std::string Count(const std::string& table) { return Scalar("SELECT COUNT(*) FROM " + table); }
};

// Products 11 (stock 10, cost 6), 12 (stock 2, cost 4) and 13 (none left, cost 3), 5 %
// commission for the internal representative 101. Order A has no discount, B a discount of 10,
// C only an item that finds no stock.
TEST_F(PedidosItensTest, FirmOrdersTakeStockCutItemsToTheStockAndRecordShortages) {
  SetSettings("N", "S");
  AddProduct(11, "10", "6");
  AddProduct(12, "2", "4");
  AddProduct(13, "0", "3");
  const std::string a = AddOrder(), b = AddOrder("10"), c = AddOrder();
  UploadItems({{.central = a, .product = 11, .qt = 5, .punit = 10, .item = 1},
               {.central = a, .product = 12, .qt = 5, .punit = 8, .item = 2},
               {.central = a, .product = 13, .qt = 4, .punit = 5, .item = 3},
               {.central = b, .product = 11, .qt = 2, .punit = 10},
               {.central = c, .product = 13, .qt = 1, .punit = 5}});

  // Item 1: enough stock. Unit cost 6 + 0.5 commission; profit (10 - 6.5) x 5, 35 %; against the
  // purchase cost (10 - 6) x 5, 40 %. No vlcusto: only a cut writes it.
  // Item 2: cut from 5 to 2: vlliq 2 x 8, vlcusto 4 x 2; the profit stays that of 5 units:
  // cost 4.4, (8 - 4.4) x 5 = 18, 45 %; (8 - 4) x 5 = 20, 50 %.
  // Item 3: nothing left, deleted.
  EXPECT_EQ(
      Items(a),
      (Rows{{"11", "5.00", "10.00", "50.00", "5.00", "6.00", "NULL", "17.50", "35.00", "20.00", "40.00", "0.50"},
            {"12", "2.00", "8.00", "16.00", "5.00", "4.00", "8.00", "18.00", "45.00", "20.00", "50.00", "0.40"}}));
  EXPECT_EQ(Items(b),
            (Rows{{"11", "2.00", "10.00", "20.00", "5.00", "6.00", "NULL", "7.00", "35.00", "8.00", "40.00", "0.50"}}));
  EXPECT_EQ(Items(c), Rows{});

  EXPECT_EQ(Stock(11), "3.00");  // 10 - 5 - 2
  EXPECT_EQ(Stock(12), "0.00");  // 2 taken by the cut
  EXPECT_EQ(Stock(13), "0.00");  // nothing to take
  EXPECT_EQ(Shortages(), (Rows{{"1", "12", "7", "3.00", "1", "0", "TAVRIN", "0", "8.00"},
                               {"1", "13", "7", "4.00", "1", "0", "TAVRIN", "0", "5.00"},
                               {"1", "13", "7", "1.00", "1", "0", "TAVRIN", "0", "5.00"}}));

  // A: total 50 + 16 = 66, no discount; cost 8; commission 0.50 + 0.40 = 0.9, 0.9 x 100 / 66 =
  // 1.3636; vlpcustovenda 5 x (10 - 17.5) + 2 x (8 - 18) = -57.5; perlucro (66 + 57.5) x 100 / 66
  // = 187.121; vlpcustovendareal 6 x 5 + 4 x 2 = 38; perlucroreal (66 - 38) x 100 / 66 = 42.4242.
  EXPECT_EQ(
      Totals(a),
      (Rows{{"66.00", "66.00", "66.00", "0.00", "8.00", "0.90", "1.3636", "187.1210", "42.4242", "-57.50", "38.00"}}));
  // B: 20 less the discount 10; commission 0.5 x 100 / 10 = 5; vlpcustovenda 2 x (10 - 7) = 6,
  // perlucro (20 - 6) x 100 / 20 = 70; real cost 12, perlucroreal (10 - 12) x 100 / 10 = -20.
  EXPECT_EQ(
      Totals(b),
      (Rows{{"20.00", "10.00", "10.00", "10.00", "0.00", "0.50", "5.0000", "70.0000", "-20.0000", "6.00", "12.00"}}));
  // C: all its items were cut away.
  EXPECT_EQ(Totals(c), Rows{});

  // A later upload of A re-prices the cut item at the 2 it was cut to, (8 - 4.4) x 2, and the
  // totals count it so: items 50 + 16 + 10 = 76; commission 0.50 + 0.40 + 0.50 = 1.40,
  // 1.4 x 100 / 76 = 1.8421; cost 6 x 5 + 4 x 2 + 6 x 1 = 44, (76 - 44) x 100 / 76 = 42.1053.
  UploadItems({{.central = a, .product = 11, .qt = 1, .punit = 10, .item = 4}});
  EXPECT_EQ(Stock(11), "2.00");  // 3 - 1
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(codprod, ':', qt, ':', vlliq, ':', vllucro) ORDER BY coditem) "
                   "FROM pedidoitens WHERE numped=" + a),
            "11:5.00:50.00:17.50,12:2.00:16.00:7.20,11:1.00:10.00:3.50");
  EXPECT_EQ(Query("SELECT vltotal, vlliquido, vlcusto, vlcomissao, PercComiss, perlucroreal, vlpcustovendareal "
                  "FROM pedido WHERE numped=" + a),
            (Rows{{"76.00", "76.00", "8.00", "1.40", "1.8421", "42.1053", "44.00"}}));
}

TEST_F(PedidosItensTest, ItemsOfAnEarlierUploadAreRepricedButTakeNoStockAgain) {
  SetSettings("N", "S");
  AddProduct(11, "10", "6");
  const std::string a = AddOrder();
  UploadItems({{.central = a, .product = 11, .qt = 5, .punit = 10, .item = 1}});
  EXPECT_EQ(Stock(11), "5.00");
  // The back office changes the commission; the second upload re-prices the first item.
  Exec("UPDATE cadprod SET percomis = 10 WHERE codprod = 11");
  UploadItems({{.central = a, .product = 11, .qt = 1, .punit = 10, .item = 2}});

  EXPECT_EQ(Stock(11), "4.00");  // only the new item's 1
  // Commission 1 per unit: cost 7, (10 - 7) x 5 = 15, 30 %.
  EXPECT_EQ(
      Items(a),
      (Rows{{"11", "5.00", "10.00", "50.00", "10.00", "6.00", "NULL", "15.00", "30.00", "20.00", "40.00", "1.00"},
            {"11", "1.00", "10.00", "10.00", "10.00", "6.00", "NULL", "3.00", "30.00", "4.00", "40.00", "1.00"}}));
  EXPECT_EQ(Totals(a)[0][0], "60.00");
  EXPECT_EQ(Count("ruptura"), "0");
}

// The device did not get the answer and sends the same items again, once alone and once with a
// new item: the items already stored are neither stored again nor take stock again.
TEST_F(PedidosItensTest, ReSentItemsAreNotStoredAgain) {
  SetSettings("N", "S");
  AddProduct(11, "10", "6");
  AddProduct(12, "1", "4");
  const std::string a = AddOrder(), b = AddOrder();
  const std::vector<ItemRow> first = {{.central = a, .product = 11, .qt = 5, .punit = 10, .item = 1},
                                      {.central = a, .product = 12, .qt = 3, .punit = 8, .item = 2}};
  UploadItems(first);
  const Rows items = Items(a), totals = Totals(a);
  ASSERT_EQ(items.size(), 2u);  // item 2 cut to the 1 in stock
  UploadItems(first);
  EXPECT_EQ(Items(a), items);
  EXPECT_EQ(Totals(a), totals);

  // Item 2 again beside a new item 3, and the same device item number in another order.
  UploadItems({{.central = a, .product = 12, .qt = 3, .punit = 8, .item = 2},
               {.central = a, .product = 11, .qt = 1, .punit = 10, .item = 3},
               {.central = b, .product = 11, .qt = 2, .punit = 10, .item = 1}});
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(numitem, ':', qt ORDER BY coditem) FROM pedidoitens WHERE numped=" + a),
            "1:5.00,2:1.00,3:1.00");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(numitem, ':', qt) FROM pedidoitens WHERE numped=" + b), "1:2.00");
  EXPECT_EQ(Stock(11), "2.00");  // 10 - 5 - 1 - 2
  EXPECT_EQ(Stock(12), "0.00");
  EXPECT_EQ(Scalar("SELECT SUM(Qt) FROM ruptura"), "2.00");  // from the first upload only
  EXPECT_EQ(Totals(a)[0][0], "68.00");                        // 50 + 8 + 10
}

// One stock rule, followed exactly from the locked rows through the items: an upload whose
// items all find stock lowers it by one array statement; one with an item cut or deleted also
// writes that item and its shortage on the way. One table through both: each case alone, and
// again behind an item of product 19 (none in stock, so deleted and recorded short). Both must
// leave the same stock and quantities for product 11.
TEST_F(PedidosItensTest, TheStockRuleIsTheSameWithAndWithoutAnItemCut) {
  struct Case {
    const char* name;
    const char* stock;            // of product 11
    std::vector<double> qts;      // items of product 11, in order
    const char* after;            // its stock afterwards
    const char* quantities;       // its items' qt, as stored
  };
  const Case cases[] = {
      {"exactly the stock", "5", {5}, "0.00", "5.00"},
      {"a cent over", "5.01", {5}, "0.01", "5.00"},
      {"fractions", "0.30", {0.1, 0.2}, "0.00", "0.10,0.20"},
      {"one product through several items", "10", {2.5, 2.5, 4}, "1.00", "2.50,2.50,4.00"},
      {"the last item cut", "1.10", {0.55, 0.56}, "0.00", "0.55,0.55"},
      {"the first item takes it all", "3", {3, 1}, "0.00", "3.00"},
  };
  for (const Case& c : cases) {
    for (const bool behindACut : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (behindACut ? ", behind an item cut" : ", alone"));
      for (const char* table : {"cadprod", "pedido", "pedidoitens", "ruptura"}) {
        Exec(std::string("DELETE FROM ") + table);
      }
      SetSettings("N", "S");
      AddProduct(11, c.stock, "1");
      AddProduct(19, "0", "1");
      const std::string a = AddOrder();
      std::vector<ItemRow> rows;
      if (behindACut) rows.push_back({.central = a, .product = 19, .qt = 1, .punit = 10, .item = 99});
      std::int64_t item = 1;
      for (double qt : c.qts) rows.push_back({.central = a, .product = 11, .qt = qt, .punit = 10, .item = item++});
      UploadItems(rows);
      EXPECT_EQ(Stock(11), c.after);
      EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(qt ORDER BY coditem) FROM pedidoitens WHERE codprod=11 AND numped=" + a),
                c.quantities);
      EXPECT_EQ(Count("pedidoitens WHERE codprod=19"), "0");
      EXPECT_EQ(Count("ruptura WHERE CodProd=19"), behindACut ? "1" : "0");
    }
  }
}

TEST_F(PedidosItensTest, StockIsLeftAloneForBudgetsAndWithoutCutting) {
  struct Case {
    const char* orcamento;
    const char* cortar;
    const char* stock11;  // after 5 of stock 10
    const char* qt12;     // 5 ordered of stock 2
    const char* stock12;
  };
  const Case cases[] = {
      {"S", "S", "10.00", "5.00", "2.00"},  // budgets: no stock handling at all
      {"", "S", "10.00", "5.00", "2.00"},   // neither "S" nor "N": none either
      {"N", "N", "5.00", "5.00", "2.00"},   // stock taken where it suffices, nothing cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.orcamento) + "/" + c.cortar);
    Exec("DELETE FROM cadprod");
    Exec("DELETE FROM pedidoitens");
    SetSettings(c.orcamento, c.cortar);
    AddProduct(11, "10", "6");
    AddProduct(12, "2", "4");
    const std::string a = AddOrder();
    UploadItems(
        {{.central = a, .product = 11, .qt = 5, .punit = 10}, {.central = a, .product = 12, .qt = 5, .punit = 8}});
    EXPECT_EQ(Stock(11), c.stock11);
    EXPECT_EQ(Stock(12), c.stock12);
    const Rows items = Items(a);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1][1], c.qt12);
    EXPECT_EQ(items[0][7], "17.50");  // priced in every case
    EXPECT_EQ(Count("ruptura"), "0");
    EXPECT_EQ(Totals(a)[0][0], "90.00");
  }
}

TEST_F(PedidosItensTest, FreeItemsAndAFullDiscountGiveZeroPercentagesAndProcessingGoesOn) {
  SetSettings("N", "S");
  AddProduct(11, "10", "6");
  const std::string a = AddOrder("20");  // the discount takes the whole total
  UploadItems({{.central = a, .product = 11, .qt = 2, .punit = 0, .item = 1},
               {.central = a, .product = 11, .qt = 2, .punit = 10, .item = 2}});
  // Free item: cost 6 (no commission on 0), profit -12, percentages 0.
  EXPECT_EQ(Items(a)[0], (std::vector<std::string>{"11", "2.00", "0.00", "0.00", "5.00", "6.00", "NULL", "-12.00",
                                                   "0.00", "-12.00", "0.00", "0.00"}));
  EXPECT_EQ(Stock(11), "6.00");
  // Total 20, net 0: PercComiss and perlucroreal 0, the order still updated. vlpcustovenda
  // 2 x (0 + 12) + 2 x (10 - 7) = 30, perlucro (20 - 30) x 100 / 20 = -50; real cost 6 x 4 = 24.
  EXPECT_EQ(
      Totals(a),
      (Rows{{"20.00", "0.00", "0.00", "20.00", "0.00", "0.50", "0.0000", "-50.0000", "0.0000", "30.00", "24.00"}}));
}

// The totals are judged on the items as the stock leaves them: an order worth less than nothing
// as uploaded (a credit line of -20) is stored once that line is cut away for lack of stock.
TEST_F(PedidosItensTest, AnOrderIsJudgedOnItsItemsAfterTheCut) {
  SetSettings("N", "S");
  AddProduct(11, "10", "6");
  AddProduct(13, "0", "3");
  const std::string a = AddOrder();
  UploadItems({{.central = a, .product = 11, .qt = 1, .punit = 10, .item = 1},
               {.central = a, .product = 13, .qt = 1, .punit = -20, .item = 2}});
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(numitem) FROM pedidoitens WHERE numped=" + a), "1");
  EXPECT_EQ(Stock(11), "9.00");
  EXPECT_EQ(Totals(a)[0][0], "10.00");
  EXPECT_EQ(Count("ruptura"), "1");
}

// An order worth nothing beside an ordinary one: it goes with the items this upload stored for
// it, and the stock they took (a cut one included) comes back; the ordinary order is stored.
// Items of an earlier upload stay, and so does their order. An order without a header gets nothing.
TEST_F(PedidosItensTest, AnOrderWorthNothingGoesWithItsItemsAndGivesItsStockBack) {
  struct Case {
    const char* name;
    const char* orcamento;
    bool earlierItem;       // the worthless order had an item of 10 from an earlier upload
    const char* before12;   // stock of 12; 11 has 10
    const char* stock11;
    const char* stock12;
    const char* ruptura;    // shortage rows
    const char* worthless;  // what is left of that order: "numitem:qt" of its items, or "gone"
  };
  const Case cases[] = {
      {"stock taken", "N", false, "5", "9.00", "5.00", "0", "gone"},
      {"stock taken and cut", "N", false, "2", "9.00", "2.00", "1", "gone"},
      {"budgets", "S", false, "2", "10.00", "2.00", "0", "gone"},
      {"order with items of an earlier upload", "N", true, "2", "8.00", "2.00", "1", "1:1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"cadprod", "pedido", "pedidoitens", "ruptura"}) Exec(std::string("DELETE FROM ") + table);
    SetSettings(c.orcamento, "S");
    AddProduct(11, "10", "6");
    AddProduct(12, c.before12, "4");
    const std::string a = AddOrder(), w = AddOrder(), none = "987654";
    if (c.earlierItem) UploadItems({{.central = w, .product = 11, .qt = 1, .punit = 10, .item = 1}});
    // W: two free items (5 of 12, cut when only 2 are left) and a credit line.
    UploadItems({{.central = a, .product = 11, .qt = 1, .punit = 10, .item = 1},
                 {.central = w, .product = 11, .qt = 2, .punit = 0, .item = 2},
                 {.central = w, .product = 12, .qt = 5, .punit = 0, .item = 3},
                 {.central = w, .product = 11, .qt = 1, .punit = -20, .item = 4},
                 {.central = none, .product = 11, .qt = 1, .punit = 10, .item = 1}});

    EXPECT_EQ(Stock(11), c.stock11);
    EXPECT_EQ(Stock(12), c.stock12);
    EXPECT_EQ(Count("ruptura"), c.ruptura);  // the shortage was real demand: it stays recorded
    EXPECT_EQ(Items(a).size(), 1u);
    EXPECT_EQ(Totals(a)[0][0], "10.00");
    const std::string left = Scalar("SELECT GROUP_CONCAT(numitem, ':', qt ORDER BY coditem) FROM pedidoitens WHERE numped=" + w);
    EXPECT_EQ(Count("pedido WHERE numped=" + w) == "0" ? "gone" : left, c.worthless);
    if (c.earlierItem) {
      EXPECT_EQ(Totals(w)[0][0], "10.00");
    }
    EXPECT_EQ(Count("pedidoitens WHERE numped=" + none), "0");
  }
}

TEST_F(PedidosItensTest, AnItemWithAnUnreadableValueIsStoredWithTheValuesBeforeIt) {
  SetSettings("N", "S");
  AddProduct(11, "10", "6");
  const std::string a = AddOrder();
  wire::MemDataset items = testing::ItemsTable({{.central = a, .product = 11, .qt = 1, .punit = 10}});
  // ITM_COD as a text that is not a number: numitem and promocao stay NULL.
  wire::MemDataset odd;
  for (auto def : items.Fields()) {
    if (def.name == "ITM_COD") def.type = wire::TFieldType::ovWideString, def.size = 5;
    odd.AddField(def);
  }
  auto row = items.Rows()[0];
  row[static_cast<std::size_t>(items.FieldIndex("ITM_COD"))] = std::string("um");
  odd.AppendRow(row);
  Upload("PedidosItens", "DSPedidosItens", codec::WriteFireDACStream(odd));
  EXPECT_EQ(Query("SELECT qt, vlliq, numitem, promocao, vllucro FROM pedidoitens"),
            (Rows{{"1.00", "10.00", "NULL", "NULL", "3.50"}}));
}

TEST_F(PedidosItensTest, AFailingUploadStoresNothingAndTakesNoStock) {
  SetSettings("N", "S");
  AddProduct(11, "10", "6");
  AddProduct(12, "1", "4");
  const std::string a = AddOrder();
  struct Case {
    const char* name;
    std::vector<ItemRow> rows;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The first items took stock and were cut before the unknown product stops the upload.
      {"unknown product",
       {{.central = a, .product = 11, .qt = 5, .punit = 10},
        {.central = a, .product = 12, .qt = 5, .punit = 8},
        {.central = a, .product = 99, .qt = 1, .punit = 1}},
       "Product 99 not found"},
      {"order number not an integer",
       {{.central = a, .product = 11, .qt = 1, .punit = 10},
        {.central = a + ") or (1=1", .product = 11, .qt = 1, .punit = 10}},
       "PED_COD_CENTRAL of item row 2 is not an integer"},
      {"empty order number",
       {{.central = "", .product = 11, .qt = 1, .punit = 10}},
       "PED_COD_CENTRAL of item row 1 is not an integer"},
      // A negative quantity would give stock back ("qtestoque=qtestoque--1000").
      {"negative quantity",
       {{.central = a, .product = 11, .qt = 1, .punit = 10, .item = 1},
        {.central = a, .product = 11, .qt = -1000, .punit = 10, .item = 2}},
       "ITM_QUANTIDADE of item row 2 is negative"},
      {"NaN quantity",
       {{.central = a, .product = 11, .qt = std::numeric_limits<double>::quiet_NaN(), .punit = 10}},
       "ITM_QUANTIDADE of item row 1 is not a finite number"},
      {"infinite quantity",
       {{.central = a, .product = 11, .qt = std::numeric_limits<double>::infinity(), .punit = 10}},
       "ITM_QUANTIDADE of item row 1 is not a finite number"},
      {"minus infinity",
       {{.central = a, .product = 11, .qt = -std::numeric_limits<double>::infinity(), .punit = 10}},
       "ITM_QUANTIDADE of item row 1 is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      UploadItems(c.rows);
      ADD_FAILURE() << "the upload should fail";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(Count("pedidoitens"), "0");
    EXPECT_EQ(Count("ruptura"), "0");
    EXPECT_EQ(Stock(11), "10.00");
    EXPECT_EQ(Stock(12), "1.00");
    EXPECT_EQ(Scalar("SELECT vltotal FROM pedido WHERE numped=" + a), "999.00");  // the header untouched
  }
  EXPECT_ANY_THROW(Upload("PedidosItens", "DSPedidosItens", "ADBS and nothing else"));

  // No rows: nothing to store and nothing to fail on.
  UploadItems({});
  EXPECT_EQ(Count("pedidoitens"), "0");
}

}  // namespace
}  // namespace tolvanor::orders
