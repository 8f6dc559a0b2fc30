#include "service/service_methods.h"

#include "service/text.h"

namespace tolvanor::service {

const std::string* THeaderList::Find(std::string_view name) const {
  for (const auto& [key, value] : lines) {
    if (SameText(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace tolvanor::service
