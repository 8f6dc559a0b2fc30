// The real client behind a load balancer: which peers may name the client of a connection
// (TOLVANOR_TRUSTED_PROXIES), and the two ways they name it.
//
// A connection from a trusted proxy may start with a PROXY protocol header (version 1, the text
// line, or version 2, the binary form HAProxy's send-proxy-v2 sends); its requests may carry
// X-Forwarded-For, of which the right-most address that is not itself a trusted proxy is the
// client. From any other peer neither counts: X-Forwarded-For is ignored and a PROXY header is
// not HTTP, so the request is refused as malformed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanor::service {

class TrustedProxies {
 public:
  // None: no peer may name a client.
  TrustedProxies() = default;
  // Addresses and CIDR ranges separated by commas or blanks ("10.0.0.0/8, 127.0.0.1, fd00::/8").
  // Throws std::invalid_argument naming an entry that is neither.
  static TrustedProxies Parse(std::string_view list);

  bool Empty() const { return networks_.empty(); }
  // An address in its plain text form ("203.0.113.7", "2001:db8::1"; an IPv4-mapped IPv6
  // address counts as its IPv4 address). False for anything that is not an address.
  bool Contains(std::string_view address) const;

  bool operator==(const TrustedProxies&) const = default;

 private:
  struct Network {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    int prefix = 0;
    bool operator==(const Network&) const = default;
  };
  std::vector<Network> networks_;
};

// The client of a request that came from `peer` (a trusted proxy) with these header lines
// ("Name: value" joined by CR LF): walking the X-Forwarded-For addresses (every such header, in
// order) from the right, the first that is not a trusted proxy. An entry that is not an address
// ends the walk at the address before it. The peer itself when there is no such header.
std::string ForwardedClient(std::string_view peer, std::string_view headers, const TrustedProxies& trusted);

// The outcome of looking at the first bytes of a connection from a trusted proxy.
struct ProxyHeader {
  enum class Kind {
    incomplete,  // could still become a PROXY header: read more
    none,        // not a PROXY header: the bytes are the connection's first request
    proxy,       // a PROXY header of `length` bytes; `client` when it names one
    malformed,   // starts like a PROXY header but is not a valid one: close the connection
  };
  Kind kind = Kind::incomplete;
  std::size_t length = 0;
  std::optional<std::string> client;  // plain form; none for LOCAL (health checks) or UNKNOWN
};

// Bytes a PROXY header may take at most (version 2 with a few TLVs).
inline constexpr std::size_t kProxyHeaderMax = 16 + 512;

ProxyHeader ParseProxyHeader(std::string_view data);

}  // namespace tolvanor::service
