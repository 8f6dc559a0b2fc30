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

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/service_methods.h"

namespace tolvanor::pooler {

// A basic-auth user and password.
struct TCredential {
  std::string User;
  std::string Password;
};

class TAuditLog;
struct TAuditEntry;

struct TServiceMethodsOptions {
  // With it, a request whose welcome message was refused is refused even for "GETEVENTS", and
  // the refusal is also written into "Error" and "MessageError".
  bool ForceWelcomeAccess = false;
  // Hosts that a request's connection definitions may name (ignoring case); empty: any host.
  std::vector<std::string> ConnectionDefsHosts = {};
  // Limits of remote SQL (the methods of the table that run statements):
  // Its own credential: when set, these methods take it and nothing else (the service's
  // credential gets the reply of a wrong one), while every other name accepts both.
  std::optional<TCredential> RemoteSqlCredential = {};
  // Calls running at once (0: no cap); a further call waits up to BusyWait for one to end, then
  // fails with a "busy" error.
  std::size_t MaxConcurrentSql = 0;
  std::chrono::milliseconds BusyWait{2000};
  // Read-only transactions: a statement that would write fails and changes nothing.
  bool ReadOnly = false;
  // Bytes of one result (0: no limit): a larger one fails and nothing of it is kept.
  std::size_t ResultLimit = 0;
  // Bytes of replies still waiting for their readers, server-wide (0: no budget): past it a call
  // waits up to BusyWait for them to drain, then fails with kRepliesBusy.
  std::size_t ReplyBudget = 0;
  // One line per call after it ended; none when null.
  std::shared_ptr<TAuditLog> Audit = {};
};

// One built-in method: its name (compared ignoring case), whether it is taken only when the
// path has no server-event segment, and the handler, which sets the call's status text (and
// status code where it says so) and returns whether it answered successfully.
struct TPoolerMethod {
  std::string_view name;
  bool needsEmptyServerEvent;
  bool (*run)(service::TServiceMethodsCall& call, const TServiceMethodsOptions& options);
  bool remoteSql = false;  // runs statements on the database: the limits above apply
};

// The text of the failure of a remote SQL call while replies waiting for slow readers pass
// the server's budget.
inline constexpr std::string_view kRepliesBusy =
    "The server is busy sending earlier replies to slow readers (TOLVANOR_REPLY_BUDGET); try again shortly";

// The text of the "busy" failure of a remote SQL call over the concurrency cap.
inline constexpr std::string_view kRemoteSqlBusy =
    "The server is busy: too many remote SQL calls at once (TOLVANOR_POOLER_MAX_CONCURRENT); try again shortly";

// The method table in the order names are compared.
std::span<const TPoolerMethod> PoolerMethods();

class TPoolerServiceMethods final : public service::TServiceMethods {
 public:
  explicit TPoolerServiceMethods(TServiceMethodsOptions options = {});
  ~TPoolerServiceMethods() override;

  // The call must carry the request's parameter list and URI options (std::invalid_argument
  // otherwise). A missing "Pooler" or "Error" where a method needs one raises InvalidDWParam,
  // which the intake answers with status 500.
  bool ServiceMethods(service::TServiceMethodsCall& call) override;
  bool NeedAuthorization(service::TServerMethodDataModule& dataModule, std::string_view eventName,
                         std::string_view serverEvent) override;
  // With RemoteSqlCredential set: the remote SQL methods take it alone, every other name it or
  // the service's credential.
  std::optional<TOwnCredential> CheckOwnCredential(std::string_view eventName, std::string_view serverEvent,
                                                   std::string_view user, std::string_view password) override;

 private:
  bool RunRemoteSql(const TPoolerMethod& method, service::TServiceMethodsCall& call);
  TAuditEntry AuditEntry(const TPoolerMethod& method, const service::TServiceMethodsCall& call,
                         std::chrono::steady_clock::time_point started, const std::string& escaped) const;

  TServiceMethodsOptions options_;
  struct Gate;
  std::unique_ptr<Gate> gate_;  // the concurrency cap of remote SQL
};

}  // namespace tolvanor::pooler
