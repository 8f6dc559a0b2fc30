// A database of its own for each test with the tables of the order intake (support/scratch_database.h).
#pragma once

#include <string>
#include <string_view>

#include "support/scratch_database.h"

namespace tolvanor::testing {

class OrdersDatabaseTest : public ScratchDatabaseTest {
 protected:
  OrdersDatabaseTest()
      : ScratchDatabaseTest("orders", {"paramgerais", "cadfunc", "log_tavrin", "cadcliente", "cadprod", "pedido",
                                       "pedidoitens", "ruptura"}) {}

  // The one settings row the handlers read (branch 1).
  void SetSettings(std::string_view pedidosOrcamento, std::string_view cortarEstoque) {
    Exec("DELETE FROM paramgerais");
    Exec("INSERT INTO paramgerais (CodFilial, PedidosOrcamentoAPP, CortarEstoqueAPP) VALUES (1, '" +
         std::string(pedidosOrcamento) + "', '" + std::string(cortarEstoque) + "')");
  }
};

}  // namespace tolvanor::testing
