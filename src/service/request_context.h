// What the HTTP layer hands the installed request handler for one request, and what the
// handler hands back. The handler runs on one worker thread from start to end and may block
// (for example on the database); the layer sends exactly the status, body, content type and
// extra header lines the handler leaves here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanor::service {

struct RequestContext {
  // --- the request, as received ---
  std::string url;          // path and query exactly as sent ("/Configuracao?x=1")
  std::string method;       // "GET", "POST", ... as sent
  std::string headers;      // every header line "Name: value", lines joined by CR LF (no trailing CR LF)
  std::string body;         // body bytes (chunked bodies already de-chunked)
  // The body's length as the request declares it (Content-Length); none for a chunked body,
  // whose length is known only once it is read. 0 for a request without a body.
  std::optional<std::uint64_t> bodyLength;
  std::string contentType;  // value of the Content-Type header, empty when absent
  std::string remoteIP;     // client address in plain form: "127.0.0.1", never "::ffff:127.0.0.1"
  std::uint64_t requestId = 0;  // numbered from 1 per listener, distinct for every request
  // The event or method name the request addresses, as the metrics count it (metrics::FindEvent;
  // 0: unknown). Set by the intake once it has read the address.
  std::uint16_t event = 0;
  // What the header check (THTTPServerOptions::headerCheck) leaves for the handler of the same
  // request: the layer keeps it from the one to the other and empties it as each request
  // begins. The intake notes there whom it accepted, so that credentials are checked once.
  std::string headerCheckNote;

  // --- the reply, filled by the handler ---
  std::string outBody;
  std::string outContentType;  // no Content-Type header is sent when this stays empty
  // Extra reply header lines "Name: value" joined by CR LF. The layer fills it with its own
  // security and caching headers before the handler runs; a handler that assigns it (rather
  // than appending) replaces them. Lines that are not "Name: value", and framing headers
  // (Content-Length, Transfer-Encoding), are not sent.
  std::string outHeaders;
};

// The handler returns the HTTP status of the reply. An exception leaving it is answered with
// status 500 and a body carrying the exception's message.
using RequestHandler = std::function<int(RequestContext&)>;

// Value of the first request header called `name` (compared ignoring case), with the blanks
// around it removed; nothing when the request has no such header.
std::optional<std::string_view> FindHeader(std::string_view headers, std::string_view name);

}  // namespace tolvanor::service
