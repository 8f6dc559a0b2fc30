// Uploads as a device sends them, for the handler tests: order headers and items written as
// FireDAC binary streams into a request's parameter list, and a TDM_RDW of the test's own
// scratch database to run them on.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/firedac_writer.h"
#include "orders/dm_rdw.h"
#include "orders/orders_database.h"
#include "service/server_events.h"
#include "support/upload_requests.h"
#include "wire/dataset.h"
#include "wire/dw_params.h"

namespace tolvanor::testing {

struct ItemRow {
  std::string central;  // PED_COD_CENTRAL
  std::int64_t product = 0;
  double qt = 0;
  double punit = 0;
  std::int64_t cli = 7;
  std::int64_t rep = 101;
  std::int64_t item = 1;
  std::string promocao = "N";
};

inline wire::MemDataset ItemsTable(const std::vector<ItemRow>& rows) {
  std::vector<upload::Item> items;
  for (const ItemRow& r : rows) {
    items.push_back({.PED_COD_CENTRAL = r.central, .PRO_COD = r.product, .ITM_QUANTIDADE = r.qt,
                     .ITM_PRECO_UNITARIO = r.punit, .ITM_COD = r.item, .CLI_COD = r.cli, .VDD_COD = r.rep,
                     .PROMOCAO = r.promocao});
  }
  return upload::ItemsTable(items);
}

inline std::string ItemsStream(const std::vector<ItemRow>& rows) { return upload::ItemsStream(ItemsTable(rows)); }

inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TOLVANOR_FIXTURES_DIR) + "/firedac/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OrderUploadTest : public OrdersDatabaseTest {
 protected:
  void SetUp() override {
    OrdersDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    dm = std::make_unique<orders::TDM_RDW>(Settings());
    Exec("INSERT INTO cadfunc (codfunc, nome, tipovendedor) VALUES (101, 'Ana', 'I')");
  }

  // Runs an event of the module as dispatch does: its bound handler with a parameter list
  // holding the upload as the device sends it (the stream's Base64 in the named parameter).
  std::string Upload(std::string_view event, std::string_view parameter, std::string_view stream) {
    wire::TDWParams params;
    params.CreateParam(parameter).LoadFromStream(stream);
    std::string result;
    service::TDWEvent* e = dm->RDWSEV.Events.Find(event);
    if (e == nullptr || !e->OnReplyEvent) throw std::logic_error("no handler for " + std::string(event));
    e->OnReplyEvent(params, result);
    return result;
  }
  void UploadItems(const std::vector<ItemRow>& rows) { Upload("PedidosItens", "DSPedidosItens", ItemsStream(rows)); }

  // A header as the Pedidos intake stores it, with the given discount; returns its numped.
  std::string AddOrder(std::optional<std::string> discount = std::nullopt) {
    Exec(
        "INSERT INTO pedido (numpedtab, dtpedido, codfunc, codcli, vltotal, vlliquido, vldesconto) VALUES "
        "('T-1', CURRENT_DATE, 101, 7, 999, 999, " +
        (discount ? *discount : std::string("NULL")) + ")");
    return Scalar("SELECT LAST_INSERT_ID()");
  }

  void AddProduct(std::int64_t code, std::string_view stock, std::string_view pcusto, std::string_view percomis = "5") {
    Exec("INSERT INTO cadprod (codprod, qtestoque, pcusto, percomis) VALUES (" + std::to_string(code) + ", " +
         std::string(stock) + ", " + std::string(pcusto) + ", " + std::string(percomis) + ")");
  }

  std::string Stock(std::int64_t code) {
    return Scalar("SELECT qtestoque FROM cadprod WHERE codprod=" + std::to_string(code));
  }

  std::unique_ptr<orders::TDM_RDW> dm;
};

}  // namespace tolvanor::testing
