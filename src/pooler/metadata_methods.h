// The pooler methods that work on the data module's components alone: the lists of poolers
// and of server-events components, and the echo that tells a caller its own address.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::service {
class TServerMethodDataModule;
struct RequestContext;
}  // namespace tolvanor::service

namespace tolvanor::pooler {

// "<class>.<name>" of every pooler (GetPoolerList) or server-events component
// (GetServerEventsList) in creation order, joined by "|". Components whose access tag does
// not admit the request's are left out.
std::string GetPoolerList(const service::TServerMethodDataModule* dataModule, std::string_view accessTag);
std::string GetServerEventsList(const service::TServerMethodDataModule* dataModule, std::string_view accessTag);

struct TEchoPoolerResult {
  std::string address;      // the caller's IP address; empty when the echo was refused
  bool invalidTag = false;  // refused because of the access tag (else: no such pooler)
};

// The first pooler whose "<class>.<name>" equals poolerName exactly (case included, unlike the
// SQL methods). Its access tag must admit the request's; then the peer's address is answered,
// "127.0.0.1" when the request has none.
TEchoPoolerResult EchoPooler(const service::TServerMethodDataModule* dataModule,
                             const service::RequestContext* request, std::string_view accessTag,
                             std::string_view poolerName);

}  // namespace tolvanor::pooler
