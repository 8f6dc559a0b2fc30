// Classes as run-time values. The service is told which data-module class to build for every
// request, and data routes pair names with classes; both need a class as a value that can be
// checked ("is this a data module?") and instantiated on a worker thread.
//
// A class is described by a TClassInfo (its name and its parent, one immortal record per C++
// class) and handed around as a TComponentClass: that identity plus a factory that builds an
// instance. The factory may capture whatever the instances need (for example the database
// connection settings of the orders data module).
//
//   // in the header of a data module:
//   class TDM_RDW : public service::TServerMethodDataModule {
//    public:
//     static const service::TClassInfo& StaticClassInfo();   // {"TDM_RDW", &TServerMethodDataModule::StaticClassInfo()}
//     const service::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
//   };
//   // where the program is put together:
//   auto cls = service::TComponentClass::Of<TDM_RDW>([settings] { return std::make_unique<TDM_RDW>(settings); });
//   pooler.SetServerMethod(cls);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvanor::service {

class TDWServerEvents;
class TServerMethodDataModule;

struct TClassInfo {
  std::string_view name;
  const TClassInfo* parent = nullptr;

  // True for the class itself and for every class derived from `ancestor`.
  bool InheritsFrom(const TClassInfo& ancestor) const {
    for (const TClassInfo* c = this; c != nullptr; c = c->parent) {
      if (c == &ancestor) return true;
    }
    return false;
  }
};

// Root of everything the service can be given as a class. It carries the name the window or
// the data module gives each component.
class TComponent {
 public:
  TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent() = default;

  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }

  // The component as one of the two kinds every request looks for, or null: what a
  // dynamic_cast would give, without its search of the class hierarchy on every request.
  virtual TDWServerEvents* AsServerEvents() { return nullptr; }
  virtual TServerMethodDataModule* AsServerMethodDataModule() { return nullptr; }

  std::string Name;
};

class TComponentClass {
 public:
  using Factory = std::function<std::unique_ptr<TComponent>()>;

  TComponentClass(const TClassInfo& info, Factory factory) : info_(&info), factory_(std::move(factory)) {}

  // The class of T, built by `make` (a callable returning std::unique_ptr<T> or a derived type).
  template <class T, class Make>
  static TComponentClass Of(Make make) {
    static_assert(std::is_base_of_v<TComponent, T>);
    return TComponentClass(T::StaticClassInfo(), [make = std::move(make)]() -> std::unique_ptr<TComponent> {
      return make();
    });
  }

  const TClassInfo& Info() const { return *info_; }
  std::string_view ClassName() const { return info_->name; }
  bool InheritsFrom(const TClassInfo& ancestor) const { return info_->InheritsFrom(ancestor); }
  // A new instance; whatever the factory throws reaches the caller.
  std::unique_ptr<TComponent> Create() const { return factory_(); }

  // Same class (identity, not factory).
  friend bool operator==(const TComponentClass& a, const TComponentClass& b) { return a.info_ == b.info_; }

 private:
  const TClassInfo* info_;
  Factory factory_;
};

}  // namespace tolvanor::service
