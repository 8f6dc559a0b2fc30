// The class registration a data module of a test needs, written once: derive the test's module
// from RegisteredModule<TMyModule> (or RegisteredModule<TMyChild, TMyModule> below another test
// module) and give it `static constexpr std::string_view kClassName = "TMyModule";`.
#pragma once

#include <string_view>

#include "service/component_class.h"
#include "service/server_method_data_module.h"

namespace tolvanor::testing {

template <class Self, class Base = service::TServerMethodDataModule>
class RegisteredModule : public Base {
 public:
  using Base::Base;
  static const service::TClassInfo& StaticClassInfo() {
    static const service::TClassInfo info{Self::kClassName, &Base::StaticClassInfo()};
    return info;
  }
  const service::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

}  // namespace tolvanor::testing
