// Base class of the data modules the service builds for every request, and the holder that
// gives one request its own instance.
//
// Life cycle of a request's instance: created on the worker thread that handles the request
// (TRequestDataModule's constructor), used by that request alone, and freed right after
// dispatch, before the reply is composed (TRequestDataModule::Free). A failure while freeing
// (BeforeDestruction throwing) is swallowed: the request's reply does not change because of it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/auth_options.h"
#include "service/client_info.h"
#include "service/component_class.h"
#include "wire/connection_defs.h"
#include "wire/types.h"

namespace tolvanor::wire {
class TDWParams;
}

namespace tolvanor::service {

class AuthThrottle;

class TDataModule : public TComponent {
 public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

class TServerMethodDataModule : public TDataModule {
 public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  TServerMethodDataModule* AsServerMethodDataModule() final { return this; }

  // Trims ip and user agent and passes everything on to ClientInfo.
  void SetClientInfo(std::string_view ip, std::string_view ipVersion, int port, std::string_view request,
                     std::string_view baseRequest, std::string_view userAgent);
  void SetClientWelcomeMessage(std::string_view text) { ClientWelcomeMessage = text; }

  // Work that may fail when the instance goes away (closing its database connection, for
  // example) belongs here rather than in the destructor; the service swallows what it throws.
  virtual void BeforeDestruction() {}

  // The module's components in creation order. Dispatch walks them in this order to find the
  // poolers and server-events components a request addresses, so the first match wins.
  // The pointers do not own: a module keeps its components as members and registers each one
  // in its constructor, so they live exactly as long as the module.
  const std::vector<TComponent*>& Components() const { return components_; }

 protected:
  void RegisterComponent(TComponent& component) { components_.push_back(&component); }

 private:
  std::vector<TComponent*> components_;

 public:

  std::string ClientWelcomeMessage;
  TVORADIClientInfo ClientInfo;
  // The service's throttling of password guessing, set before dispatch (none outside a
  // service): a module that checks credentials of its own counts their failures there.
  AuthThrottle* Throttle = nullptr;
  std::optional<TRDWServerAuthOptionParams> ServerAuthOptions;  // none after creation
  wire::TEncodeSelect Encoding = wire::TEncodeSelect::esUtf8;

  // Optional check of the caller's welcome message, run by the intake after authentication:
  // (welcome message, access tag, var connection definitions, var accept, var content type,
  // var error message). A refusal with an error message becomes the reply text.
  std::function<void(std::string_view welcomeMessage, std::string_view accessTag,
                     std::optional<wire::TConnectionDefs>& connectionDefs, bool& accept,
                     std::string& contentType, std::string& errorMessage)>
      OnWelcomeMessage;
  // Optional replacement of the built-in basic-authentication comparison: (welcome message,
  // access tag, user name, password, var parameters, var status code, var error message, var
  // accept). A refusal is answered 401 whatever status it sets.
  std::function<void(std::string_view welcomeMessage, std::string_view accessTag, std::string_view user,
                     std::string_view password, wire::TDWParams& params, int& statusCode,
                     std::string& errorMessage, bool& accept)>
      OnUserBasicAuth;
  // The apply-updates hooks are added with the pooler that calls them.
};

// The instance of one request. Construction builds it from the class on the calling thread
// and fails (std::runtime_error) when the class does not build a TServerMethodDataModule;
// Free() (also run by the destructor) destroys it and swallows errors of BeforeDestruction.
class TRequestDataModule {
 public:
  explicit TRequestDataModule(const TComponentClass& cls);
  TRequestDataModule(const TRequestDataModule&) = delete;
  TRequestDataModule& operator=(const TRequestDataModule&) = delete;
  ~TRequestDataModule() { Free(); }

  TServerMethodDataModule* get() const { return instance_.get(); }
  TServerMethodDataModule* operator->() const { return instance_.get(); }
  TServerMethodDataModule& operator*() const { return *instance_; }
  explicit operator bool() const { return instance_ != nullptr; }

  void Free() noexcept;

 private:
  std::unique_ptr<TServerMethodDataModule> instance_;
};

}  // namespace tolvanor::service
