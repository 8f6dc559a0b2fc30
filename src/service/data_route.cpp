#include "service/data_route.h"

#include "wire/ascii.h"

namespace tolvanor::service {

bool TVORADIDataRouteList::RouteExists(std::string_view name) const {
  for (const auto& r : routes_) {
    if (wire::EqualsIgnoringCase(r.DataRoute, name)) return true;
  }
  return false;
}

bool TVORADIDataRouteList::GetServerMethodClass(std::string_view dataRoute, std::optional<TComponentClass>& cls) const {
  cls.reset();
  for (const auto& r : routes_) {
    if (wire::EqualsIgnoringCase(r.DataRoute, dataRoute)) {
      cls = r.ServerMethodClass;
      return true;
    }
  }
  return false;
}

}  // namespace tolvanor::service
