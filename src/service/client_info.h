// What the service knows about the caller of one request; handed to the request's data module
// before dispatch.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::service {

class TVORADIClientInfo {
 public:
  // Stores the values; ip, UserAgent and ipVersion without surrounding blanks.
  void SetClientInfo(std::string_view ip, std::string_view ipVersion, int port, std::string_view request,
                     std::string_view baseRequest, std::string_view userAgent);

  std::string ip = "0.0.0.0";
  std::string UserAgent = "Undefined";
  std::string ipVersion;
  int port = 0;
  std::string Token;
  std::string BaseRequest;
  std::string Request;
};

}  // namespace tolvanor::service
