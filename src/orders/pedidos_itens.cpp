#include "orders/pedidos_itens.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/error.h"
#include "codec/firedac_field.h"
#include "codec/firedac_reader.h"
#include "db/result_set.h"
#include "db/retry.h"
#include "db/statement.h"
#include "metrics/metrics.h"
#include "orders/array_rows.h"
#include "orders/calcula_lucro.h"
#include "orders/dm_rdw.h"
#include "orders/fixed_point.h"
#include "orders/lock_wait.h"
#include "orders/number_text.h"
#include "orders/order_error.h"
#include "orders/order_log.h"
#include "orders/order_totals.h"
#include "orders/sql_lines.h"
#include "wire/dw_params.h"
#include "wire/types.h"

namespace tolvanor::orders {
namespace {

constexpr std::string_view kSettingsSql = "select PedidosOrcamentoAPP,  CortarEstoqueAPP from paramgerais";

std::string InsertSql() {
  return SqlLines({"insert into pedidoitens", "(codcli,numped,dtpedido,codprod,codfunc,qt,punit,vlliq,numitem,promocao)",
                   " values ", "(:codcli,:numped,:dtpedido,:codprod,:codfunc,:qt,:punit,:vlliq,:numitem,:promocao)"});
}

struct ItemSettings {
  std::string PedidosOrcamentoAPP;
  std::string CortarEstoqueAPP;
};

// A central order number goes into SQL text: only an integer may.
std::optional<std::int64_t> Integer(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A quantity goes into stock arithmetic: it must be a number, and not below 0. A quantity
// that cannot be read at all is stored as NULL, as any unreadable value of a row.
void CheckQuantity(const wire::MemDataset& items, std::size_t i) {
  double qt = 0;
  try {
    qt = codec::FieldByName(items, i, "ITM_QUANTIDADE").AsFloat();
  } catch (const codec::FieldError&) {
    return;
  }
  const std::string row = "ITM_QUANTIDADE of item row " + std::to_string(i + 1);
  if (!std::isfinite(qt)) throw OrderError(row + " is not a finite number");
  if (qt < 0) throw OrderError(row + " is negative");
}

// One row of the array insert. A value that cannot be read ends the row: what was set stays,
// the rest stays NULL, and the row is still stored.
void FillItemRow(db::Statement& insert, const wire::MemDataset& items, std::size_t i, const db::Date& today) {
  auto field = [&](std::string_view name) { return codec::FieldByName(items, i, name); };
  try {
    insert.ParamByName("codcli", i).SetInteger(field("CLI_COD").AsInteger());
    insert.ParamByName("numped", i).SetText(field("PED_COD_CENTRAL").AsString());
    insert.ParamByName("dtpedido", i).SetDate(today);
    insert.ParamByName("codprod", i).SetInteger(field("PRO_COD").AsInteger());
    insert.ParamByName("codfunc", i).SetInteger(field("VDD_COD").AsInteger());
    insert.ParamByName("qt", i).SetFloat(field("ITM_QUANTIDADE").AsFloat());
    insert.ParamByName("punit", i).SetFloat(field("ITM_PRECO_UNITARIO").AsFloat());
    insert.ParamByName("vlliq", i).SetFloat(field("ITM_TOTAL_LIQUIDO").AsFloat());
    insert.ParamByName("numitem", i).SetInteger(field("ITM_COD").AsInteger());
    insert.ParamByName("promocao", i).SetText(field("PROMOCAO").AsString());
  } catch (const codec::FieldError&) {
  }
}

// The rows of an upload, filled in once; each attempt stores those not stored before.
struct ItemRows {
  db::Statement& insert;
  std::vector<std::int64_t> numped;                 // of each row
  std::vector<std::optional<std::int64_t>> numitem;  // of each row, as it is stored
};

// A quantity or a stock as the stock rule reads it: the column's decimal exactly (rounded half
// to even below the fourth decimal, which no column of ours has), 0 for NULL; a value that is no
// decimal text (a float column's "1e-05") through its float.
Fixed4 Quantity(const db::Field& f) {
  if (f.IsNull()) return Fixed4();
  if (const std::optional<Fixed4> exact = Fixed4::Parse(ColumnText(f))) return *exact;
  return Fixed4::FromFloat(f.AsFloat());
}

// A value as a DECIMAL or integer column of that scale stores it: rounded half away from zero
// to the scale (a scale of 4 or more, or -1 for a float column, keeps it as it is).
Fixed4 AsStored(Fixed4 v, int scale) {
  if (scale < 0 || scale >= 4) return v;
  std::int64_t step = 1;
  for (int k = scale; k < 4; ++k) step *= 10;
  const std::int64_t raw = v.Raw(), rest = raw % step;
  std::int64_t kept = raw - rest;
  if (2 * (rest < 0 ? -rest : rest) >= step) kept += rest < 0 ? -step : step;
  return Fixed4::FromRaw(kept);
}

// The stock rule of an item stored by this upload, on its product's stock as the items before it
// left it: the quantity is taken whole when the stock covers it. Otherwise the item falls short:
// without cutting it stays as ordered and takes nothing; with cutting it is cut down to the
// stock and takes all of it, or, with no stock left, is deleted; the shortfall is recorded.
struct StockOutcome {
  enum Kind { kTaken, kShort, kCut, kDeleted } kind;
  Fixed4 taken;      // from stock (kTaken, kCut)
  Fixed4 shortfall;  // what could not be supplied (kCut, kDeleted)
};

StockOutcome StockRule(Fixed4 stock, Fixed4 qt, bool cutting) {
  if (stock >= qt) return {StockOutcome::kTaken, qt, Fixed4()};
  if (!cutting) return {StockOutcome::kShort, Fixed4(), Fixed4()};
  if (stock <= Fixed4()) return {StockOutcome::kDeleted, Fixed4(), qt};
  return {StockOutcome::kCut, stock, qt - stock};
}

// The commission and the five profit columns, as both the profit update and the cut write
// them: each value rounded to cents by the database, from its exact decimal.
constexpr std::string_view kProfitColumns[] = {
    "percomissao=round(:percomissao,2)", ",vllucro= round(:vllucro,2)",       ",perlucro= round(:perlucro,2)",
    ",vllucroreal=round(:vllucroreal,2)", ",perlucroreal=round(:perlucroreal,2)", ",vlcomissao=round(:vlcomissao,2)"};

void AppendProfitColumns(std::string& sql) {
  for (std::string_view column : kProfitColumns) {
    sql += "\r\n";
    sql += column;
  }
}

void SetProfit(db::Statement& s, std::size_t row, const TLucro& l) {
  s.ParamByName("percomissao", row).SetDecimal(DecimalText(l.percomis));
  s.ParamByName("vllucro", row).SetDecimal(DecimalText(l.vllucro));
  s.ParamByName("perlucro", row).SetDecimal(DecimalText(l.perclucro));
  s.ParamByName("vllucroreal", row).SetDecimal(DecimalText(l.vllucroreal));
  s.ParamByName("perlucroreal", row).SetDecimal(DecimalText(l.perclucroreal));
  s.ParamByName("vlcomissao", row).SetDecimal(DecimalText(l.vlcomis));
}

// An item's commission, cost and profit.
std::string ProfitSql() {
  std::string sql = "update pedidoitens set ";
  AppendProfitColumns(sql);
  sql += "\r\n,pcusto=:pcusto\r\nwhere coditem=:coditem";
  return sql;
}

// What an upload stored, counted and logged once it is committed.
struct ItemsOutcome {
  std::size_t stored = 0;     // item rows it added (a re-sent item adds none; one cut to nothing is deleted)
  std::size_t shortages = 0;  // its items whose product's stock did not cover the quantity
  std::vector<std::string> log;  // lines for the server's log: orders deleted, items not stored
};

// What an item of this upload took from stock: its product (code digits) and the quantity.
struct StockTaken {
  std::string codprod;
  Fixed4 qt;
};

// A column's value as a decimal statement parameter (ColumnText), NULL for NULL.
void SetDecimalColumn(db::Param p, const db::Field& f) {
  if (f.IsNull()) {
    p.Clear();
  } else {
    p.SetDecimal(ColumnText(f));
  }
}

// A product code as a statement parameter: the integer it names, or its digits as an exact
// decimal when they are too many for one.
void SetCode(db::Param p, const std::string& digits) {
  if (const std::optional<std::int64_t> code = Integer(digits)) {
    p.SetInteger(*code);
  } else {
    p.SetDecimal(digits);
  }
}

std::string JoinCodes(const std::set<std::int64_t>& codes) {
  std::string list;
  for (std::int64_t code : codes) {
    if (!list.empty()) list += ',';
    list += std::to_string(code);
  }
  return list;
}

class ItemsProcessor {
 public:
  ItemsProcessor(db::Connection& conn, const ItemSettings& settings, std::string_view Pedidos, const ItemRows& rows)
      : conn_(conn),
        settings_(settings),
        Pedidos_(Pedidos),
        rows_(rows),
        lucroRows_(conn) {}

  ItemsOutcome Run() {
    // Uploads for the same orders wait for each other here, so that each one's totals see all
    // items stored before it, and each one sees the items the others stored. An order deleted
    // meanwhile (worth nothing) is found missing once its deletion is committed.
    db::ResultSet headers =
        conn_.Query(SqlLines({"select numped from pedido", "where numped in (" + Pedidos_ + ")", "for update"}));
    while (headers.Next()) known_.insert(headers.FieldByName("numped").AsInteger());
    NoteOrdersMissing();
    if (known_.empty()) return outcome_;
    // From here on only the orders that exist are named.
    Pedidos_ = JoinCodes(known_);
    const std::string inList = "where numped in (" + Pedidos_ + ")";
    // What the orders held before this upload. Those items are re-priced but took their stock
    // when they were stored; an item row of this upload that is among them (same order, same
    // device item number) is a re-send of it. With every order's header locked above, a plain
    // read sees all that the uploads before this one stored (the transaction's first plain
    // read, it is taken after the headers' locks were granted).
    std::set<std::int64_t> earlier;
    std::set<std::pair<std::int64_t, std::int64_t>> stored;
    db::ResultSet before = conn_.Query(SqlLines({"select coditem,numped,numitem from pedidoitens", inList}));
    while (before.Next()) {
      earlier.insert(before.FieldByName("coditem").AsInteger());
      const db::Field numitem = before.FieldByName("numitem");
      if (!numitem.IsNull()) stored.emplace(before.FieldByName("numped").AsInteger(), numitem.AsInteger());
    }
    // An upload that only re-sends items changes nothing, not even the prices of the items
    // stored before (a later upload re-prices a cut item at its cut quantity).
    const std::optional<std::set<std::int64_t>> products = InsertNew(stored);
    if (!products) return outcome_;

    db::ResultSet items = conn_.Query(SqlLines({"select * from pedidoitens", inList}));
    if (items.RowCount() == 0) return outcome_;
    // Every item is priced first; the stock is handled after, item by item in the same order.
    // Pricing reads nothing the stock handling changes, so the outcome is that of handling each
    // item completely before the next, while the stock rows stay locked for the short part only.
    std::vector<std::string> codes;
    while (items.Next()) codes.push_back(ColumnDigits(items.FieldByName("codprod")));
    lucroRows_.ReadProducts(codes);
    // Every item's profit columns by one array statement, in one round trip where the database
    // takes it: each row names one item by its key.
    db::Statement profit(conn_, ProfitSql());
    profit.SetArraySize(items.RowCount());
    std::vector<TLucro> profits;
    items.Rewind();
    for (std::size_t row = 0; items.Next(); ++row) profits.push_back(Price(items, profit, row));
    profit.ExecuteOnce();
    if (settings_.PedidosOrcamentoAPP != "N") {
      Settle(RecalculaTotais(conn_, Pedidos_), earlier);
      return outcome_;
    }
    // The totals change with the stock only where an item is cut: worked out before the stock
    // rows are locked, and again after only then, so that uploads wait for each other's stock
    // rows for as short as can be. An order worth nothing now may be worth something once an
    // item is cut away (a credit line): it is judged on the totals after the stock.
    TotalsOutcome totals = RecalculaTotais(conn_, Pedidos_);
    LockStock(*products);
    // Each item stored by this upload, in item order, on its product's stock as the items before
    // it left it (followed here from the locked rows, which nobody else can change meanwhile).
    // What the items take goes to the database as one array statement, in one round trip where
    // the database takes it: each row names one product by its key, so it locks that row alone.
    std::vector<std::int64_t> takers;  // coditem of each item that takes stock, in item order
    items.Rewind();
    for (const TLucro& l : profits) {
      items.Next();
      const std::int64_t coditem = items.FieldByName("coditem").AsInteger();
      if (!earlier.contains(coditem) && TakeStock(items, l)) takers.push_back(coditem);
    }
    if (!takers.empty()) {
      db::Statement take(conn_, SqlLines({"update cadprod set ", "qtestoque=qtestoque-:qt", "where codprod=:codprod"}));
      take.SetArraySize(takers.size());
      for (std::size_t i = 0; i < takers.size(); ++i) {
        const StockTaken& t = took_.at(takers[i]);
        take.ParamByName("qt", i).SetDecimal(DecimalText(t.qt));
        SetCode(take.ParamByName("codprod", i), t.codprod);
      }
      take.ExecuteOnce();
    }
    if (itemsCut_) {
      NoteEmptied(totals.emptied);
      totals = RecalculaTotais(conn_, Pedidos_);
    }
    Settle(totals, earlier);
    return outcome_;
  }

 private:
  // Stores the rows of the upload that are not re-sends of items in `stored`; returns the
  // product codes of the rows stored, in ascending order, or nothing when all were re-sends.
  std::optional<std::set<std::int64_t>> InsertNew(const std::set<std::pair<std::int64_t, std::int64_t>>& stored) {
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < rows_.numped.size(); ++i) {
      const auto& numitem = rows_.numitem[i];
      if (!known_.contains(rows_.numped[i])) continue;
      if (!numitem || !stored.contains({rows_.numped[i], *numitem})) fresh.push_back(i);
    }
    if (fresh.empty()) return std::nullopt;
    std::set<std::int64_t> products;
    // Usually nothing is re-sent and the insert filled in for all rows serves as it is.
    std::optional<db::Statement> some;
    if (fresh.size() < rows_.numped.size()) CopyRows(rows_.insert, fresh, some.emplace(conn_, rows_.insert.Sql()));
    db::Statement& insert = some ? *some : rows_.insert;
    for (std::size_t j = 0; j < insert.ArraySize(); ++j) {
      if (auto* code = std::get_if<std::int64_t>(&insert.ParamByName("codprod", j).Get())) products.insert(*code);
    }
    // All rows in one round trip with their statement (bulk execution inside the transaction;
    // each row keeps its own semantics and the first failing row's error fails the upload).
    insert.ExecuteOnce();
    outcome_.stored = insert.ArraySize();
    return products;
  }

  // The stock rows this upload may lower, locked in ascending order: two uploads never wait for
  // each other's products crosswise (no deadlock between them). Read under the lock, they are
  // the current stock, which the items then follow (stock_).
  void LockStock(const std::set<std::int64_t>& products) {
    if (products.empty()) return;
    // The codes are integers of ours, written out as the other lists of codes are.
    db::ResultSet locked = conn_.Query(SqlLines({"select codprod,qtestoque,pcusto from cadprod",
                                                 "where codprod in (" + JoinCodes(products) + ")", "order by codprod",
                                                 "for update"}));
    const int qtestoque = locked.FieldIndex("qtestoque");
    int scale = -1;  // a float (or any other) column keeps what it is given
    if (qtestoque >= 0) {
      const wire::TFieldDef& column = locked.Fields()[static_cast<std::size_t>(qtestoque)];
      if (column.type == wire::TFieldType::ovFMTBcd) scale = column.size;
      if (wire::IsIntegerType(column.type)) scale = 0;
    }
    while (locked.Next()) {
      const db::Field pcusto = locked.FieldByName("pcusto");
      stock_.emplace(ColumnDigits(locked.FieldByName("codprod")),
                     Stock{Quantity(locked.FieldByName("qtestoque")), scale, ColumnText(pcusto), pcusto.IsNull()});
    }
  }

  // Items that name an order without a header (never stored, or deleted since as worth nothing)
  // are not stored: there is no order for them to belong to. The log says so, once per order.
  void NoteOrdersMissing() {
    std::map<std::int64_t, std::pair<std::size_t, std::string>> missing;  // items and representative
    for (std::size_t i = 0; i < rows_.numped.size(); ++i) {
      if (known_.contains(rows_.numped[i])) continue;
      auto& [count, codfunc] = missing[rows_.numped[i]];
      if (count++ == 0) {
        const auto* code = std::get_if<std::int64_t>(&rows_.insert.ParamByName("codfunc", i).Get());
        codfunc = code ? std::to_string(*code) : "NULL";
      }
    }
    for (const auto& [numped, what] : missing) {
      outcome_.log.push_back("PedidosItens: " + std::to_string(what.first) + " item(s) of order " +
                             std::to_string(numped) + " (representative " + what.second +
                             ") not stored: the order does not exist");
    }
  }

  void NoteEmptied(const std::vector<OrderRef>& emptied) {
    for (const OrderRef& o : emptied) {
      outcome_.log.push_back("PedidosItens: order " + o.numped + " (representative " + o.codfunc +
                             ") deleted: all its items were cut away for lack of stock");
    }
  }

  // The last totals: orders left without items were deleted; an order whose items total 0 or
  // less loses the items this upload stored for it, which give back the stock they took, and is
  // deleted once no item is left. Items stored by earlier uploads of the order stay with it (what
  // stock they took cannot be told from their rows), and so does the order then.
  void Settle(const TotalsOutcome& totals, const std::set<std::int64_t>& earlier) {
    NoteEmptied(totals.emptied);
    if (totals.worthless.empty()) return;
    std::set<std::int64_t> orders;
    for (const OrderRef& o : totals.worthless) orders.insert(std::stoll(o.numped));
    const std::string list = JoinCodes(orders);
    std::set<std::int64_t> dropped;
    std::map<std::string, std::size_t> droppedOf;  // per order
    db::Statement giveBack(conn_, SqlLines({"update cadprod set ", "qtestoque=qtestoque+:qt", "where codprod=:codprod"}));
    db::ResultSet items = conn_.Query(SqlLines({"select coditem,numped from pedidoitens", "where numped in (" + list + ")"}));
    while (items.Next()) {
      const std::int64_t coditem = items.FieldByName("coditem").AsInteger();
      if (earlier.contains(coditem)) continue;
      if (const auto t = took_.find(coditem); t != took_.end()) {
        giveBack.ParamByName("qt").SetDecimal(DecimalText(t->second.qt));
        SetCode(giveBack.ParamByName("codprod"), t->second.codprod);
        giveBack.ExecuteOnce();
      }
      dropped.insert(coditem);
      ++droppedOf[ColumnDigits(items.FieldByName("numped"))];
    }
    if (!dropped.empty()) {
      conn_.Execute(SqlLines({"delete from pedidoitens", "where coditem in (" + JoinCodes(dropped) + ")"}));
      outcome_.stored -= dropped.size();
    }
    const TotalsOutcome after = RecalculaTotais(conn_, list);
    auto named = [](const std::vector<OrderRef>& refs, const std::string& numped) {
      return std::any_of(refs.begin(), refs.end(), [&](const OrderRef& r) { return r.numped == numped; });
    };
    for (const OrderRef& o : totals.worthless) {
      const std::string who = "order " + o.numped + " (representative " + o.codfunc + ")";
      const std::string items = std::to_string(droppedOf[o.numped]) + " item(s)";
      if (named(after.emptied, o.numped)) {
        outcome_.log.push_back("PedidosItens: " + who + " deleted: its items total 0 or less; its " + items +
                               " were deleted with it and gave back the stock they took");
      } else if (named(after.worthless, o.numped)) {
        outcome_.log.push_back("PedidosItens: " + items + " of " + who + " not stored: its items total 0 or less, " +
                               "and those stored before are left as they are");
      } else {
        outcome_.log.push_back("PedidosItens: " + items + " of " + who +
                               " not stored: they would have brought its total to 0 or less");
      }
    }
  }

  // Commission, cost and profit of an item, as row `row` of the profit update.
  TLucro Price(const db::ResultSet& R, db::Statement& profit, std::size_t row) {
    const db::Field codprod = R.FieldByName("codprod");
    const TLucro l = CalculaLucro(lucroRows_, codprod.AsString(), R.FieldByName("punit").AsString(),
                                  R.FieldByName("qt").AsString(), R.FieldByName("codfunc").AsString());
    // The product's cost as CalculaLucro found it: the same row of the same transaction.
    const db::ResultSet& product = lucroRows_.Product(ColumnDigits(codprod));
    profit.ParamByName("pcusto", row).SetText(ColumnText(product.FieldByName("pcusto")));
    SetProfit(profit, row, l);
    profit.ParamByName("coditem", row).SetInteger(R.FieldByName("coditem").AsInteger());
    return l;
  }

  // An item stored by this upload against its product's stock (StockRule): the stock it takes
  // is followed here and noted in took_ (the caller lowers the stock in the database, all items
  // at once); an item cut down or deleted is written now, its shortfall recorded. True when the
  // item takes stock.
  bool TakeStock(const db::ResultSet& R, const TLucro& l) {
    const std::int64_t coditem = R.FieldByName("coditem").AsInteger();
    const std::string product = ColumnDigits(R.FieldByName("codprod"));
    const auto found = stock_.find(product);
    // A product without a stock row (it cannot be priced, so none comes here) has none.
    Stock none{Fixed4(), -1, {}, true};
    Stock& stock = found == stock_.end() ? none : found->second;
    const Fixed4 qt = Quantity(R.FieldByName("qt"));
    const StockOutcome o = StockRule(stock.qtestoque, qt, settings_.CortarEstoqueAPP == "S");
    if (o.kind != StockOutcome::kTaken) ++outcome_.shortages;
    if (o.kind == StockOutcome::kShort) return false;
    if (o.kind != StockOutcome::kTaken) itemsCut_ = true;
    if (o.kind == StockOutcome::kDeleted) {
      db::Statement drop(conn_, SqlLines({"delete from pedidoitens ", "where coditem=:coditem"}));
      drop.ParamByName("coditem").SetInteger(coditem);
      drop.ExecuteOnce();
      --outcome_.stored;
      Ruptura(R, o.shortfall);
      return false;
    }
    if (o.kind == StockOutcome::kCut) {
      std::string sql = SqlLines({"update pedidoitens set ", "qt=:qt,", "vlliq=round(:qt*:punit,2),"});
      AppendProfitColumns(sql);
      sql += "\r\n,pcusto=:pcusto\r\n,vlcusto=:cost*:qt\r\nwhere coditem=:coditem";
      db::Statement cut(conn_, sql);
      cut.ParamByName("qt").SetDecimal(DecimalText(o.taken));
      SetDecimalColumn(cut.ParamByName("punit"), R.FieldByName("punit"));
      SetProfit(cut, 0, l);
      // The product's cost as its column gives it: as text for the cost column, as a number
      // for the item's cost.
      cut.ParamByName("pcusto").SetText(stock.pcusto);
      if (!stock.pcustoNull) cut.ParamByName("cost").SetDecimal(stock.pcusto);
      cut.ParamByName("coditem").SetInteger(coditem);
      cut.ExecuteOnce();
      Ruptura(R, o.shortfall);
    }
    stock.qtestoque = AsStored(stock.qtestoque - o.taken, stock.scale);
    took_[coditem] = {product, o.taken};
    return true;
  }

  // A shortage record: what could not be supplied of an item.
  void Ruptura(const db::ResultSet& R, Fixed4 shortfall) {
    db::Statement record(conn_, SqlLines({"INSERT INTO ruptura (",
                                          " CodFilial",
                                          ",CodProd",
                                          ",CodCli",
                                          ",Qt",
                                          ",Data",
                                          ",Hora",
                                          ",CodUsur",
                                          ",Usuario",
                                          ",NumPed",
                                          ",VLUNIT",
                                          ") VALUES (",
                                          "1,",
                                          ":codprod,",
                                          ":codcli,",
                                          ":qt,",
                                          "CURRENT_DATE,",
                                          "CURRENT_TIME,",
                                          "0,",
                                          "'TAVRIN',",
                                          "0,",
                                          ":vlunit)"}));
    SetDecimalColumn(record.ParamByName("codprod"), R.FieldByName("codprod"));
    const std::string codcli = ColumnDigits(R.FieldByName("codcli"));
    if (codcli.empty()) {
      record.ParamByName("codcli").Clear();
    } else {
      SetCode(record.ParamByName("codcli"), codcli);
    }
    record.ParamByName("qt").SetDecimal(DecimalText(shortfall));
    SetDecimalColumn(record.ParamByName("vlunit"), R.FieldByName("PUNIT"));
    record.ExecuteOnce();
  }

  // A product's stock row as locked, followed through this upload's items.
  struct Stock {
    Fixed4 qtestoque;
    int scale;           // of the column, as AsStored takes it
    std::string pcusto;  // the column's text (ColumnText)
    bool pcustoNull;
  };

  db::Connection& conn_;
  const ItemSettings& settings_;
  std::string Pedidos_;
  const ItemRows& rows_;
  LucroRows lucroRows_;
  std::map<std::string, Stock> stock_;  // by product code digits: the locked rows, followed
  bool itemsCut_ = false;             // an item was cut down or deleted for lack of stock
  std::set<std::int64_t> known_;      // the orders named that have a header
  std::map<std::int64_t, StockTaken> took_;  // by coditem: what each item of this upload took
  ItemsOutcome outcome_;
};

}  // namespace

void StorePedidosItens(db::Connection& FDConn, wire::MemDataset& memPedidoItens, std::string_view stream,
                       const db::Date& today, const UploadLimits& limits) {
  // The settings are read again below when this first attempt fails.
  std::optional<db::ResultSet> settings;
  try {
    settings = FDConn.Query(kSettingsSql);
  } catch (const db::Error&) {
  }

  memPedidoItens = wire::MemDataset();
  memPedidoItens = codec::ReadFireDACStream(stream);
  const std::size_t rows = memPedidoItens.RowCount();
  if (rows == 0) return;

  db::Statement insert(FDConn, InsertSql());
  insert.SetArraySize(rows);
  ItemRows itemRows{insert, {}, {}};
  std::string Pedidos;
  for (std::size_t i = 0; i < rows; ++i) {
    FillItemRow(insert, memPedidoItens, i, today);
    const std::string central = codec::FieldByName(memPedidoItens, i, "PED_COD_CENTRAL").AsString();
    const std::optional<std::int64_t> numped = Integer(central);
    if (!numped) throw OrderError("PED_COD_CENTRAL of item row " + std::to_string(i + 1) + " is not an integer");
    CheckQuantity(memPedidoItens, i);
    itemRows.numped.push_back(*numped);
    const auto* numitem = std::get_if<std::int64_t>(&insert.ParamByName("numitem", i).Get());
    itemRows.numitem.push_back(numitem ? std::optional<std::int64_t>(*numitem) : std::nullopt);
    Pedidos += central;
    Pedidos += ',';
  }
  Pedidos.pop_back();

  // Each attempt waits for another session's locks at most limits.lockWait, and no attempt
  // starts after the deadline: an upload held up answers within about deadline + lockWait. A
  // commit whose answer was lost may have stored the items; the next attempt then finds them
  // re-sent and stores nothing more.
  const db::RetryPolicy policy{db::IsTransient, std::numeric_limits<int>::max(), limits.deadline};
  // Set when a commit lost its connection: the items may be stored or not until an attempt
  // gets through (finding them re-sent, or storing them).
  bool unsettled = false;
  db::RunWithRetries(
      FDConn, policy,
      [&] {
        bool committing = false;
        try {
          if (!settings) settings = FDConn.Query(kSettingsSql);
          settings->First();
          const ItemSettings itemSettings{settings->FieldByName("PedidosOrcamentoAPP").AsString(),
                                          settings->FieldByName("CortarEstoqueAPP").AsString()};
          LimitLockWait(FDConn, limits.lockWait);
          FDConn.StartTransaction();
          const ItemsOutcome outcome = ItemsProcessor(FDConn, itemSettings, Pedidos, itemRows).Run();
          committing = true;
          FDConn.Commit();
          metrics::OrderItemsStored().Add(outcome.stored);
          metrics::StockShortages().Add(outcome.shortages);
          for (const std::string& line : outcome.log) LogOrderEvent(line);
        } catch (const db::Error& e) {
          unsettled = unsettled || (committing && db::IsConnectionLost(e.code()));
          throw;
        }
      },
      [&](const db::Error& e, int attempts) {
        if (unsettled) {
          throw OrderError("The database went away while the upload was being stored and did not come back in "
                           "time: it may be stored or not. Send it again (items stored already are not stored "
                           "twice): " + std::string(e.what()));
        }
        throw OrderError("The upload gave up after " + std::to_string(attempts) +
                         " attempts, nothing was stored: " + e.what());
      });
}

void TDM_RDW::RDWSEVEventsPedidosItensReplyEvent(wire::TDWParams& params, std::string& /*result*/) {
  StorePedidosItens(FDConn, memPedidoItens, params.Param("DSPedidosItens").SaveToStream(), Clock.Today(), {});
}

}  // namespace tolvanor::orders
