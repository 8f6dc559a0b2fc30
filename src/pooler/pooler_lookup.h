// The first steps every remote SQL method takes: find the pooler the request names and check
// the request's access tag against it.
#pragma once

#include <string_view>

namespace tolvanor::service {
class TServerMethodDataModule;
}
namespace tolvanor::wire {
class TDWParams;
}

namespace tolvanor::pooler {

class TVORADIPoolerDB;

// The first pooler of the module whose "<class>.<name>" equals poolerName ignoring case;
// nullptr without a module or when none matches (the method then changes nothing, so the
// caller sees the OK status unless it sent "Error" as true).
TVORADIPoolerDB* FindPooler(service::TServerMethodDataModule* dataModule, std::string_view poolerName);

// True when the pooler admits the request's access tag. Otherwise "MessageError" becomes
// "Invalid Access tag..." and "Error" true (a list without them raises InvalidDWParam), and
// the method must end.
bool CheckPoolerAccess(const TVORADIPoolerDB& pooler, std::string_view accessTag, wire::TDWParams& params);

}  // namespace tolvanor::pooler
