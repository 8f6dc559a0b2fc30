#include "orders/pedidos_itens.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "db/error.h"
#include "codec/firedac_field.h"
#include "codec/firedac_reader.h"
#include "db/result_set.h"
#include "db/statement.h"
#include "orders/calcula_lucro.h"
#include "orders/dm_rdw.h"
#include "orders/number_text.h"
#include "orders/order_error.h"
#include "orders/order_totals.h"
#include "orders/sql_lines.h"
#include "wire/dw_params.h"

namespace tolvanor::orders {
namespace {

constexpr std::string_view kSettingsSql = "select PedidosOrcamentoAPP,  CortarEstoqueAPP from paramgerais";
// Deadlock victims and lock timeouts: the database rolled the work back (or we do), so the
// whole transaction can simply run again.
constexpr unsigned kErLockWaitTimeout = 1205;
constexpr unsigned kErLockDeadlock = 1213;
constexpr int kTransactionAttempts = 5;

struct ItemSettings {
  std::string PedidosOrcamentoAPP;
  std::string CortarEstoqueAPP;
};

// A central order number goes into SQL text: only an integer may.
bool IsInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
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

// The five profit columns, as both the profit update and the cut write them.
void AppendProfit(std::string& sql, const TLucro& l) {
  sql += "\r\n,vllucro= round(" + DecimalText(l.vllucro) + ",2)";
  sql += "\r\n,perlucro= round(" + DecimalText(l.perclucro) + ",2)";
  sql += "\r\n,vllucroreal=round(" + DecimalText(l.vllucroreal) + ",2)";
  sql += "\r\n,perlucroreal=round(" + DecimalText(l.perclucroreal) + ",2)";
  sql += "\r\n,vlcomissao=round(" + DecimalText(l.vlcomis) + ",2)";
}

class ItemsProcessor {
 public:
  // `products`: the product codes of the rows this upload stores, in ascending order.
  ItemsProcessor(db::Connection& conn, const ItemSettings& settings, std::string_view Pedidos,
                 const std::set<std::int64_t>& products)
      : conn_(conn),
        settings_(settings),
        Pedidos_(Pedidos),
        products_(products),
        stock_(conn, SqlLines({"select codprod,qtestoque,pcusto from cadprod", " where codprod=:codprod"})),
        lockedStock_(conn, SqlLines({"select codprod,qtestoque,pcusto from cadprod", " where codprod=:codprod",
                                     " for update"})) {}

  void Run(db::Statement& insert) {
    const std::string inList = "where numped in (" + Pedidos_ + ")";
    // Uploads for the same orders wait for each other here, so that each one's totals see all
    // items stored before it.
    conn_.Query(SqlLines({"select numped from pedido", inList, "for update"}));
    // What the orders held before this upload: those items are re-priced but took their stock
    // when they were stored.
    std::set<std::int64_t> earlier;
    db::ResultSet before = conn_.Query(SqlLines({"select coditem from pedidoitens", inList}));
    while (before.Next()) earlier.insert(before.FieldByName("coditem").AsInteger());

    insert.Execute();

    db::ResultSet items = conn_.Query(SqlLines({"select * from pedidoitens", inList}));
    if (items.RowCount() == 0) return;
    // Every item is priced first; the stock is handled after, item by item in the same order.
    // Pricing reads nothing the stock handling changes, so the outcome is that of handling each
    // item completely before the next, while the stock rows stay locked for the short part only.
    std::vector<TLucro> profits;
    while (items.Next()) profits.push_back(Price(items));
    if (settings_.PedidosOrcamentoAPP != "N") {
      RecalculaTotais(conn_, Pedidos_);
      return;
    }
    LockStock();
    items.Rewind();
    for (const TLucro& l : profits) {
      items.Next();
      if (!earlier.contains(items.FieldByName("coditem").AsInteger())) TakeStock(items, l);
    }
    RecalculaTotais(conn_, Pedidos_);
  }

 private:
  // The stock rows this upload may lower, locked in ascending order: two uploads never wait for
  // each other's products crosswise (no deadlock between them).
  void LockStock() {
    if (products_.empty()) return;
    std::string codes;
    for (std::int64_t code : products_) {
      if (!codes.empty()) codes += ',';
      codes += std::to_string(code);
    }
    conn_.Query(SqlLines(
        {"select codprod from cadprod", "where codprod in (" + codes + ")", "order by codprod", "for update"}));
  }

