// The dispatcher behind the service's ServiceMethods: it answers a request by its method name
// with a built-in pooler method, the "GETEVENTS" listing, or a server event of the data module.
//
// The program installs one in the service beside the data-module class it dispatches into:
//
//   service.SetServerMethod(orders::DM_RDWClass(connectionSettings));
//   service.SetServiceMethods(std::make_shared<pooler::TPoolerServiceMethods>(
//       pooler::TServiceMethodsOptions{.ForceWelcomeAccess = service.ForceWelcomeAccess}));
//
// It keeps no state between requests, so one instance serves every worker thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/service_methods.h"

namespace tolvanor::pooler {

struct TServiceMethodsOptions {
  // With it, a request whose welcome message was refused is refused even for "GETEVENTS", and
  // the refusal is also written into "Error" and "MessageError".
  bool ForceWelcomeAccess = false;
  // Hosts that a request's connection definitions may name (ignoring case); empty: any host.
  std::vector<std::string> ConnectionDefsHosts = {};
};

// One built-in method: its name (compared ignoring case), whether it is taken only when the
// path has no server-event segment, and the handler, which sets the call's status text (and
// status code where it says so) and returns whether it answered successfully.
struct TPoolerMethod {
  std::string_view name;
  bool needsEmptyServerEvent;
  bool (*run)(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
};

// The method table in the order names are compared.
std::span<const TPoolerMethod> PoolerMethods();

class TPoolerServiceMethods final : public service::TServiceMethods {
 public:
  explicit TPoolerServiceMethods(TServiceMethodsOptions options = {}) : options_(options) {}

  // The call must carry the request's parameter list and URI options (std::invalid_argument
  // otherwise). A missing "Pooler" or "Error" where a method needs one raises InvalidDWParam,
  // which the intake answers with status 500.
  bool ServiceMethods(service::TServiceMethodsCall& call) override;
  bool NeedAuthorization(service::TServerMethodDataModule& dataModule, std::string_view eventName,
                         std::string_view serverEvent) override;

 private:
  TServiceMethodsOptions options_;
};

}  // namespace tolvanor::pooler
