#include "orders/dm_rdw.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "orders/event_table.h"

namespace tolvanor::orders {

TDM_RDW::TDM_RDW(db::ConnectionSettings connection) : FDConn(std::move(connection)) { Setup(); }

TDM_RDW::TDM_RDW(std::shared_ptr<db::ConnectionPool> pool) : FDConn(std::move(pool)) { Setup(); }

TDM_RDW::TDM_RDW(std::shared_ptr<db::ConnectionPool> pool, std::shared_ptr<db::ConnectionPool> poolerPool)
    : FDConn(std::move(pool)) {
  if (poolerPool) PoolerConn = std::make_unique<db::Connection>(std::move(poolerPool));
  Setup();
}

namespace {

// The 31 declarations are the same for every instance: made once, shared until changed.
const std::shared_ptr<const service::TDWEventList>& OrdersEvents() {
  static const std::shared_ptr<const service::TDWEventList> events = [] {
    service::TDWEventList list;
    DeclareOrdersEvents(list);
    return service::TDWEventList::Freeze(std::move(list));
  }();
  return events;
}

}  // namespace

const std::vector<TDM_RDW::THandlerCall>& TDM_RDW::Handlers() {
  static const std::vector<THandlerCall> byIndex = [] {
    std::vector<THandlerCall> table(static_cast<std::size_t>(OrdersEvents()->Count()), nullptr);
    auto bind = [&table](std::string_view eventName, THandlerCall call) {
      const int index = OrdersEvents()->IndexOf(eventName);
      if (index < 0) throw std::logic_error("TDM_RDW declares no event " + std::string(eventName));
      table[static_cast<std::size_t>(index)] = call;
    };
    // The business handlers, one line each:
    bind("Configuracao", &Call<&TDM_RDW::RDWSEVEventsConfiguracaoReplyEvent>);  // login, settings
    bind("GetNumPed", &Call<&TDM_RDW::RDWSEVEventsGetNumPedReplyEvent>);        // order number
    bind("NovoCliente", &Call<&TDM_RDW::RDWSEVEventsNovoClienteReplyEvent>);    // customer by tax id
    bind("Pedidos", &Call<&TDM_RDW::RDWSEVEventsPedidosReplyEvent>);            // order headers
    bind("PedidosItens", &Call<&TDM_RDW::RDWSEVEventsPedidosItensReplyEvent>);  // items and totals
    return table;
  }();
  return byIndex;
}

void TDM_RDW::Setup() {
  Name = "DM_RDW";
  Encoding = wire::TEncodeSelect::esUtf8;

  RDWPDB.Name = "RDWPDB";
  RDWPDB.RESTDriver = &RDWDRV;
  RDWPDB.Compression = true;
  RDWPDB.Encoding = wire::TEncodeSelect::esUtf8;
  RDWPDB.StrsTrim = false;
  RDWPDB.StrsEmpty2Null = false;
  RDWPDB.StrsTrim2Len = true;
  RDWPDB.Active = true;
  RDWPDB.PoolerOffMessage = "RESTPooler not active.";
  RDWPDB.ParamCreate = true;
  RegisterComponent(RDWPDB);

  RDWDRV.Name = "RDWDRV";
  RDWDRV.CommitRecords = 100;
  RDWDRV.Connection = PoolerConn ? PoolerConn.get() : &FDConn;
  RegisterComponent(RDWDRV);

  RDWSEV.Name = "RDWSEV";
  RDWSEV.IgnoreInvalidParams = false;
  RDWSEV.Events = service::TDWEventList::SharedFrom(OrdersEvents());
  // The handlers are bound to this instance as a request reaches their events: the events it
  // never reaches stay shared. Only `this` and the call are captured: the handler fits in the
  // function object without an allocation.
  RDWSEV.Events.OnOwn = [this](int index, service::TDWEvent& event) {
    if (THandlerCall call = Handlers()[static_cast<std::size_t>(index)]) {
      event.OnReplyEvent = [this, call](wire::TDWParams& params, std::string& result) { call(*this, params, result); };
    }
  };
  RegisterComponent(RDWSEV);
  RDWSEV.Loaded();
}

const service::TClassInfo& TDM_RDW::StaticClassInfo() {
  static const service::TClassInfo info{"TDM_RDW", &service::TServerMethodDataModule::StaticClassInfo()};
  return info;
}


service::TComponentClass DM_RDWClass(db::ConnectionSettings connection) {
  return service::TComponentClass::Of<TDM_RDW>(
      [connection = std::move(connection)] { return std::make_unique<TDM_RDW>(connection); });
}

service::TComponentClass DM_RDWClass(std::shared_ptr<db::ConnectionPool> pool,
                                     std::shared_ptr<db::ConnectionPool> poolerPool) {
  return service::TComponentClass::Of<TDM_RDW>([pool = std::move(pool), poolerPool = std::move(poolerPool)] {
    return poolerPool ? std::make_unique<TDM_RDW>(pool, poolerPool) : std::make_unique<TDM_RDW>(pool);
  });
}

}  // namespace tolvanor::orders
