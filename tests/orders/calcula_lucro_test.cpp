// CalculaLucro against products and representatives of a scratch copy of the business tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orders/calcula_lucro.h"
#include "orders/order_error.h"
#include "orders/orders_database.h"

namespace tolvanor::orders {
namespace {

using Num = std::optional<std::string>;  // a DECIMAL column as text; nullopt is NULL

struct Product {
  Num pcusto = "6";
  Num prconcorrente;
  Num percomis;
  Num PerComissExt;
  Num iss, perinss, percsll, perirpj, percofins, percdebpiscofins;
  Num percustoop, vlcustooperacional, percdebicms, vldebicms;
};

struct Expected {  // the eight results, as decimal texts of the fixed-point values
  const char *percomis, *vlcomis, *vlcusto, *vlcustoreal, *vllucro, *perclucro, *vllucroreal, *perclucroreal;
};

std::string Text(Fixed4 v) {
  const std::int64_t raw = v.Raw();
  std::string s = std::to_string(raw < 0 ? -raw : raw);
  if (s.size() < 5) s.insert(0, 5 - s.size(), '0');
  s.insert(s.size() - 4, ".");
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return (raw < 0 ? "-" : "") + s;
}

class CalculaLucroTest : public testing::OrdersDatabaseTest {
 protected:
  void SetUp() override {
    OrdersDatabaseTest::SetUp();
    Exec(
        "INSERT INTO cadfunc (codfunc, nome, tipovendedor) VALUES (101, 'internal', 'I'), "
        "(102, 'external', 'E'), (103, 'no kind', NULL)");
  }

