#include "service/client_info.h"

namespace tolvanor::service {

std::string_view TrimText(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

void TVORADIClientInfo::SetClientInfo(std::string_view ip_, std::string_view ipVersion_, int port_,
                                      std::string_view request, std::string_view baseRequest,
                                      std::string_view userAgent) {
  ip = TrimText(ip_);
  ipVersion = TrimText(ipVersion_);
  port = port_;
  Request = request;
  BaseRequest = baseRequest;
  UserAgent = TrimText(userAgent);
}

}  // namespace tolvanor::service
