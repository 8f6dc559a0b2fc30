#include "orders/pedidos.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codec/firedac_field.h"
#include "codec/firedac_reader.h"
#include "db/result_set.h"
#include "db/retry.h"
#include "db/statement.h"
#include "metrics/metrics.h"
#include "orders/array_rows.h"
#include "orders/dm_rdw.h"
#include "orders/lock_wait.h"
#include "orders/order_log.h"
#include "orders/sql_lines.h"
#include "wire/dw_params.h"

namespace tolvanor::orders {
namespace {

// What makes a header the same order again: the device's order number and representative (the
// day is the day it is stored), as GetNumPed finds it.
struct Sent {
  std::string numpedtab;
  std::int64_t codfunc = 0;
};

// The rows of `sent` whose order is not stored yet today, in order; of rows sent twice in the
// upload, the first. Takes the locks that make a concurrent upload of the same header wait until
// this transaction ends (and then find the header): the rows of the representatives in `cadfunc`,
// in ascending order so that uploads never wait for each other crosswise, and for a representative
// without a row there, the settings row of branch 1 (which every header upload reads). The
// customer's tables get no key or table of ours for this. Then, in the
// transaction's first plain read (taken once the locks are granted, so it sees every header a
// concurrent upload committed before letting go of them), the headers stored already.
std::vector<std::size_t> NotStoredYet(db::Connection& FDConn, const std::vector<Sent>& sent, const db::Date& today) {
  std::set<std::int64_t> representatives;
  for (const Sent& s : sent) representatives.insert(s.codfunc);
  std::string codes;
  for (std::int64_t code : representatives) {
    if (!codes.empty()) codes += ',';
    codes += std::to_string(code);
  }
  db::ResultSet locked = FDConn.Query("select codfunc from cadfunc where codfunc in (" + codes +
                                      ") order by codfunc for update");
  if (locked.RowCount() < representatives.size()) {
    FDConn.Query("select CodFilial from paramgerais where CodFilial=1 for update");
  }

  // One row: for each header sent, whether it is stored (by the device-order index).
  std::string probe = "select ";
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) probe += ", ";
    probe += "exists (select 1 from pedido where numpedtab = :numpedtab" + n;
    probe += " and dtpedido = :dtpedido and codfunc = :codfunc" + n + ") s" + n;
  }
  db::Statement stored(FDConn, probe);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    stored.ParamByName("numpedtab" + std::to_string(i)).SetText(sent[i].numpedtab);
    stored.ParamByName("codfunc" + std::to_string(i)).SetInteger(sent[i].codfunc);
  }
  stored.ParamByName("dtpedido").SetDate(today);
  db::ResultSet found = stored.OpenOnce();
  found.First();

  std::vector<std::size_t> fresh;
  std::set<std::pair<std::string, std::int64_t>> seen;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const bool already = found.AsText(i) != "0";  // column i is header i's
    if (seen.emplace(sent[i].numpedtab, sent[i].codfunc).second && !already) fresh.push_back(i);
  }
  return fresh;
}

}  // namespace

void StorePedidos(db::Connection& FDConn, wire::MemDataset& memPedido, std::string_view stream, const db::Date& today) {
  db::ResultSet settings = FDConn.Query("select PedidosOrcamentoAPP from paramgerais where CodFilial=1");
  settings.First();
  const bool ComoOrcamento = settings.FieldByName("PedidosOrcamentoAPP").AsString() == "S";

  memPedido = wire::MemDataset();
  memPedido = codec::ReadFireDACStream(stream);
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
    auto field = [&](std::string_view name) { return codec::FieldByName(memPedido, i, name); };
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
      } catch (const codec::FieldError&) {
        insert.ParamByName("tipopedido", i).SetText("E");
      }
    }
  }
  std::vector<Sent> sent(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    sent[i] = {std::get<std::string>(insert.ParamByName("numpedtab", i).Get()),
               std::get<std::int64_t>(insert.ParamByName("codfunc", i).Get())};
  }
  // All rows in one transaction: stored whole or not at all, so one that lost a conflict with
  // a concurrent write (on another node of a cluster) simply runs again, and finds what the
  // other one stored.
  LimitLockWait(FDConn, kUploadLockWait);
  std::vector<std::size_t> fresh;
  db::RunWithRetries(FDConn, db::kWriteConflictRetry, [&] {
    FDConn.StartTransaction();
    fresh = NotStoredYet(FDConn, sent, today);
    // The rows in one round trip with their statement (bulk execution inside the transaction).
    if (fresh.size() == rows) {
      insert.ExecuteOnce();
    } else if (!fresh.empty()) {
      db::Statement some(FDConn, insert.Sql());
      CopyRows(insert, fresh, some);
      some.ExecuteOnce();
    }
    FDConn.Commit();
  });
  metrics::OrdersStored().Add(fresh.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    if (next < fresh.size() && fresh[next] == i) {
      ++next;
      continue;
    }
    LogOrderEvent("Pedidos: device order " + sent[i].numpedtab + " (representative " +
                  std::to_string(sent[i].codfunc) + ") is stored already today: not stored again");
  }
}

void TDM_RDW::RDWSEVEventsPedidosReplyEvent(wire::TDWParams& params, std::string& /*result*/) {
  StorePedidos(FDConn, memPedido, params.Param("DSPedidos").SaveToStream(), Clock.Today());
}

}  // namespace tolvanor::orders
