// ZDecompressStream reads bodies that come from outside; it must reject any malformed one with
// CompressionError and never read or allocate past what the body really holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string out;
  try {
    tolvanor::wire::ZDecompressStream(body, out);
  } catch (const tolvanor::wire::CompressionError&) {
    return 0;
  }
  // A body that reads back must be what compressing that payload describes.
  std::string again;
  tolvanor::wire::ZCompressStream(out, again, tolvanor::wire::kReplyCompressionLevel);
  std::string back;
  tolvanor::wire::ZDecompressStream(again, back);
  if (back != out) __builtin_trap();
  return 0;
}
