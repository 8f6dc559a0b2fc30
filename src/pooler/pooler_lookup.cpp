#include "pooler/pooler_lookup.h"

#include "pooler/pooler_db.h"
#include "service/server_method_data_module.h"
#include "wire/ascii.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"

namespace tolvanor::pooler {

TVORADIPoolerDB* FindPooler(service::TServerMethodDataModule* dataModule, std::string_view poolerName) {
  if (dataModule == nullptr) return nullptr;
  for (service::TComponent* component : dataModule->Components()) {
    auto* pooler = dynamic_cast<TVORADIPoolerDB*>(component);
    if (pooler != nullptr && wire::EqualsIgnoringCase(QualifiedName(*dataModule, *pooler), poolerName)) return pooler;
  }
  return nullptr;
}

bool CheckPoolerAccess(const TVORADIPoolerDB& pooler, std::string_view accessTag, wire::TDWParams& params) {
  if (AccessTagAdmits(pooler.AccessTag, accessTag)) return true;
  params.Param("MessageError").SetAsString("Invalid Access tag...");
  params.Param("Error").SetAsBoolean(true);
  return false;
}

}  // namespace tolvanor::pooler
