#include "orders/dm_rdw.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "orders/event_table.h"

namespace tolvanor::orders {

TDM_RDW::TDM_RDW(db::ConnectionSettings connection) : FDConn(std::move(connection)) { Setup(); }

TDM_RDW::TDM_RDW(std::shared_ptr<db::ConnectionPool> pool) : FDConn(std::move(pool)) { Setup(); }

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
  // The 31 declarations are the same for every instance: made once, shared until changed.
  static const std::shared_ptr<const service::TDWEventList> kEvents = [] {
    service::TDWEventList events;
    DeclareOrdersEvents(events);
    return service::TDWEventList::Freeze(std::move(events));
  }();
  RDWSEV.Events = service::TDWEventList::SharedFrom(kEvents);
  // The business handlers, one line each (bound per instance):
  BindReplyEvent("Configuracao", &TDM_RDW::RDWSEVEventsConfiguracaoReplyEvent);  // login, settings
  BindReplyEvent("GetNumPed",    &TDM_RDW::RDWSEVEventsGetNumPedReplyEvent);     // order number
  BindReplyEvent("NovoCliente",  &TDM_RDW::RDWSEVEventsNovoClienteReplyEvent);   // customer by tax id
  BindReplyEvent("Pedidos",      &TDM_RDW::RDWSEVEventsPedidosReplyEvent);       // order headers
  BindReplyEvent("PedidosItens", &TDM_RDW::RDWSEVEventsPedidosItensReplyEvent);  // items and totals
  RegisterComponent(RDWSEV);
  RDWSEV.Loaded();
}

const service::TClassInfo& TDM_RDW::StaticClassInfo() {
  static const service::TClassInfo info{"TDM_RDW", &service::TServerMethodDataModule::StaticClassInfo()};
  return info;
}

void TDM_RDW::BindReplyEvent(std::string_view eventName, TReplyHandler handler) {
  service::TDWEvent* event = RDWSEV.Events.Find(eventName);
  if (event == nullptr) throw std::logic_error("TDM_RDW declares no event " + std::string(eventName));
  event->OnReplyEvent = [this, handler](wire::TDWParams& params, std::string& result) {
    (this->*handler)(params, result);
  };
}

service::TComponentClass DM_RDWClass(db::ConnectionSettings connection) {
  return service::TComponentClass::Of<TDM_RDW>(
      [connection = std::move(connection)] { return std::make_unique<TDM_RDW>(connection); });
}

service::TComponentClass DM_RDWClass(std::shared_ptr<db::ConnectionPool> pool) {
  return service::TComponentClass::Of<TDM_RDW>([pool = std::move(pool)] { return std::make_unique<TDM_RDW>(pool); });
}

}  // namespace tolvanor::orders
