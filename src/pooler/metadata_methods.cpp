/*
 * Answers the pooler methods that need only the data module's components, and keeps no state
 * between calls. ListOf walks the components in the order Components() returns them, keeps those
 * of one class whose access tag admits the request's, and joins their qualified names. EchoPooler
 * finds a pooler by its qualified name and then either answers the caller's address or marks the
 * refusal by tag.
 */
#include "pooler/metadata_methods.h"

#include "pooler/pooler_db.h"
#include "service/request_context.h"
#include "service/server_events.h"
#include "service/server_method_data_module.h"

namespace tolvanor::pooler {

namespace {

// Components are matched by dynamic_cast, so subclasses of Component are listed too. Example: if A
// and B are admitted and C is refused, the result is "M.A|M.B", where M is the module's class
// name.
template <class Component>
std::string ListOf(const service::TServerMethodDataModule* dataModule, std::string_view accessTag) {
  std::string list;
  if (dataModule == nullptr) return list;
  for (const service::TComponent* component : dataModule->Components()) {
    const auto* c = dynamic_cast<const Component*>(component);
    if (c == nullptr || !AccessTagAdmits(c->AccessTag, accessTag)) continue;
    if (!list.empty()) list += '|';
    list += QualifiedName(*dataModule, *c);
  }
  return list;
}

}  // namespace

std::string GetPoolerList(const service::TServerMethodDataModule* dataModule, std::string_view accessTag) {
  return ListOf<TVORADIPoolerDB>(dataModule, accessTag);
}

std::string GetServerEventsList(const service::TServerMethodDataModule* dataModule, std::string_view accessTag) {
  return ListOf<service::TDWServerEvents>(dataModule, accessTag);
}

TEchoPoolerResult EchoPooler(const service::TServerMethodDataModule* dataModule,
                             const service::RequestContext* request, std::string_view accessTag,
                             std::string_view poolerName) {
  TEchoPoolerResult out;
  if (dataModule == nullptr) return out;
  for (const service::TComponent* component : dataModule->Components()) {
    const auto* pooler = dynamic_cast<const TVORADIPoolerDB*>(component);
    if (pooler == nullptr || QualifiedName(*dataModule, *pooler) != poolerName) continue;
    if (!AccessTagAdmits(pooler->AccessTag, accessTag)) {
      out.invalidTag = true;
    } else {
      out.address = request != nullptr ? request->remoteIP : std::string();
      if (out.address.empty()) out.address = "127.0.0.1";
    }
    // The search stops at the first name match, even when that pooler's tag refused the request.
    break;
  }
  return out;
}

}  // namespace tolvanor::pooler
