#include "service/client_info.h"

#include "wire/ascii.h"

namespace tolvanor::service {

void TVORADIClientInfo::SetClientInfo(std::string_view ip_, std::string_view ipVersion_, int port_,
                                      std::string_view request, std::string_view baseRequest,
                                      std::string_view userAgent) {
  ip = wire::TrimControlsAndSpaces(ip_);
  ipVersion = wire::TrimControlsAndSpaces(ipVersion_);
  port = port_;
  Request = request;
  BaseRequest = baseRequest;
  UserAgent = wire::TrimControlsAndSpaces(userAgent);
}

}  // namespace tolvanor::service
