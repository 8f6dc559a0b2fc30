// Data routes: names that select a data-module class other than the service's default one.
// This program adds none, so every request uses the service's ServerMethodClass; the list
// is kept because the URL checks of the request intake consult it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/component_class.h"

namespace tolvanor::service {

struct TVORADIDataRoute {
  std::string DataRoute;
  std::optional<TComponentClass> ServerMethodClass;
};

class TVORADIDataRouteList {
 public:
  void Add(TVORADIDataRoute route) { routes_.push_back(std::move(route)); }
  void Clear() { routes_.clear(); }
  std::size_t Count() const { return routes_.size(); }
  const TVORADIDataRoute& operator[](std::size_t i) const { return routes_[i]; }

  // Some route is called `name` (ignoring case).
  bool RouteExists(std::string_view name) const;
  // The class of the first route called `dataRoute` (ignoring case); false and no class when
  // there is none.
  bool GetServerMethodClass(std::string_view dataRoute, std::optional<TComponentClass>& cls) const;

 private:
  std::vector<TVORADIDataRoute> routes_;
};

}  // namespace tolvanor::service