  // Commission, cost and profit of an item, written into its row.
  TLucro Price(const db::ResultSet& R) {
    const db::Field codprod = R.FieldByName("codprod");
    const TLucro l = CalculaLucro(conn_, codprod.AsString(), R.FieldByName("punit").AsString(),
                                  R.FieldByName("qt").AsString(), R.FieldByName("codfunc").AsString());
    stock_.ParamByName("codprod").SetText(ColumnDigits(codprod));
    db::ResultSet stock = stock_.Open();
    stock.First();
    std::string profit = SqlLines({"update pedidoitens set ", "percomissao=round(" + DecimalText(l.percomis) + ",2)",
                                   ",pcusto='" + ColumnText(stock.FieldByName("pcusto")) + "'"});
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
    lockedStock_.ParamByName("codprod").SetText(product);
    db::ResultSet stock = lockedStock_.Open();
    stock.First();

    const double qtestoque = stock.FieldByName("qtestoque").AsFloat();
    if (qtestoque >= qt.AsFloat()) {
      conn_.Execute(
          SqlLines({"update cadprod set ", "qtestoque=qtestoque-" + ColumnText(qt), "where codprod=" + product}));
      return;
    }
    const Fixed4 QtEstoque = Fixed4::FromFloat(qtestoque);
    const Fixed4 QtPedido = Fixed4::FromFloat(qt.AsFloat());
    const Fixed4 Saldo = QtEstoque - QtPedido;
    const Fixed4 SaldoFinal = QtPedido + Saldo;  // what is left in stock
    if (settings_.CortarEstoqueAPP != "S") return;

    if (SaldoFinal <= Fixed4()) {
      conn_.Execute(SqlLines({"delete from pedidoitens ", "where coditem=" + coditem}));
      Ruptura(R, DecimalText(QtPedido));
      return;
    }
    const std::string pcusto = ColumnText(stock.FieldByName("pcusto"));
    const std::string saldo = DecimalText(SaldoFinal);
    std::string cut = SqlLines({"update pedidoitens set ", "qt=" + saldo + ",",
                                "vlliq=round(" + saldo + "*" + ColumnText(R.FieldByName("punit")) + ",2),",
                                "percomissao=round(" + DecimalText(l.percomis) + ",2)", ",pcusto='" + pcusto + "'",
                                ",vlcusto=" + pcusto + "*" + saldo});
    AppendProfit(cut, l);
    cut += "\r\nwhere coditem=" + coditem;
    conn_.Execute(cut);
    conn_.Execute(SqlLines({"update cadprod set ", "qtestoque=qtestoque-" + saldo, "where codprod=" + product}));
    Ruptura(R, DecimalText(QtPedido - SaldoFinal));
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
                            R.FieldByName("codprod").AsString() + ",",
                            ColumnDigits(R.FieldByName("codcli")) + ",",
                            Q + ",",
                            "CURRENT_DATE,",
                            "CURRENT_TIME,",
                            "0,",
                            "'TAVRIN',",
                            "0,",
                            ColumnText(R.FieldByName("PUNIT")) + ")"}));
  }

  db::Connection& conn_;
  const ItemSettings& settings_;
  std::string Pedidos_;
  const std::set<std::int64_t>& products_;
  db::Statement stock_;
  db::Statement lockedStock_;
};

bool IsTransient(const db::Error& e) { return e.code() == kErLockDeadlock || e.code() == kErLockWaitTimeout; }

void RollbackQuietly(db::Connection& conn) noexcept {
  try {
    conn.Rollback();
  } catch (const std::exception&) {
    // The connection is gone; the server rolls the transaction back on its own.
  }
}

}  // namespace

void StorePedidosItens(db::Connection& FDConn, wire::MemDataset& memPedidoItens, std::string_view stream,
                       const db::Date& today) {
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

  db::Statement insert(FDConn,
                       SqlLines({"insert into pedidoitens",
                                 "(codcli,numped,dtpedido,codprod,codfunc,qt,punit,vlliq,numitem,promocao)", " values ",
                                 "(:codcli,:numped,:dtpedido,:codprod,:codfunc,:qt,:punit,:vlliq,:numitem,"
                                 ":promocao)"}));
  insert.SetArraySize(rows);
  std::string Pedidos;
  std::set<std::int64_t> products;
  for (std::size_t i = 0; i < rows; ++i) {
    FillItemRow(insert, memPedidoItens, i, today);
    if (auto* code = std::get_if<std::int64_t>(&insert.ParamByName("codprod", i).Get())) products.insert(*code);
    const std::string central = db::FieldByName(memPedidoItens, i, "PED_COD_CENTRAL").AsString();
    if (!IsInteger(central)) {
      throw OrderError("PED_COD_CENTRAL of item row " + std::to_string(i + 1) + " is not an integer");
    }
    Pedidos += central;
    Pedidos += ',';
  }
  Pedidos.pop_back();

  if (!settings) settings = FDConn.Query(kSettingsSql);
  settings->First();
  const ItemSettings itemSettings{settings->FieldByName("PedidosOrcamentoAPP").AsString(),
                                  settings->FieldByName("CortarEstoqueAPP").AsString()};

  ItemsProcessor processor(FDConn, itemSettings, Pedidos, products);
  std::minstd_rand jitter(static_cast<unsigned>(std::hash<std::string>{}(Pedidos)));
  for (int attempt = 1;; ++attempt) {
    FDConn.StartTransaction();
    try {
      processor.Run(insert);
      FDConn.Commit();
      return;
    } catch (const db::Error& e) {
      RollbackQuietly(FDConn);
      if (!IsTransient(e) || attempt == kTransactionAttempts) throw;
      // Let the other party finish before trying again.
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt * (5 + static_cast<int>(jitter() % 20))));
    } catch (...) {
      RollbackQuietly(FDConn);
      throw;
    }
  }
}

void TDM_RDW::RDWSEVEventsPedidosItensReplyEvent(wire::TDWParams& params, std::string& /*result*/) {
  StorePedidosItens(FDConn, memPedidoItens, params.Param("DSPedidosItens").SaveToStream(), Clock.Today());
}

}  // namespace tolvanor::orders
