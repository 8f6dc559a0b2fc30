// TVORADIPoolerDB: the remote SQL pooler of a data module. Callers address it as
// "<data-module class>.<component name>" (TDM_RDW.RDWPDB) in the "Pooler" parameter of a
// pooler method.
#pragma once

#include <string>
#include <string_view>

#include "service/component_class.h"
#include "wire/types.h"

namespace tolvanor::service {
class TServerMethodDataModule;
}

namespace tolvanor::pooler {

class TVORADIDriver;

class TVORADIPoolerDB : public service::TComponent {
 public:
  static const service::TClassInfo& StaticClassInfo();
  const service::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // When not blank, requests must bring the same access tag ("dwaccesstag"), case included.
  std::string AccessTag;
  // The SQL execution adapter; a sibling component of the data module, not owned. A pooler
  // without one answers its SQL methods without doing anything.
  TVORADIDriver* RESTDriver = nullptr;
  // Copied into the adapter for each request.
  wire::TEncodeSelect Encoding = wire::TEncodeSelect::esUtf8;
  bool StrsTrim = false;
  bool StrsEmpty2Null = false;
  bool StrsTrim2Len = false;
  // Kept with the declarations; no pooler method consults them.
  bool Compression = false;
  bool ParamCreate = false;
  bool Active = true;
  std::string PoolerOffMessage = "RESTPooler not active.";
};

// "%s.%s" of the data module's class name and the component's name.
std::string QualifiedName(const service::TServerMethodDataModule& dataModule, const service::TComponent& component);

// The pooler's access rule: a tag that is blank once trimmed admits everyone, any other must
// equal the request's tag exactly.
bool AccessTagAdmits(std::string_view componentTag, std::string_view requestTag);

}  // namespace tolvanor::pooler
