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
#include "orders/lock_wait.h"
#include "orders/number_text.h"
#include "orders/order_error.h"
#include "orders/order_log.h"
#include "orders/order_totals.h"
#include "orders/sql_lines.h"
#include "wire/dw_params.h"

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
    qt = db::FieldByName(items, i, "ITM_QUANTIDADE").AsFloat();
  } catch (const db::FieldError&) {
    return;
  }
  const std::string row = "ITM_QUANTIDADE of item row " + std::to_string(i + 1);
  if (!std::isfinite(qt)) throw OrderError(row + " is not a finite number");
  if (qt < 0) throw OrderError(row + " is negative");
}

// One row of the array insert. A value that cannot be read ends the row: what was set stays,
// the rest stays NULL, and the row is still stored.
void FillItemRow(db::Statement& insert, const wire::MemDataset& items, std::size_t i, const db::Date& today) {
  auto field = [&](std::string_view name) { return db::FieldByName(items, i, name); };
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
  } catch (const db::FieldError&) {
  }
}

// The rows of an upload, filled in once; each attempt stores those not stored before.
struct ItemRows {
  db::Statement& insert;
  std::vector<std::int64_t> numped;                 // of each row
  std::vector<std::optional<std::int64_t>> numitem;  // of each row, as it is stored
};

// An exact decimal text ("998.50", "2", "0.5") as a count of 10^-scale units; nothing for a
// sign, digits beyond the scale (other than zeros), or more digits than are safe to add up.
std::optional<std::int64_t> ScaledDecimal(std::string_view text, int scale) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > 15 || scale < 0 || scale > 3) return std::nullopt;
  std::int64_t units = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  for (std::size_t k = 0; k < fraction.size() || k < static_cast<std::size_t>(scale); ++k) {
    const char c = k < fraction.size() ? fraction[k] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    if (k < static_cast<std::size_t>(scale)) {
      units = units * 10 + (c - '0');
    } else if (c != '0') {
      return std::nullopt;
    }
  }
  return units;
}

// The text the database gives for a DECIMAL column of that scale holding `units` (not negative).
std::string DecimalColumnText(std::int64_t units, int scale) {
  std::string digits = std::to_string(units);
  if (scale == 0) return digits;
  if (digits.size() <= static_cast<std::size_t>(scale)) digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  return digits;
}

// The five profit columns, as both the profit update and the cut write them.
void AppendProfit(std::string& sql, const TLucro& l) {
  sql += "\r\n,vllucro= round(" + SqlNumber(l.vllucro) + ",2)";
  sql += "\r\n,perlucro= round(" + SqlNumber(l.perclucro) + ",2)";
  sql += "\r\n,vllucroreal=round(" + SqlNumber(l.vllucroreal) + ",2)";
  sql += "\r\n,perlucroreal=round(" + SqlNumber(l.perclucroreal) + ",2)";
  sql += "\r\n,vlcomissao=round(" + SqlNumber(l.vlcomis) + ",2)";
}

// The stock rule of an item: its quantity is taken whole when the product's stock, read as a
// float, is at least the quantity; otherwise it falls short (cut or left as ordered). Both ways
// of taking stock below ask this one function, so that they cannot disagree on an item.
bool StockCovers(double qtestoque, double qt) { return qtestoque >= qt; }

// What an upload stored, counted and logged once it is committed.
struct ItemsOutcome {
  std::size_t stored = 0;     // item rows it added (a re-sent item adds none; one cut to nothing is deleted)
  std::size_t shortages = 0;  // its items whose product's stock did not cover the quantity
  std::vector<std::string> log;  // lines for the server's log: orders deleted, items not stored
};

