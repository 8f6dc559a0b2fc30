#include "service/server_method_data_module.h"

#include <stdexcept>

#include "wire/ascii.h"

namespace tolvanor::service {

const TClassInfo& TComponent::StaticClassInfo() {
  static const TClassInfo info{"TComponent", nullptr};
  return info;
}

const TClassInfo& TDataModule::StaticClassInfo() {
  static const TClassInfo info{"TDataModule", &TComponent::StaticClassInfo()};
  return info;
}

const TClassInfo& TServerMethodDataModule::StaticClassInfo() {
  static const TClassInfo info{"TServerMethodDataModule", &TDataModule::StaticClassInfo()};
  return info;
}

void TServerMethodDataModule::SetClientInfo(std::string_view ip, std::string_view ipVersion, int port,
                                            std::string_view request, std::string_view baseRequest,
                                            std::string_view userAgent) {
  ClientInfo.SetClientInfo(wire::TrimControlsAndSpaces(ip), ipVersion, port, request, baseRequest, wire::TrimControlsAndSpaces(userAgent));
}

TRequestDataModule::TRequestDataModule(const TComponentClass& cls) {
  std::unique_ptr<TComponent> made = cls.Create();
  auto* module = made ? made->AsServerMethodDataModule() : nullptr;
  if (module == nullptr) {
    throw std::runtime_error("Class " + std::string(cls.ClassName()) + " is not a server method data module");
  }
  made.release();
  instance_.reset(module);
}

void TRequestDataModule::Free() noexcept {
  if (!instance_) return;
  try {
    instance_->BeforeDestruction();
  } catch (...) {
    // A data module that fails to close down must not change the request's reply.
  }
  instance_.reset();
}

}  // namespace tolvanor::service
