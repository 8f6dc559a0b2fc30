// Compressed reply bodies. A caller that sends "datacompression" gets the reply as one zlib
// stream (zlib wrapper, deflate level 1) that inflates to an 8-byte signed little-endian length
// followed by that many payload bytes. Streams are byte buffers held in std::string.
#pragma once

#include <string>
#include <string_view>

#include "wire/errors.h"

namespace tolvanor::wire {

// Raised for a compressed payload that cannot be read back (corrupt or truncated zlib data,
// a length that does not match the inflated bytes) and for a refused compression level.
class CompressionError : public WireError {
 public:
  using WireError::WireError;
};

// The level the service compresses replies with: the fastest.
inline constexpr int kReplyCompressionLevel = 1;

// Appends to `out` the zlib stream of the 8-byte length of `in` followed by all bytes of `in`,
// compressed at `level` (0-9, or -1 for zlib's default).
void ZCompressStream(std::string_view in, std::string& out, int level);

// The compressed payload of a reply text (its UTF-8 bytes), as a new stream.
std::string ZCompressStreamSS(std::string_view text);

// Replaces `out` with the compressed payload of all bytes of `in` (a binary parameter stream);
// returns true.
bool ZCompressStreamD(std::string_view in, std::string& out);

// The reverse of ZCompressStream: appends the payload to `out`. The whole zlib stream must be
// present and must inflate to exactly 8 + length bytes; anything else raises CompressionError
// and leaves `out` as it was. Memory grows only with what actually inflates, never with the
// declared length.
void ZDecompressStream(std::string_view in, std::string& out);

}  // namespace tolvanor::wire
