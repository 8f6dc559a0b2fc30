// The body split and the multipart reader take a body of up to the body limit from any
// client before it is authenticated: every input ends in parameters or a WireError, with work
// proportional to its size.
//
// Input: byte 0 picks the request's body kind (octet-stream or form data), then the boundary
// up to the first line feed (at most 70 bytes, as multipart allows), then the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/request_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvanor::wire;
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const BodyKind bodyType = (data[0] & 1) ? kBodyOctetStream : kBodyFormData;
  std::size_t nl = input.find('\n');
  if (nl == std::string_view::npos || nl > 70) return 0;
  std::string_view boundary = input.substr(0, nl);
  std::string_view body = input.substr(nl + 1);

  try {
    TBodyLines lines = CreateStrings(body, boundary);
    // The reader from every line, as the body scan may start it anywhere. A value views the
    // body or the scratch text.
    std::string scratch;
    const auto inside = [](std::string_view part, std::string_view whole) {
      return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
    };
    for (std::size_t i = 0; i < lines.size() && i < 64; ++i) {
      TMultipartField field = ReadParams(lines, i, boundary, bodyType, scratch);
      if (field.next >= lines.size() && !lines.empty()) __builtin_trap();
      if (!inside(field.value, body) && !inside(field.value, scratch)) __builtin_trap();
    }
    TRequestParser parser("/E/x?a=1", {});
    parser.ScanHeaders("Host: h");
    parser.ScanBody(std::string(body), bodyType, boundary);
    (void)parser.params->ToJSON();
  } catch (const WireError&) {
    // A clear refusal is a valid answer.
  }
  return 0;
}
