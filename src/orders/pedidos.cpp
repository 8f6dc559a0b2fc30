#include "orders/pedidos.h"

#include <string>

#include "codec/firedac_field.h"
#include "codec/firedac_reader.h"
#include "db/result_set.h"
#include "db/statement.h"
#include "metrics/metrics.h"
#include "orders/dm_rdw.h"
#include "orders/lock_wait.h"
#include "orders/sql_lines.h"
#include "orders/write_conflict.h"
#include "wire/dw_params.h"

namespace tolvanor::orders {

void StorePedidos(db::Connection& FDConn, wire::MemDataset& memPedido, std::string_view stream, const db::Date& today) {
  db::ResultSet settings = FDConn.Query("select PedidosOrcamentoAPP from paramgerais where CodFilial=1");
  settings.First();
  const bool ComoOrcamento = settings.FieldByName("PedidosOrcamentoAPP").AsString() == "S";

  memPedido = wire::MemDataset();
  memPedido = db::ReadFireDACStream(stream);
  const std::size_t rows = memPedido.RowCount();
  if (rows == 0) return;

  db::Statement insert(
      FDConn, SqlLines({"insert into pedido ",
                        "(dtpedido,hrpedido,CodForma,CodMoeda,vlliquido,vltotal,numpedtab,codfunc,codclitab,codcli,"
                        "tipopedido,Estatistica,obs2,codtab)",
                        "values",
                        "(:dtpedido,:hrpedido,:CodForma,:CodMoeda,:vlliquido,:vltotal,:numpedtab,:codfunc,:codclitab,"
                        ":codcli,:tipopedido,:Estatistica,:obs2,:codtab)"}));
  insert.SetArraySize(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    auto field = [&](std::string_view name) { return db::FieldByName(memPedido, i, name); };
    insert.ParamByName("dtpedido", i).SetDate(today);
    insert.ParamByName("hrpedido", i).SetTime(db::TimeFromDays(field("PED_DATA_ATUALIZA").AsDateTime()));
    insert.ParamByName("CodForma", i).SetInteger(field("PRZ_COD").AsInteger());
    insert.ParamByName("CodMoeda", i).SetInteger(field("FPG_COD").AsInteger());
    const double total = field("TOTAL").AsFloat();
    insert.ParamByName("vlliquido", i).SetFloat(total);
    insert.ParamByName("vltotal", i).SetFloat(total);
    insert.ParamByName("numpedtab", i).SetText(field("PED_COD").AsString());
    insert.ParamByName("codfunc", i).SetInteger(field("VDD_COD").AsInteger());
    insert.ParamByName("codclitab", i).SetText(field("CODTABLET").AsString());
    insert.ParamByName("codcli", i).SetInteger(field("CLI_COD").AsInteger());
    insert.ParamByName("obs2", i).SetText(field("PED_NOTAS").AsString());
    insert.ParamByName("codtab", i).SetText(field("CODTAB").AsString());
    insert.ParamByName("Estatistica", i).SetText("S");
    if (ComoOrcamento) {
      insert.ParamByName("tipopedido", i).SetText("O");
    } else {
      // Devices without an order type (older app versions) send firm orders.
      try {
        const std::int32_t tipo = field("TPD_COD").AsInteger();
        if (tipo == 1) insert.ParamByName("tipopedido", i).SetText("E");
        if (tipo == 2) insert.ParamByName("tipopedido", i).SetText("B");
      } catch (const db::FieldError&) {
        insert.ParamByName("tipopedido", i).SetText("E");
      }
    }
  }
  // All rows in one transaction: stored whole or not at all, so one that lost a conflict with
  // a concurrent write (on another node of a cluster) simply runs again.
  LimitLockWait(FDConn, kUploadLockWait);
  RetryOnWriteConflict([&] { insert.Execute(); });
  metrics::OrdersStored().Add(rows);
}

void TDM_RDW::RDWSEVEventsPedidosReplyEvent(wire::TDWParams& params, std::string& /*result*/) {
  StorePedidos(FDConn, memPedido, params.Param("DSPedidos").SaveToStream(), Clock.Today());
}

}  // namespace tolvanor::orders
