// The server events of the orders service: names, routes, reply modes and declared parameters,
// as the devices call them.
#pragma once

namespace tolvanor::service {
class TDWEventList;
}

namespace tolvanor::orders {

// Appends the 31 events of the orders service, in their order, without handlers.
void DeclareOrdersEvents(service::TDWEventList& events);

}  // namespace tolvanor::orders
