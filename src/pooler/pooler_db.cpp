/*
 * Registers the class info of the driver, the FD driver and the pooler, each chained to its
 * parent's. It also gives the pooler methods their two shared helpers: the "<module
 * class>.<component name>" name and the access-tag check.
 */
#include "pooler/pooler_db.h"

#include "pooler/driver.h"
#include "service/client_info.h"
#include "service/server_method_data_module.h"
#include "wire/ascii.h"

namespace tolvanor::pooler {

// The function-local static is built once, on first use. Initialization of such statics is
// thread-safe in C++11.
const service::TClassInfo& TVORADIDriver::StaticClassInfo() {
  static const service::TClassInfo info{"TVORADIDriver", &service::TComponent::StaticClassInfo()};
  return info;
}

const service::TClassInfo& TVORADIDriverFD::StaticClassInfo() {
  static const service::TClassInfo info{"TVORADIDriverFD", &TVORADIDriver::StaticClassInfo()};
  return info;
}

const service::TClassInfo& TVORADIPoolerDB::StaticClassInfo() {
  static const service::TClassInfo info{"TVORADIPoolerDB", &service::TComponent::StaticClassInfo()};
  return info;
}

std::string QualifiedName(const service::TServerMethodDataModule& dataModule, const service::TComponent& component) {
  std::string name(dataModule.ClassInfo().name);
  name += '.';
  name += component.Name;
  return name;
}

// A tag that is empty, or made only of control characters and spaces, admits any request.
// Otherwise the tags must be equal exactly, case included: tag "A" refuses "a".
bool AccessTagAdmits(std::string_view componentTag, std::string_view requestTag) {
  return wire::TrimControlsAndSpaces(componentTag).empty() || componentTag == requestTag;
}

}  // namespace tolvanor::pooler
