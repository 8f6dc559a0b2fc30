#include "orders/order_totals.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "db/error.h"
#include "db/result_set.h"
#include "orders/number_text.h"
#include "orders/sql_lines.h"
#include "orders/text_cleanup.h"

namespace tolvanor::orders {
namespace {

std::string SumsSql(std::string_view numped) {
  return SqlLines({
      " SELECT sum(pedidoitens.qt),",
      " ifnull((pedido.vldesconto),0) Desconto,",
      " ifnull(sum(pedidoitens.vlliq),0) TotalReal,",
      " ifnull(sum(pedidoitens.vlliq),0) - (ifnull((pedido.vldesconto),0)) TotalLiquido    ,",
      " ifnull(SUM(pedidoitens.vlcusto),0) vlcusto,",
      " ifnull(SUM(pedidoitens.vlcomissao),0) vlcomissao,",
      " ifnull(SUM(pedidoitens.QT*(pedidoitens.PUNIT-pedidoitens.VLLUCRO)),0) VLPCUSTOVENDA,",
      " ifnull(round( (((SUM(pedidoitens.vlliq))-SUM(pedidoitens.QT*(pedidoitens.PUNIT-pedidoitens.VLLUCRO)))*100)"
      "/(SUM(pedidoitens.vlliq)),3),0) PERLUCRO,",
      " ifnull(SUM(pedidoitens.PCUSTO*pedidoitens.qt),0) VLPCUSTOVENDAREAL,",
      " IFNULL(SUM(pedidoitens.VLLUCROREAL)-pedido.vldesconto*100/SUM(pedidoitens.vlliq),0) PERLUCROREAL",
      " FROM pedidoitens,pedido",
      " where pedido.numped=pedidoitens.numped",
      " and pedido.numped=" + std::string(numped),
      " group by pedido.numped",
  });
}

}  // namespace

TotalsOutcome RecalculaTotais(db::Connection& FDConn, std::string_view Pedidos) {
  TotalsOutcome outcome;
  db::ResultSet orders =
      FDConn.Query(SqlLines({"select * from pedido", "where numped in (" + std::string(Pedidos) + ")"}));
  while (orders.Next()) {
    const std::string numped = ColumnDigits(orders.FieldByName("NUMPED"));
    const db::Field codfunc = orders.FieldByName("codfunc");
    OrderRef order{numped, codfunc.IsNull() ? std::string("NULL") : ColumnDigits(codfunc)};

    // A failing sums query is only noticed when its first value is read.
    std::optional<db::ResultSet> sums;
    std::exception_ptr sumsFailure;
    try {
      sums = FDConn.Query(SumsSql(numped));
    } catch (const db::Error&) {
      sumsFailure = std::current_exception();
    }
    if (!sums) std::rethrow_exception(sumsFailure);
    const bool hasItems = sums->First();  // no row: the order has no items, and every sum reads as 0

    const double TotalReal = sums->FieldByName("TotalReal").AsFloat();
    if (TotalReal <= 0) {
      // An order left without items (all cut away for lack of stock) goes. One whose items are
      // worth 0 or less goes too, but with its items and the stock they took, which only the
      // caller knows: deleting the header alone would leave them behind.
      if (hasItems) {
        outcome.worthless.push_back(std::move(order));
        continue;
      }
      FDConn.Execute(SqlLines({"delete from pedido  ", " WHERE numped=      " + numped}));
      outcome.emptied.push_back(std::move(order));
      continue;
    }

    const db::Field TotalLiquido = sums->FieldByName("TotalLiquido");
    const db::Field vlcomissao = sums->FieldByName("vlcomissao");
    const double liquido = TotalLiquido.AsFloat();
    // A discount equal to the items total leaves nothing to divide by: no percentages then.
    std::string PercComiss = "0";
    long double perlucroreal = 0;
    if (liquido != 0) {
      PercComiss = "(" + SqlNumber(vlcomissao) + "*100)/" + SqlNumber(TotalLiquido);
      const long double custoReal = sums->FieldByName("VLPCUSTOVENDAREAL").AsFloat();
      perlucroreal = (static_cast<long double>(liquido) - custoReal) * 100 / liquido;
    }
    FDConn.Execute(SqlLines({
        "UPDATE pedido SET   ",
        " vltotal=           " + SqlNumber(sums->FieldByName("TotalReal")),
        ",vlliquido=         " + SqlNumber(TotalLiquido),
        ",vlorigin=          " + SqlNumber(TotalLiquido),
        ",vldesconto=        " + SqlNumber(sums->FieldByName("Desconto")),
        ",vlcusto=           " + SqlNumber(sums->FieldByName("vlcusto")),
        ",vlcomissao=        " + SqlNumber(vlcomissao),
        ",PercComiss=        " + PercComiss,
        ",perlucro=          " + SqlNumber(sums->FieldByName("PERLUCRO")),
        ",perlucroreal =     " + SqlNumber(perlucroreal),
        ",vlpcustovenda=     " + SqlNumber(sums->FieldByName("VLPCUSTOVENDA")),
        ",vlpcustovendareal= " + SqlNumber(sums->FieldByName("VLPCUSTOVENDAREAL")),
        " WHERE numped=      " + numped,
    }));
  }
  return outcome;
}

}  // namespace tolvanor::orders
