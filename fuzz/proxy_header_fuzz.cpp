// What a trusted proxy's connection starts with, and the X-Forwarded-For lines of its requests:
// the parsers must answer every input (and never claim more bytes than there are).
//
// Input: the first byte picks the trusted ranges; the rest is both the connection's first bytes
// and a header block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/trusted_proxies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvanor::service;
  if (size == 0) return 0;
  static const TrustedProxies kRanges[] = {TrustedProxies::Parse("127.0.0.0/8, ::1"),
                                           TrustedProxies::Parse("0.0.0.0/0, ::/0"), TrustedProxies()};
  const TrustedProxies& trusted = kRanges[data[0] % 3];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const ProxyHeader header = ParseProxyHeader(input);
  if (header.kind == ProxyHeader::Kind::proxy && (header.length > input.size() || header.length > kProxyHeaderMax)) {
    std::abort();
  }
  const std::string client = ForwardedClient(header.client.value_or("127.0.0.1"), input, trusted);
  if (client.size() > 64) std::abort();
  (void)trusted.Contains(client);
  try {
    (void)TrustedProxies::Parse(input);
  } catch (const std::invalid_argument&) {
    // A clear refusal is a valid answer.
  }
  return 0;
}
