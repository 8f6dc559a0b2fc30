// ZDecompressStream reads bodies that come from outside; it must reject any malformed one with
// CompressionError and never read or allocate past what the body really holds.
//
// zlib itself is not instrumented, so random bytes rarely get past its header check. The first
// input byte therefore picks how the rest becomes a body: as it stands, as a valid zlib stream
// of arbitrary inflated bytes (any declared length against any payload), or as such a stream
// cut short or with one bit flipped.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/compression.h"

namespace {

std::string Deflate(std::string_view raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 1) != Z_OK) {
    __builtin_trap();
  }
  out.resize(size);
  return out;
}

std::uint64_t DeclaredLength(std::string_view inflated) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(inflated[i]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string body;
  std::string_view inflated;  // what a valid body inflates to (modes 1 and up)
  switch (mode) {
    case 0:
      body = rest;
      break;
    case 1:
      inflated = rest;
      body = Deflate(inflated);
      break;
    default: {
      if (rest.size() < 2) return 0;
      const unsigned where = static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[1]) << 8;
      inflated = rest.substr(2);
      body = Deflate(inflated);
      if (mode == 2) {
        body.resize(where % body.size());
      } else {
        body[where / 8 % body.size()] = static_cast<char>(body[where / 8 % body.size()] ^ (1 << (where % 8)));
      }
      break;
    }
  }

  std::string out;
  try {
    tolvanor::wire::ZDecompressStream(body, out);
  } catch (const tolvanor::wire::CompressionError&) {
    if (!out.empty()) __builtin_trap();  // a failure leaves the output alone
    if (mode == 1 && inflated.size() >= 8 && DeclaredLength(inflated) == inflated.size() - 8) {
      __builtin_trap();  // a well-formed body was refused
    }
    return 0;
  }
  if (mode == 1 && out != inflated.substr(8)) __builtin_trap();
  // Whatever reads back must survive a round trip.
  std::string again;
  tolvanor::wire::ZCompressStream(out, again, tolvanor::wire::kReplyCompressionLevel);
  std::string back;
  tolvanor::wire::ZDecompressStream(again, back);
  if (back != out) __builtin_trap();
  return 0;
}
