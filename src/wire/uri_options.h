// The four parts of a request address that routing reads. Every text stored here is
// lower-cased first; ServerEvent and EventName also lose one leading "/".
#pragma once

#include <string>

namespace tolvanor::wire {

struct TVORADIUriOptions {
  std::string BaseServer;
  std::string DataUrl;
  std::string ServerEvent;
  std::string EventName;
};

}  // namespace tolvanor::wire
