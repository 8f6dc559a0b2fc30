#include "service/service_methods.h"

#include "wire/ascii.h"

namespace tolvanor::service {

const std::string* THeaderList::Find(std::string_view name) const {
  for (const auto& [key, value] : lines) {
    if (wire::EqualsIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace tolvanor::service
