// A small HTTP client for the tests: raw bytes out, parsed replies in, every wait bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>  // before Asio: Boost 1.74 misses it for std::exchange under C++20

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tolvanor::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Reply = http::response<http::string_body>;

// Longest any single step of a test may wait for the server; only reached when it misbehaves.
inline constexpr std::chrono::seconds kPatience{30};

class TestConnection {
 public:
  explicit TestConnection(std::uint16_t port, std::string_view host = "127.0.0.1");

  // Writes the bytes as they are.
  void Send(std::string_view raw);
  // Reads one reply; throws when the connection ends or the server stays silent.
  Reply Read(bool headRequest = false);
  // Reads one reply if there is one; the error otherwise (end of stream when the server closed).
  std::pair<boost::system::error_code, Reply> TryRead();
  // Every byte the server sends until it closes the connection.
  std::string ReadUntilClosed();
  // True when the server closes the connection (end of stream or reset) without sending more.
  bool ServerCloses();

 private:
  void Run();

  net::io_context ioc_;
  beast::tcp_stream stream_{ioc_};
  beast::flat_buffer buffer_;
};

// One "GET target" with a Host header and the extra header lines (each ending in CR LF).
Reply Get(std::uint16_t port, std::string_view target, std::string_view extraHeaders = "");

// A TCP port that was free a moment ago.
std::uint16_t FreePort();

// Number of listening TCP sockets (IPv4 and IPv6) on the port, from /proc/net.
int ListenerCount(std::uint16_t port);

}  // namespace tolvanor::testing