  void AddProduct(int code, const Product& p) {
    auto v = [](const Num& n) { return n ? *n : std::string("NULL"); };
    Exec(
        "INSERT INTO cadprod (codprod, qtestoque, pcusto, prconcorrente, percomis, PerComissExt, iss, perinss, "
        "percsll, perirpj, percofins, percdebpiscofins, percustoop, vlcustooperacional, percdebicms, vldebicms) "
        "VALUES (" +
        std::to_string(code) + ", 100, " + v(p.pcusto) + ", " + v(p.prconcorrente) + ", " + v(p.percomis) + ", " +
        v(p.PerComissExt) + ", " + v(p.iss) + ", " + v(p.perinss) + ", " + v(p.percsll) + ", " + v(p.perirpj) + ", " +
        v(p.percofins) + ", " + v(p.percdebpiscofins) + ", " + v(p.percustoop) + ", " + v(p.vlcustooperacional) + ", " +
        v(p.percdebicms) + ", " + v(p.vldebicms) + ")");
  }
};

TEST_F(CalculaLucroTest, PricesItemsAsTheTableOfCasesSays) {
  struct Case {
    const char* name;
    Product product;
    const char* codfunc;
    const char* punit;
    const char* qt;
    Expected want;
  };
  Product worked;
  worked.percomis = "5";
  Product taxed = worked;
  taxed.iss = "2";
  taxed.prconcorrente = "50";
  Product external = worked;
  external.PerComissExt = "4";
  Product everything;
  everything.pcusto = "6";
  everything.prconcorrente = "20";
  everything.percomis = "5";
  everything.iss = "1";                  // 0.2 of the reference price 20
  everything.perinss = "2";              // 0.4
  everything.percsll = "3";              // 0.6
  everything.perirpj = "0.5";            // 0.1
  everything.percofins = "1.25";         // 0.25
  everything.percdebpiscofins = "0.65";  // 0.13
  everything.percustoop = "1.5";
  everything.vlcustooperacional = "0.30";
  everything.percdebicms = "18";
  everything.vldebicms = "0.50";
  Product ties;
  ties.pcusto = "0.01";
  ties.percomis = "2.5";

  const std::vector<Case> cases = {
      // Price 10, quantity 3, internal representative with 5 % commission, purchase cost 6.
      {"worked example", worked, "101", "10", "3", {"5", "0.5", "6.5", "6", "10.5", "35", "12", "40"}},
      // External representative, PerComissExt NULL: no commission, the rest goes on.
      {"external without commission", worked, "102", "10", "3", {"0", "0", "6", "6", "12", "40", "12", "40"}},
      {"no kind is external", external, "103", "10", "3", {"4", "0.4", "6.4", "6", "10.8", "36", "12", "40"}},
      {"unknown representative is external",
       external,
       "9999",
       "10.00",
       "3.00",
       {"4", "0.4", "6.4", "6", "10.8", "36", "12", "40"}},
      // ISS 2 % of the reference price 50 is 1, not 2 % of the sale price.
      {"ISS on the reference price", taxed, "101", "10", "1", {"5", "0.5", "7.5", "6", "2.5", "25", "4", "40"}},
      // 6 + 0.5 ICMS + 0.2 + 0.13 + 0.5 commission + 0.4 + 0.3 operational + 0.1 + 0.6 + 0.25 = 8.98.
      {"every cost component", everything, "101", "10", "2", {"5", "0.5", "8.98", "6", "2.04", "10.2", "8", "40"}},
      // 2.5 % of 0.01 is 0.00025 -> 0.0002; of 0.03 is 0.00075 -> 0.0008 (ties to even).
      {"tie rounds down to even",
       ties,
       "101",
       "0.01",
       "1",
       {"2.5", "0.0002", "0.0102", "0.01", "-0.0002", "-2", "0", "0"}},
      {"tie rounds up to even",
       ties,
       "101",
       "0.03",
       "1",
       {"2.5", "0.0008", "0.0108", "0.01", "0.0192", "64", "0.02", "66.6667"}},
      // A free item: no margin percentages instead of a division by zero.
      {"unit price 0", worked, "101", "0", "3", {"5", "0", "6", "6", "-18", "0", "-18", "0"}},
  };
  int code = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddProduct(++code, c.product);
    const TLucro r = CalculaLucro(conn, "PRD-" + std::to_string(code), c.punit, c.qt, c.codfunc);
    EXPECT_EQ(Text(r.percomis), c.want.percomis);
    EXPECT_EQ(Text(r.vlcomis), c.want.vlcomis);
    EXPECT_EQ(Text(r.vlcusto), c.want.vlcusto);
    EXPECT_EQ(Text(r.vlcustoreal), c.want.vlcustoreal);
    EXPECT_EQ(Text(r.vllucro), c.want.vllucro);
    EXPECT_EQ(Text(r.perclucro), c.want.perclucro);
    EXPECT_EQ(Text(r.vllucroreal), c.want.vllucroreal);
    EXPECT_EQ(Text(r.perclucroreal), c.want.perclucroreal);
  }
}

// The products of an upload read by one statement find what one lookup per code finds: the
// product's row, nothing for a code without one, the same row for a code written with leading
// zeros; the items are priced from those rows, not read again.
TEST_F(CalculaLucroTest, ProductsReadTogetherAreTheRowsOfTheirOwnLookups) {
  Product p;
  p.percomis = "5";
  AddProduct(7001, p);
  p.pcusto = "4.5";
  AddProduct(7002, p);
  const std::vector<std::string> codes = {"7001", "07001", "7002", "7999"};
  std::vector<std::string> alone;  // each priced by a lookup of its own, before the change below
  for (std::size_t k = 0; k < 3; ++k) alone.push_back(Text(CalculaLucro(conn, codes[k], "10", "2", "101").vllucro));
  LucroRows together(conn);
  together.ReadProducts({"7002", "7001", "07001", "7999", "7002"});
  Exec("UPDATE cadprod SET pcusto = 1");  // lookups made from now on would see this
  for (std::size_t k = 0; k < codes.size(); ++k) {
    SCOPED_TRACE(codes[k]);
    const db::ResultSet& row = together.Product(codes[k]);
    EXPECT_EQ(row.HasRow(), codes[k] != "7999");
    if (codes[k] == "7999") continue;
    EXPECT_EQ(row.FieldByName("pcusto").AsString(), codes[k] == "7002" ? "4.50" : "6.00");
    EXPECT_EQ(Text(CalculaLucro(together, codes[k], "10", "2", "101").vllucro), alone[k]);
  }
}

TEST_F(CalculaLucroTest, FailsWithAClearMessageWhereAnItemCannotBePriced) {
  Product ok;
  ok.percomis = "5";
  Product noCost = ok;
  noCost.pcusto.reset();
  Product opWithoutValue = ok;
  opWithoutValue.percustoop = "1";
  Product icmsWithoutValue = ok;
  icmsWithoutValue.percdebicms = "18";
  AddProduct(6001, ok);
  AddProduct(6002, noCost);
  AddProduct(6003, opWithoutValue);
  AddProduct(6004, icmsWithoutValue);

  struct Case {
    const char* product;
    const char* punit;
    const char* qt;
    const char* message;
  };
  const Case cases[] = {
      {"6999", "10", "1", "Product 6999 not found"},
      {"6002", "10", "1", "Product 6002 has no value in pcusto"},
      {"6003", "10", "1", "Product 6003 has no value in vlcustooperacional"},
      {"6004", "10", "1", "Product 6004 has no value in vldebicms"},
      {"6001", "", "1", "'' is not a valid unit price"},
      {"6001", "10", "1,5", "'1,5' is not a valid quantity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    try {
      CalculaLucro(conn, c.product, c.punit, c.qt, "101");
      ADD_FAILURE() << "priced although it should fail";
    } catch (const OrderError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace tolvanor::orders
