#include "service/curl_client.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <stdexcept>

#include "wire/value_encoding.h"

namespace tolvanor::testing {
namespace {

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* reply = static_cast<HttpReply*>(user);
  if (line.starts_with("HTTP/")) reply->headers.clear();  // a new reply (after 100 Continue)
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    reply->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (wire::EqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool HttpReply::Has(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (wire::EqualsIgnoringCase(key, name)) return true;
  }
  return false;
}

namespace {

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Curl NewCurl() {
  Curl curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  return curl;
}

HttpReply Perform(CURL* c, std::uint16_t port, const HttpRequest& request) {
  curl_easy_reset(c);
  HttpReply reply;
  const std::string url =
      (request.caFile.empty() ? "http://" : "https://") + std::string("127.0.0.1:") + std::to_string(port) + request.target;
  if (!request.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const auto& h : request.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));  // no 100-continue round trip
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
  std::vector<std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>> partHeaders;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (!part.type.empty()) curl_mime_type(p, part.type.c_str());
      if (!part.headers.empty()) {
        curl_slist* list = nullptr;
        for (const auto& h : part.headers) list = curl_slist_append(list, h.c_str());
        partHeaders.emplace_back(list, curl_slist_free_all);
        curl_mime_headers(p, list, 0);
      }
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (!request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty() || !request.form.empty()) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace

HttpReply Send(std::uint16_t port, const HttpRequest& request) { return Perform(NewCurl().get(), port, request); }

std::vector<HttpReply> SendAll(std::uint16_t port, const std::vector<HttpRequest>& requests, long* connections) {
  Curl curl = NewCurl();
  std::vector<HttpReply> replies;
  long opened = 0;
  for (const auto& request : requests) {
    replies.push_back(Perform(curl.get(), port, request));
    long n = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &n);
    opened += n;
  }
  if (connections != nullptr) *connections = opened;
  return replies;
}

std::string BasicAuth(std::string_view user, std::string_view password) {
  return "Authorization: Basic " + wire::EncodeStrings(std::string(user) + ":" + std::string(password));
}

}  // namespace tolvanor::testing
