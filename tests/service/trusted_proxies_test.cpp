// The real client behind a proxy: trusted peers, PROXY protocol headers and X-Forwarded-For,
// as pieces and over real connections of the HTTP layer.
#include "service/trusted_proxies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <boost/asio/ssl.hpp>

#include "service/http_server.h"
#include "service/test_client.h"
#include "support/test_certificate.h"

namespace tolvanor::service {
namespace {

using namespace std::string_literals;

TEST(TrustedProxiesTest, AddressesAndRanges) {
  const TrustedProxies trusted = TrustedProxies::Parse(" 10.0.0.0/8, 192.0.2.7 fd00::/8,2001:db8::1/128 ");
  struct Case {
    const char* address;
    bool contained;
  } cases[] = {
      {"10.1.2.3", true},          {"11.0.0.1", false},       {"192.0.2.7", true},   {"192.0.2.8", false},
      {"::ffff:10.9.9.9", true},   {"fd12::1", true},         {"fe80::1", false},    {"2001:db8::1", true},
      {"2001:db8::2", false},      {"not an address", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted.Contains(c.address), c.contained) << c.address;
  EXPECT_TRUE(TrustedProxies::Parse("").Empty());
  EXPECT_FALSE(TrustedProxies().Contains("127.0.0.1"));
  for (const char* bad : {"10.0.0.0/33", "::/129", "proxy.example", "10.0.0.0/", "10.0.0.0/8x", "1.2.3"}) {
    EXPECT_THROW(TrustedProxies::Parse(bad), std::invalid_argument) << bad;
  }
}

TEST(TrustedProxiesTest, TheRightMostForwardedAddressNotTrusted) {
  const TrustedProxies trusted = TrustedProxies::Parse("10.0.0.0/8");
  struct Case {
    std::string headers;
    const char* client;
  } cases[] = {
      {"Host: h", "10.0.0.1"},
      {"X-Forwarded-For: 203.0.113.7", "203.0.113.7"},
      {"X-Forwarded-For: 198.51.100.1, 203.0.113.7, 10.0.0.2", "203.0.113.7"},  // a client cannot name itself
      {"x-forwarded-for: 198.51.100.1\r\nX-Forwarded-For: 10.0.0.3, 10.0.0.2", "198.51.100.1"},
      {"X-Forwarded-For: 10.0.0.3", "10.0.0.3"},  // trusted all the way: the left-most
      {"X-Forwarded-For: 203.0.113.7:5555", "203.0.113.7"},
      {"X-Forwarded-For: [2001:db8::7]:5555", "2001:db8::7"},
      {"X-Forwarded-For: ::ffff:203.0.113.7", "203.0.113.7"},
      {"X-Forwarded-For: 203.0.113.7, unknown", "10.0.0.1"},  // not an address: the walk ends
      {"X-Forwarded-For: 203.0.113.7, unknown, 10.0.0.2", "10.0.0.2"},
      {"X-Forwarded-For: ", "10.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForwardedClient("10.0.0.1", c.headers, trusted), c.client) << c.headers;
}

std::string V2(std::uint8_t command, std::uint8_t family, std::string addresses, std::string tlvs = "") {
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  header += static_cast<char>(0x20 | command);
  header += static_cast<char>(family);
  const std::size_t length = addresses.size() + tlvs.size();
  header += static_cast<char>(length >> 8);
  header += static_cast<char>(length & 0xff);
  return header + addresses + tlvs;
}

const std::string kV4Addresses = "\xcb\x00\x71\x07"s + "\x7f\x00\x00\x01"s + "\x1f\x90\x1f\x92"s;  // 203.0.113.7 -> 127.0.0.1
const std::string kV6Addresses = "\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x07"s + std::string(15, '\0') +
                                 "\x01"s + "\x1f\x90\x1f\x92"s;  // 2001:db8::7 -> ::1

TEST(TrustedProxiesTest, ProxyHeaders) {
  using Kind = ProxyHeader::Kind;
  struct Case {
    const char* name;
    std::string data;
    Kind kind;
    std::size_t length;
    std::optional<std::string> client;
  } cases[] = {
      {"v1 TCP4", "PROXY TCP4 203.0.113.7 127.0.0.1 51000 8082\r\nGET", Kind::proxy, 45, "203.0.113.7"},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 51000 8082\r\n", Kind::proxy, 39, "2001:db8::7"},
      {"v1 UNKNOWN", "PROXY UNKNOWN ffff::1 x\r\n", Kind::proxy, 25, std::nullopt},
      {"v2 TCP4", V2(1, 0x11, kV4Addresses) + "GET", Kind::proxy, 28, "203.0.113.7"},
      {"v2 TCP6 with a TLV", V2(1, 0x21, kV6Addresses, "\x04\x00\x01x"s), Kind::proxy, 56, "2001:db8::7"},
      {"v2 LOCAL (a health check)", V2(0, 0x00, ""), Kind::proxy, 16, std::nullopt},
      {"v2 UNSPEC", V2(1, 0x00, ""), Kind::proxy, 16, std::nullopt},
      {"plain HTTP", "GET / HTTP/1.1\r\n", Kind::none, 0, std::nullopt},
      {"a method that starts alike", "PROPFIND / HTTP/1.1\r\n", Kind::none, 0, std::nullopt},
      {"v1 cut short", "PROXY TCP4 203.0.113.7", Kind::incomplete, 0, std::nullopt},
      {"v2 cut short", V2(1, 0x11, kV4Addresses).substr(0, 20), Kind::incomplete, 0, std::nullopt},
      {"the first bytes", "PRO", Kind::incomplete, 0, std::nullopt},
      // Malformed: the connection is closed.
      {"v1 without its line end", "PROXY TCP4 " + std::string(120, '1'), Kind::malformed, 0, std::nullopt},
      {"v1 unknown protocol", "PROXY UDP4 203.0.113.7 127.0.0.1 1 2\r\n", Kind::malformed, 0, std::nullopt},
      {"v1 family mismatch", "PROXY TCP4 2001:db8::7 ::1 1 2\r\n", Kind::malformed, 0, std::nullopt},
      {"v1 bad address", "PROXY TCP4 203.0.113.700 127.0.0.1 1 2\r\n", Kind::malformed, 0, std::nullopt},
      {"v1 bad port", "PROXY TCP4 203.0.113.7 127.0.0.1 1 65536\r\n", Kind::malformed, 0, std::nullopt},
      {"v1 missing field", "PROXY TCP4 203.0.113.7 127.0.0.1 1\r\n", Kind::malformed, 0, std::nullopt},
      {"v1 double blank", "PROXY TCP4  203.0.113.7 127.0.0.1 1 2\r\n", Kind::malformed, 0, std::nullopt},
      {"v2 wrong version", "\r\n\r\n\0\r\nQUIT\n\x11\x11\x00\x0c"s + kV4Addresses, Kind::malformed, 0, std::nullopt},
      {"v2 unknown command", V2(2, 0x11, kV4Addresses), Kind::malformed, 0, std::nullopt},
      {"v2 addresses too short", V2(1, 0x11, kV4Addresses.substr(0, 8)), Kind::malformed, 0, std::nullopt},
      {"v2 unknown family", V2(1, 0x41, kV4Addresses), Kind::malformed, 0, std::nullopt},
      {"v2 too long", V2(1, 0x11, kV4Addresses, std::string(600, 'x')), Kind::malformed, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyHeader header = ParseProxyHeader(c.data);
    EXPECT_EQ(static_cast<int>(header.kind), static_cast<int>(c.kind));
    if (c.kind != Kind::proxy) continue;
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(header.client, c.client);
  }
}

// Over real connections from 127.0.0.1: the address a request's handler sees, with that peer
// trusted or not, for each way of naming a client.
TEST(TrustedProxiesTest, TheClientAddressTheHandlerSees) {
  const std::string request = "GET /who HTTP/1.1\r\nHost: h\r\n";
  const std::string xff = "X-Forwarded-For: 198.51.100.9, 203.0.113.7\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* trustedSees;    // the address, or "400" / "closed"
    const char* untrustedSees;
  } cases[] = {
      {"nothing named", request + "\r\n", "127.0.0.1", "127.0.0.1"},
      {"X-Forwarded-For", request + xff + "\r\n", "203.0.113.7", "127.0.0.1"},
      {"PROXY v1", "PROXY TCP4 203.0.113.7 127.0.0.1 51000 8082\r\n" + request + "\r\n", "203.0.113.7", "400"},
      {"PROXY v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 51000 8082\r\n" + request + "\r\n", "2001:db8::7", "400"},
      {"PROXY v2", V2(1, 0x11, kV4Addresses) + request + "\r\n", "203.0.113.7", "400"},
      {"PROXY v2 LOCAL", V2(0, 0x00, "") + request + "\r\n", "127.0.0.1", "400"},
      // The PROXY header names an untrusted client: its X-Forwarded-For does not count.
      {"PROXY v2 and X-Forwarded-For", V2(1, 0x11, kV4Addresses) + request + xff + "\r\n", "203.0.113.7", "400"},
      {"PROXY v1 malformed", "PROXY TCP4 203.0.113.7 127.0.0.1 51000\r\n" + request + "\r\n", "closed", "400"},
      {"PROXY v2 malformed", V2(3, 0x11, kV4Addresses) + request + "\r\n", "closed", "400"},
  };
  for (bool trusted : {true, false}) {
    THTTPServerOptions options;
    options.port = 0;
    options.address = "127.0.0.1";
    options.threads = 2;
    options.trustedProxies = TrustedProxies::Parse(trusted ? "127.0.0.0/8, ::1" : "10.0.0.0/8");
    TVORADIHTTPServer server(options, [](RequestContext& ctx) {
      ctx.outBody = ctx.remoteIP;
      return 200;
    });
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (trusted ? " (trusted)" : " (untrusted)"));
      const std::string expected = trusted ? c.trustedSees : c.untrustedSees;
      testing::TestConnection conn(server.Port());
      conn.Send(c.bytes);
      if (expected == "closed") {
        EXPECT_TRUE(conn.ServerCloses());
        continue;
      }
      testing::Reply reply = conn.Read();
      if (expected == "400") {
        EXPECT_EQ(reply.result_int(), 400);
        continue;
      }
      EXPECT_EQ(reply.result_int(), 200);
      EXPECT_EQ(reply.body(), expected);
      // The next request on the connection, without X-Forwarded-For: the connection's client.
      conn.Send(request + "\r\n");
      const bool forwarded = trusted && c.bytes.starts_with(request) && c.bytes.find("X-Forwarded-For") != std::string::npos;
      EXPECT_EQ(conn.Read().body(), forwarded ? "127.0.0.1" : expected);
    }
  }
}

// HAProxy in TCP mode in front of a TLS port: the PROXY header comes first, in the clear, then
// the TLS handshake.
TEST(TrustedProxiesTest, AProxyHeaderBeforeTls) {
  namespace net = boost::asio;
  const auto dir = std::filesystem::temp_directory_path() / ("tolvanor-proxy-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const testing::TestCertificate certificate = testing::MakeTestCertificate(dir);
  THTTPServerOptions options;
  options.port = 0;
  options.address = "127.0.0.1";
  options.threads = 2;
  options.tlsCertFile = certificate.cert.string();
  options.tlsKeyFile = certificate.key.string();
  options.trustedProxies = TrustedProxies::Parse("127.0.0.1");
  TVORADIHTTPServer server(options, [](RequestContext& ctx) {
    ctx.outBody = ctx.remoteIP;
    return 200;
  });
  net::io_context ioc;
  net::ssl::context tls(net::ssl::context::tls_client);
  tls.load_verify_file(certificate.cert.string());
  tls.set_verify_mode(net::ssl::verify_peer);
  net::ssl::stream<net::ip::tcp::socket> stream(ioc, tls);
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), server.Port()});
  net::write(stream.next_layer(), net::buffer(V2(1, 0x11, kV4Addresses)));
  stream.handshake(net::ssl::stream_base::client);
  testing::http::request<testing::http::empty_body> request(testing::http::verb::get, "/who", 11);
  request.set(testing::http::field::host, "h");
  testing::http::write(stream, request);
  testing::beast::flat_buffer buffer;
  testing::Reply reply;
  testing::http::read(stream, buffer, reply);
  EXPECT_EQ(reply.body(), "203.0.113.7");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvanor::service