// What an item of this upload took from stock: product code and quantity, as exact decimal text.
struct StockTaken {
  std::int64_t codprod;
  std::string qt;
};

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
        lucroRows_(conn),
        lockedStock_(conn, SqlLines({"select codprod,qtestoque,pcusto from cadprod", " where codprod=:codprod",
                                     " for update"})) {}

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
    std::vector<TLucro> profits;
    while (items.Next()) profits.push_back(Price(items));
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
    if (const auto taken = TakeAllStock(items, earlier)) {
      // The items' decrements as one array statement, sent in one round trip where the database
      // takes it: each row names one product by its key, so the database locks that row alone.
      if (!taken->empty()) {
        db::Statement take(conn_, SqlLines({"update cadprod set ", "qtestoque=qtestoque-:qt", "where codprod=:codprod"}));
        take.SetArraySize(taken->size());
        for (std::size_t i = 0; i < taken->size(); ++i) {
          const Take& t = (*taken)[i];
          take.ParamByName("qt", i).SetDecimal(t.qt);
          take.ParamByName("codprod", i).SetInteger(t.codprod);
          took_[t.coditem] = {t.codprod, t.qt};
        }
        take.ExecuteOnce();
      }
    } else {
      items.Rewind();
      for (const TLucro& l : profits) {
        items.Next();
        if (!earlier.contains(items.FieldByName("coditem").AsInteger())) TakeStock(items, l);
      }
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
    insert.Execute();
    outcome_.stored = insert.ArraySize();
    return products;
  }

  // The stock rows this upload may lower, locked in ascending order: two uploads never wait for
  // each other's products crosswise (no deadlock between them). Read under the lock, they are
  // the current stock for each product's first item (see StockRow).
  void LockStock(const std::set<std::int64_t>& products) {
    if (products.empty()) return;
    locked_ = conn_.Query(SqlLines({"select codprod,qtestoque,pcusto from cadprod",
                                    "where codprod in (" + JoinCodes(products) + ")", "order by codprod", "for update"}));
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
        giveBack.ParamByName("qt").SetDecimal(t->second.qt);
        giveBack.ParamByName("codprod").SetInteger(t->second.codprod);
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

  // When the locked stock covers every item this upload stores, as it usually does, what each of
  // them takes, in item order: product code and quantity, for the item-by-item decrement
  // "qtestoque=qtestoque-<qt> where codprod=<product>" without reading the stock again between
  // items. Worked out from the locked rows, which nobody else can change meanwhile, by following
  // each product's stock through its items exactly (a DECIMAL column and quantities within its
  // scale). Nothing when an item falls short (items are then taken, cut and recorded one by one)
  // or a value is not one this follows.
  struct Take {
    std::int64_t coditem;
    std::int64_t codprod;
    std::string qt;
  };
  std::optional<std::vector<Take>> TakeAllStock(db::ResultSet& items, const std::set<std::int64_t>& earlier) const {
    db::ResultSet stock = locked_;  // followed through the items
    const int qtestoque = stock.FieldIndex("qtestoque");
    if (qtestoque < 0) return std::nullopt;
    const wire::TFieldDef& column = stock.Fields()[static_cast<std::size_t>(qtestoque)];
    const int scale = column.size;
    if (column.type != wire::TFieldType::ovFMTBcd || column.precision - scale > 15) return std::nullopt;
    struct Product {
      std::size_t row;
      std::int64_t units;
    };
    std::map<std::string, Product> products;
    stock.Rewind();
    for (std::size_t r = 0; stock.Next(); ++r) {
      const auto* value = std::get_if<db::Decimal>(&stock.Cell(static_cast<std::size_t>(qtestoque)));
      const std::optional<std::int64_t> units = value ? ScaledDecimal(value->text, scale) : std::nullopt;
      if (!units || DecimalColumnText(*units, scale) != value->text) return std::nullopt;
      if (!products.emplace(ColumnDigits(stock.FieldByName("codprod")), Product{r, *units}).second) {
        return std::nullopt;
      }
    }
    std::vector<Take> taken;
    items.Rewind();
    while (items.Next()) {
      const std::int64_t coditem = items.FieldByName("coditem").AsInteger();
      if (earlier.contains(coditem)) continue;
      const db::Field qt = items.FieldByName("qt");
      const std::string product = ColumnDigits(items.FieldByName("codprod"));
      const auto found = products.find(product);
      const std::optional<std::int64_t> code = Integer(product);
      const std::string term = SqlNumber(qt);
      const std::optional<std::int64_t> units = ScaledDecimal(term, scale);
      if (found == products.end() || !code || !units) return std::nullopt;
      Product& p = found->second;
      // The rule TakeStock applies, on the stock as it would read it again; the exact units must
      // agree with it, or the items are left to TakeStock.
      stock.Rewind();
      for (std::size_t r = 0; r <= p.row; ++r) stock.Next();
      if (!StockCovers(stock.FieldByName("qtestoque").AsFloat(), qt.AsFloat()) || *units > p.units) return std::nullopt;
      p.units -= *units;
      stock.Rows()[p.row][static_cast<std::size_t>(qtestoque)] = db::Decimal{DecimalColumnText(p.units, scale)};
      taken.push_back({coditem, *code, term});
    }
    return taken;
  }

  // The current stock row of a product (by the digits of its code), on its row (none when the
  // product does not exist). Until this upload lowered that product's stock, it is the row read
  // under the lock, which nobody else can have changed since; after, it is read again.
  const db::ResultSet& StockRow(const std::string& product) {
    if (taken_.insert(product).second) {
      locked_.Rewind();
      while (locked_.Next()) {
        if (ColumnDigits(locked_.FieldByName("codprod")) == product) return locked_;
      }
    }
    lockedStock_.ParamByName("codprod").SetText(product);
    stock_ = lockedStock_.Open();
    stock_.First();
    return stock_;
  }

  // Commission, cost and profit of an item, written into its row.
  TLucro Price(const db::ResultSet& R) {
    const db::Field codprod = R.FieldByName("codprod");
    const TLucro l = CalculaLucro(lucroRows_, codprod.AsString(), R.FieldByName("punit").AsString(),
                                  R.FieldByName("qt").AsString(), R.FieldByName("codfunc").AsString());
    // The product's cost as CalculaLucro found it: the same row of the same transaction.
    const db::ResultSet& product = lucroRows_.Product(ColumnDigits(codprod));
    std::string profit = SqlLines({"update pedidoitens set ", "percomissao=round(" + SqlNumber(l.percomis) + ",2)",
                                   ",pcusto='" + ColumnText(product.FieldByName("pcusto")) + "'"});
    AppendProfit(profit, l);
    profit += "\r\nwhere coditem=" + ColumnDigits(R.FieldByName("coditem"));
    conn_.Execute(profit);
    return l;
  }

  // An item stored by this upload takes its quantity from stock, or is cut down to the stock
  // (deleted when none is left) with the shortfall recorded.
  void TakeStock(const db::ResultSet& R, const TLucro& l) {
    const db::Field qt = R.FieldByName("qt");
    const std::string coditem = ColumnDigits(R.FieldByName("coditem"));
    const std::string product = ColumnDigits(R.FieldByName("codprod"));
    // Under the lock: the current stock, not the transaction's snapshot.
    const db::ResultSet& stock = StockRow(product);

    const double qtestoque = stock.FieldByName("qtestoque").AsFloat();
    if (StockCovers(qtestoque, qt.AsFloat())) {
      conn_.Execute(
          SqlLines({"update cadprod set ", "qtestoque=qtestoque-" + SqlNumber(qt), "where codprod=" + product}));
      took_[std::stoll(coditem)] = {std::stoll(product), SqlNumber(qt)};
      return;
    }
    ++outcome_.shortages;
    const Fixed4 QtEstoque = Fixed4::FromFloat(qtestoque);
    const Fixed4 QtPedido = Fixed4::FromFloat(qt.AsFloat());
    const Fixed4 Saldo = QtEstoque - QtPedido;
    const Fixed4 SaldoFinal = QtPedido + Saldo;  // what is left in stock
    if (settings_.CortarEstoqueAPP != "S") return;

    itemsCut_ = true;
    if (SaldoFinal <= Fixed4()) {
      conn_.Execute(SqlLines({"delete from pedidoitens ", "where coditem=" + coditem}));
      --outcome_.stored;
      Ruptura(R, SqlNumber(QtPedido));
      return;
    }
    const std::string pcusto = ColumnText(stock.FieldByName("pcusto"));
    const std::string saldo = SqlNumber(SaldoFinal);
    std::string cut = SqlLines({"update pedidoitens set ", "qt=" + saldo + ",",
                                "vlliq=round(" + saldo + "*" + SqlNumber(R.FieldByName("punit")) + ",2),",
                                "percomissao=round(" + SqlNumber(l.percomis) + ",2)", ",pcusto='" + pcusto + "'",
                                ",vlcusto=" + SqlNumber(stock.FieldByName("pcusto")) + "*" + saldo});
    AppendProfit(cut, l);
    cut += "\r\nwhere coditem=" + coditem;
    conn_.Execute(cut);
    conn_.Execute(SqlLines({"update cadprod set ", "qtestoque=qtestoque-" + saldo, "where codprod=" + product}));
    took_[std::stoll(coditem)] = {std::stoll(product), saldo};
    Ruptura(R, SqlNumber(QtPedido - SaldoFinal));
  }

  // A shortage record: what could not be supplied of an item.
  void Ruptura(const db::ResultSet& R, const std::string& Q) {
    conn_.Execute(SqlLines({"INSERT INTO ruptura (",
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
                            SqlNumber(R.FieldByName("codprod")) + ",",
                            ColumnDigits(R.FieldByName("codcli")) + ",",
                            Q + ",",
                            "CURRENT_DATE,",
                            "CURRENT_TIME,",
                            "0,",
                            "'TAVRIN',",
                            "0,",
                            SqlNumber(R.FieldByName("PUNIT")) + ")"}));
  }

  db::Connection& conn_;
  const ItemSettings& settings_;
  std::string Pedidos_;
  const ItemRows& rows_;
  LucroRows lucroRows_;
  db::Statement lockedStock_;
  db::ResultSet locked_;              // the stock rows as locked
  std::set<std::string> taken_;      // products whose stock this upload handled already
  db::ResultSet stock_;               // the last stock row read again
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
  memPedidoItens = db::ReadFireDACStream(stream);
  const std::size_t rows = memPedidoItens.RowCount();
  if (rows == 0) return;

  db::Statement insert(FDConn, InsertSql());
  insert.SetArraySize(rows);
  ItemRows itemRows{insert, {}, {}};
  std::string Pedidos;
  for (std::size_t i = 0; i < rows; ++i) {
    FillItemRow(insert, memPedidoItens, i, today);
    const std::string central = db::FieldByName(memPedidoItens, i, "PED_COD_CENTRAL").AsString();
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
