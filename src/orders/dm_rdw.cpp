#include "orders/dm_rdw.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "orders/event_table.h"

namespace tolvanor::orders {

TDM_RDW::TDM_RDW(db::ConnectionSettings connection) : FDConn(std::move(connection)) { Setup(); }

TDM_RDW::TDM_RDW(std::shared_ptr<db::ConnectionPool> pool) : FDConn(std::move(pool)) { Setup(); }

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

template <TDM_RDW::TReplyHandler Handler>
void TDM_RDW::BindReplyEvent(std::string_view eventName) {
  // Every instance's list has the event at the same position: looked up once per handler.
  static const int index = OrdersEvents()->IndexOf(eventName);
  if (index < 0) throw std::logic_error("TDM_RDW declares no event " + std::string(eventName));
  // Only `this` is captured: the handler fits in the function object without an allocation.
  RDWSEV.Events.Items(index).OnReplyEvent = [this](wire::TDWParams& params, std::string& result) {
    (this->*Handler)(params, result);
  };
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
  RDWDRV.Connection = &FDConn;
  RegisterComponent(RDWDRV);

  RDWSEV.Name = "RDWSEV";
  RDWSEV.IgnoreInvalidParams = false;
  RDWSEV.Events = service::TDWEventList::SharedFrom(OrdersEvents());
  // The business handlers, one line each (bound per instance):
  BindReplyEvent<&TDM_RDW::RDWSEVEventsConfiguracaoReplyEvent>("Configuracao");  // login, settings
  BindReplyEvent<&TDM_RDW::RDWSEVEventsGetNumPedReplyEvent>("GetNumPed");        // order number
  BindReplyEvent<&TDM_RDW::RDWSEVEventsNovoClienteReplyEvent>("NovoCliente");    // customer by tax id
  BindReplyEvent<&TDM_RDW::RDWSEVEventsPedidosReplyEvent>("Pedidos");            // order headers
  BindReplyEvent<&TDM_RDW::RDWSEVEventsPedidosItensReplyEvent>("PedidosItens");  // items and totals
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

service::TComponentClass DM_RDWClass(std::shared_ptr<db::ConnectionPool> pool) {
  return service::TComponentClass::Of<TDM_RDW>([pool = std::move(pool)] { return std::make_unique<TDM_RDW>(pool); });
}

}  // namespace tolvanor::orders
