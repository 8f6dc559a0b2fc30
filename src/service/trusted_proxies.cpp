#include "service/trusted_proxies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "wire/ascii.h"
#include "wire/crlf_lines.h"

namespace tolvanor::service {
namespace {

struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// A numeric IPv4 or IPv6 address; an IPv4-mapped IPv6 address becomes its IPv4 address.
std::optional<Address> ParseAddress(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  text.copy(buffer, text.size());
  Address a;
  if (inet_pton(AF_INET, buffer, a.bytes.data()) == 1) return a;
  if (inet_pton(AF_INET6, buffer, a.bytes.data()) != 1) return std::nullopt;
  if (std::memcmp(a.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
    std::fill(a.bytes.begin() + 4, a.bytes.end(), 0);
    return a;
  }
  a.v6 = true;
  return a;
}

std::string PlainText(const Address& a) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), text, sizeof text);
  return text;
}

// An X-Forwarded-For entry: an address, also "[v6]", "[v6]:port" or "v4:port".
std::optional<Address> ParseForwardedEntry(std::string_view entry) {
  entry = wire::TrimSpacesAndTabs(entry);
  if (!entry.empty() && entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    auto a = ParseAddress(entry.substr(1, close - 1));
    return a && a->v6 ? a : std::nullopt;
  }
  if (std::count(entry.begin(), entry.end(), ':') == 1) entry = entry.substr(0, entry.find(':'));
  return ParseAddress(entry);
}

bool InNetwork(const Address& a, bool v6, const std::array<std::uint8_t, 16>& bytes, int prefix) {
  if (a.v6 != v6) return false;
  const int full = prefix / 8;
  if (std::memcmp(a.bytes.data(), bytes.data(), static_cast<std::size_t>(full)) != 0) return false;
  const int rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a.bytes[static_cast<std::size_t>(full)] & mask) == (bytes[static_cast<std::size_t>(full)] & mask);
}

bool ParsePort(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && text.size() <= 5 && ec == std::errc() && end == text.data() + text.size() && port <= 65535;
}

constexpr std::string_view kV1 = "PROXY ";
constexpr std::size_t kV1Max = 107;  // the longest line, CR LF included
constexpr std::string_view kV2{"\r\n\r\n\0\r\nQUIT\n", 12};

ProxyHeader Malformed() { return {ProxyHeader::Kind::malformed, 0, std::nullopt}; }

ProxyHeader ParseV1(std::string_view data) {
  const std::size_t end = data.substr(0, kV1Max).find("\r\n");
  if (end == std::string_view::npos) return data.size() >= kV1Max ? Malformed() : ProxyHeader{};
  ProxyHeader header{ProxyHeader::Kind::proxy, end + 2, std::nullopt};
  std::vector<std::string_view> fields;
  std::string_view line = data.substr(kV1.size(), end - kV1.size());
  for (std::size_t start = 0; start <= line.size();) {
    std::size_t blank = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  if (fields[0] == "UNKNOWN") return header;  // the proxy does not know: the connection's own address
  if (fields.size() != 5 || (fields[0] != "TCP4" && fields[0] != "TCP6")) return Malformed();
  auto source = ParseAddress(fields[1]);
  auto destination = ParseAddress(fields[2]);
  const bool v6 = fields[0] == "TCP6";
  // The text of each address must be of the family named (a mapped IPv6 address reads as IPv4).
  auto family = [v6](std::string_view text) { return (text.find(':') != std::string_view::npos) == v6; };
  if (!source || !destination || !family(fields[1]) || !family(fields[2]) || !ParsePort(fields[3]) ||
      !ParsePort(fields[4])) {
    return Malformed();
  }
  header.client = PlainText(*source);
  return header;
}

ProxyHeader ParseV2(std::string_view data) {
  if (data.size() < 16) return {};
  const auto byte = [&data](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  const std::size_t length = 16 + (static_cast<std::size_t>(byte(14)) << 8 | byte(15));
  if ((byte(12) >> 4) != 2 || (byte(12) & 0x0f) > 1 || length > kProxyHeaderMax) return Malformed();
  if (data.size() < length) return {};
  ProxyHeader header{ProxyHeader::Kind::proxy, length, std::nullopt};
  if ((byte(12) & 0x0f) == 0) return header;  // LOCAL: the proxy's own connection (a health check)
  Address source;
  switch (byte(13) >> 4) {
    case 0:  // UNSPEC
    case 3:  // UNIX
      return header;
    case 1:  // INET
      if (length < 16 + 12) return Malformed();
      std::memcpy(source.bytes.data(), data.data() + 16, 4);
      break;
    case 2:  // INET6
      if (length < 16 + 36) return Malformed();
      std::memcpy(source.bytes.data(), data.data() + 16, 16);
      source.v6 = true;
      break;
    default:
      return Malformed();
  }
  if (source.v6 && std::memcmp(source.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::memmove(source.bytes.data(), source.bytes.data() + 12, 4);
    std::fill(source.bytes.begin() + 4, source.bytes.end(), 0);
    source.v6 = false;
  }
  header.client = PlainText(source);
  return header;
}

}  // namespace

TrustedProxies TrustedProxies::Parse(std::string_view list) {
  TrustedProxies result;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = std::min(list.find_first_of(", \t", start), list.size());
    const std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const std::size_t slash = entry.find('/');
    auto address = ParseAddress(entry.substr(0, slash));
    int prefix = address && address->v6 ? 128 : 32;
    const int most = prefix;
    if (address && slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      auto [ptr, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      if (bits.empty() || ec != std::errc() || ptr != bits.data() + bits.size() || prefix < 0 || prefix > most) {
        address.reset();
      }
    }
    if (!address) {
      throw std::invalid_argument("\"" + std::string(entry) + "\" is not an IPv4 or IPv6 address or CIDR range");
    }
    result.networks_.push_back({address->v6, address->bytes, prefix});
  }
  return result;
}

bool TrustedProxies::Contains(std::string_view text) const {
  if (networks_.empty()) return false;
  auto address = ParseAddress(text);
  if (!address) return false;
  return std::any_of(networks_.begin(), networks_.end(),
                     [&](const Network& n) { return InNetwork(*address, n.v6, n.bytes, n.prefix); });
}

std::string ForwardedClient(std::string_view peer, std::string_view headers, const TrustedProxies& trusted) {
  std::vector<std::string_view> entries;
  std::string_view line;
  for (wire::CrLfLines lines(headers); lines.Next(line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !wire::EqualsIgnoringCase(wire::TrimSpacesAndTabs(line.substr(0, colon)), "X-Forwarded-For")) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    for (std::size_t start = 0; start <= value.size();) {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      entries.push_back(value.substr(start, comma - start));
      start = comma + 1;
    }
  }
  std::string client(peer);
  for (auto it = entries.rbegin(); it != entries.rend() && trusted.Contains(client); ++it) {
    auto address = ParseForwardedEntry(*it);
    if (!address) break;
    client = PlainText(*address);
  }
  return client;
}

ProxyHeader ParseProxyHeader(std::string_view data) {
  const std::size_t v1 = std::min(data.size(), kV1.size());
  if (data.substr(0, v1) == kV1.substr(0, v1)) return data.size() < kV1.size() ? ProxyHeader{} : ParseV1(data);
  const std::size_t v2 = std::min(data.size(), kV2.size());
  if (data.substr(0, v2) == kV2.substr(0, v2)) return data.size() < kV2.size() ? ProxyHeader{} : ParseV2(data);
  return {ProxyHeader::Kind::none, 0, std::nullopt};
}

}  // namespace tolvanor::service
