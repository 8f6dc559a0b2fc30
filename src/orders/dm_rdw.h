// TDM_RDW: the orders data module. The service builds one instance for every request; it owns
// the request's database connection, the remote SQL pooler with its adapter, and the server
// events the app calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/connection_pool.h"
#include "orders/server_time.h"
#include "pooler/driver.h"
#include "pooler/pooler_db.h"
#include "service/component_class.h"
#include "service/server_events.h"
#include "service/server_method_data_module.h"
#include "wire/dataset.h"

namespace tolvanor::wire {
class TDWParams;
}

namespace tolvanor::orders {

class TDM_RDW : public service::TServerMethodDataModule {
 public:
  // `connection` says where FDConn connects; nothing connects until a handler or pooler method
  // runs a statement.
  explicit TDM_RDW(db::ConnectionSettings connection = {});
  // FDConn borrows from `pool` (see db::ConnectionPool).
  explicit TDM_RDW(std::shared_ptr<db::ConnectionPool> pool);
  // Remote SQL (RDWDRV) borrows from `poolerPool`, its own account's pool, when there is one.
  TDM_RDW(std::shared_ptr<db::ConnectionPool> pool, std::shared_ptr<db::ConnectionPool> poolerPool);

  static const service::TClassInfo& StaticClassInfo();
  const service::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Components, in the order the module declares (and registers) them.
  pooler::TVORADIPoolerDB RDWPDB;   // the remote SQL pooler, addressed as TDM_RDW.RDWPDB
  pooler::TVORADIDriverFD RDWDRV;   // its SQL execution adapter, working on FDConn
  db::Connection FDConn;            // the database connection of the events (and of RDWDRV by default)
  std::unique_ptr<db::Connection> PoolerConn;  // RDWDRV's own, with remote SQL's own account
  service::TDWServerEvents RDWSEV;  // the 31 events of the orders service
  // The uploads of Pedidos and PedidosItens, each loaded anew from its request's stream.
  wire::MemDataset memPedido;
  wire::MemDataset memPedidoItens;

  // Business handlers of RDWSEV's events, one file each (pedidos.cpp, pedidos_itens.cpp).
  void RDWSEVEventsPedidosReplyEvent(wire::TDWParams& params, std::string& result);
  void RDWSEVEventsPedidosItensReplyEvent(wire::TDWParams& params, std::string& result);

  // The date and time the handlers stamp and look up; local time unless a test sets its own.
  ServerClock Clock;

  // Business handlers, each bound to its event's OnReplyEvent (configuracao.cpp,
  // get_num_ped.cpp, novo_cliente.cpp).
  void RDWSEVEventsConfiguracaoReplyEvent(wire::TDWParams& params, std::string& result);
  void RDWSEVEventsGetNumPedReplyEvent(wire::TDWParams& params, std::string& result);
  void RDWSEVEventsNovoClienteReplyEvent(wire::TDWParams& params, std::string& result);

 private:
  void Setup();
  using TReplyHandler = void (TDM_RDW::*)(wire::TDWParams& params, std::string& result);
  using THandlerCall = void (*)(TDM_RDW& dm, wire::TDWParams& params, std::string& result);
  template <TReplyHandler Handler>
  static void Call(TDM_RDW& dm, wire::TDWParams& params, std::string& result) {
    (dm.*Handler)(params, result);
  }
  // The business handler of each of RDWSEV's events by its position (null for an event
  // without one), the same for every instance.
  static const std::vector<THandlerCall>& Handlers();
};

// The class the service instantiates for every request: TDM_RDW connecting with `connection`,
// or borrowing from `pool`.
service::TComponentClass DM_RDWClass(db::ConnectionSettings connection);
service::TComponentClass DM_RDWClass(std::shared_ptr<db::ConnectionPool> pool,
                                     std::shared_ptr<db::ConnectionPool> poolerPool = nullptr);

}  // namespace tolvanor::orders
