// HTTP requests through libcurl, as a real client makes them (multipart bodies included), for
// tests against a running service. Every transfer is bounded in time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvanor::testing {

struct FormPart {
  std::string name;
  std::string data;
  std::string type = {};                  // the part's Content-Type, none when empty
  std::vector<std::string> headers = {};  // further part header lines
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";          // sent as it is (dot segments are not squashed)
  std::vector<std::string> headers = {};  // "Name: value"
  std::string body = {};                  // sent when not empty
  std::vector<FormPart> form = {};        // a multipart/form-data body when not empty (curl -F)
  std::string caFile = {};                // when set: https, trusting only this PEM certificate
};

struct HttpReply {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  // Value of the first header of that name (ignoring case), empty when absent.
  std::string Header(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// Throws std::runtime_error when the transfer fails.
HttpReply Send(std::uint16_t port, const HttpRequest& request);

// The requests one after the other through one client, which keeps its connection open between
// them when the server lets it; `connections` (when given) gets how many it had to open.
std::vector<HttpReply> SendAll(std::uint16_t port, const std::vector<HttpRequest>& requests,
                               long* connections = nullptr);

// "Authorization: Basic <Base64 of user:password>".
std::string BasicAuth(std::string_view user, std::string_view password);

}  // namespace tolvanor::testing
