/*
 * A blocking HTTP test client over Boost.Beast. Each operation arms a kPatience deadline, starts
 * one asynchronous step and runs the connection's own io_context until that step completes. It
 * then either throws with the error message or returns the error. Replies are parsed through
 * buffer_, which is kept across calls, so bytes that arrive past one reply are still there for the
 * next read. Get, FreePort and ListenerCount are free helpers: a one-shot request, a port picked
 * by the system, and a count of listening sockets taken from the Linux /proc tables.
 */
#include "service/test_client.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvanor::testing {

using error_code = boost::system::error_code;

TestConnection::TestConnection(std::uint16_t port, std::string_view host) {
  error_code result;
  stream_.expires_after(kPatience);
  stream_.async_connect(net::ip::tcp::endpoint(net::ip::make_address(std::string(host)), port),
                        [&](error_code ec) { result = ec; });
  Run();
  if (result) throw std::runtime_error("connect: " + result.message());
}

// run() returns once it has no work and leaves the io_context stopped; without restart every later
// run would return at once.
void TestConnection::Run() {
  ioc_.restart();
  ioc_.run();
}

void TestConnection::Send(std::string_view raw) {
  error_code result;
  stream_.expires_after(kPatience);
  net::async_write(stream_, net::buffer(raw.data(), raw.size()), [&](error_code ec, std::size_t) { result = ec; });
  Run();
  if (result) throw std::runtime_error("send: " + result.message());
}

std::pair<error_code, Reply> TestConnection::TryRead() {
  http::response_parser<http::string_body> parser;
  // Removes the parser's default body size cap, so large replies still parse.
  parser.body_limit(boost::none);
  error_code result;
  stream_.expires_after(kPatience);
  http::async_read(stream_, buffer_, parser, [&](error_code ec, std::size_t) { result = ec; });
  Run();
  // On error the reply is empty, and the caller decides whether to throw.
  return {result, result ? Reply{} : parser.release()};
}

Reply TestConnection::Read(bool headRequest) {
  if (headRequest) {
    http::response_parser<http::string_body> parser;
    // A reply to HEAD announces a length but carries no body; skip tells the parser not to wait
    // for one.
    parser.skip(true);
    error_code result;
    stream_.expires_after(kPatience);
    http::async_read(stream_, buffer_, parser, [&](error_code ec, std::size_t) { result = ec; });
    Run();
    if (result) throw std::runtime_error("read: " + result.message());
    return parser.release();
  }
  auto [ec, reply] = TryRead();
  if (ec) throw std::runtime_error("read: " + ec.message());
  return std::move(reply);
}

std::string TestConnection::ReadUntilClosed() {
  // Starts with bytes already buffered by earlier parsing, then reads until end of stream; a
  // timeout or another error throws.
  std::string bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.consume(buffer_.size());
  char chunk[4096];
  for (;;) {
    error_code result;
    std::size_t got = 0;
    stream_.expires_after(kPatience);
    stream_.async_read_some(net::buffer(chunk), [&](error_code ec, std::size_t n) {
      result = ec;
      got = n;
    });
    Run();
    bytes.append(chunk, got);
    if (result == net::error::eof) return bytes;
    if (result) throw std::runtime_error("read: " + result.message());
  }
}

bool TestConnection::ServerCloses() {
  // Unread bytes mean the server sent something, so the connection cannot count as closed by it.
  if (buffer_.size() > 0) return false;
  char byte;
  error_code result;
  std::size_t got = 0;
  stream_.expires_after(kPatience);
  stream_.async_read_some(net::buffer(&byte, 1), [&](error_code ec, std::size_t n) {
    result = ec;
    got = n;
  });
  Run();
  // True only when no byte came and the stream ended or was reset; a timeout after kPatience gives
  // false.
  return got == 0 && (result == net::error::eof || result == net::error::connection_reset);
}

Reply Get(std::uint16_t port, std::string_view target, std::string_view extraHeaders) {
  TestConnection c(port);
  std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extraHeaders) + "\r\n";
  c.Send(request);
  return c.Read();
}

// Binds port 0, reads the port the system chose and releases it when the acceptor goes out of
// scope; another process can take it before the caller binds it.
std::uint16_t FreePort() {
  net::io_context ioc;
  net::ip::tcp::acceptor a(ioc, net::ip::tcp::endpoint(net::ip::tcp::v4(), 0));
  return a.local_endpoint().port();
}

// Counts listening sockets for the port in the IPv4 and IPv6 tables. The local address ends in ":"
// and the port in hexadecimal. A file that cannot be opened contributes nothing.
int ListenerCount(std::uint16_t port) {
  int count = 0;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (state == "0A" && std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++count;  // 0A: LISTEN
    }
  }
  return count;
}

}  // namespace tolvanor::testing
