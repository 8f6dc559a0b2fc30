// Raw bytes from a client into the HTTP layer: request parsing, pipelining, limits (the read
// buffer's cap included), the header check, 100-continue, handler errors and the handler's
// reply header lines. Each input is one
// connection to a listener on loopback; the client half-closes after sending and reads
// until the server has answered everything and closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "service/http_server.h"

namespace {

using tolvanor::service::RequestContext;
using tolvanor::service::THTTPServerOptions;
using tolvanor::service::TVORADIHTTPServer;

// The reply is steered by the request so that every reply path is reached: the status from
// the first path segment when it is a number, the request's headers sent back as reply
// header lines (hostile ones included), an exception when the body asks for one.
int Handler(RequestContext& c) {
  if (c.body.find("throw") != std::string::npos) throw std::runtime_error("asked to fail");
  c.outHeaders += "\r\n" + c.headers;
  c.outBody = c.url + "\n" + c.body;
  c.outContentType = c.contentType;
  if (c.url.size() > 1) {
    try {
      return std::stoi(c.url.substr(1));
    } catch (...) {
    }
  }
  return 200;
}

TVORADIHTTPServer& Server() {
  static auto* server = [] {
    THTTPServerOptions o;
    o.port = 0;
    o.threads = 2;
    o.headerLimit = 1024;
    o.bodyLimit = 2048;
    o.readTimeout = std::chrono::milliseconds(2000);
    o.maxConnections = 4;
    // Requests with a body pass the header check unless they carry "X-Refuse" (the early
    // reply path: no body read, connection closed).
    o.headerCheck = [](RequestContext& c) {
      if (c.headers.find("X-Refuse") == std::string::npos) return 0;
      c.outBody = "refused";
      return 401;
    };
    return new TVORADIHTTPServer(o, Handler);  // lives for the whole run
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint16_t port = Server().Port();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval patience{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char buf[8192];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  close(fd);
  return 0;
}
