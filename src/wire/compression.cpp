/*
 * Wraps zlib to compress a reply as one stream carrying an 8-byte length and then the payload, and
 * to check and unpack such streams. Deflater and Inflater own a z_stream and release it in their
 * destructors, so an exception thrown partway cannot leak zlib state. Compression feeds the header
 * and then the body through one Deflater, finishing only on the body. Decompression inflates chunk
 * by chunk and peels off the header as it arrives. It caps the payload at the declared length and
 * appends it to the caller's buffer only after every check has passed.
 */
#include "wire/compression.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace tolvanor::wire {
namespace {

// Size of the stack buffer each deflate or inflate call writes into; output is copied out after
// every call.
constexpr std::size_t kChunk = 16 * 1024;
// zlib counts in 32-bit unsigned; larger inputs are fed in pieces of this size.
constexpr std::size_t kMaxFeed = std::size_t{1} << 30;

// Prefers the stream's own message, then zlib's text for the code, then a fixed fallback.
std::string ZlibMessage(const z_stream& zs, int code) {
  if (zs.msg != nullptr) return zs.msg;
  const char* text = zError(code);
  return text != nullptr ? text : "zlib error";
}

class Deflater {
 public:
  explicit Deflater(int level) {
    int rc = deflateInit(&zs_, level);
    if (rc != Z_OK) {
      throw CompressionError("compression level " + std::to_string(level) +
                             " refused: " + ZlibMessage(zs_, rc));
    }
  }
  // Runs on every exit path, including after a throw from Feed.
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `data` into `out`; with `finish` the stream is closed after it.
  void Feed(std::string_view data, std::string& out, bool finish) {
    // The loop body runs at least once, so an empty `data` with `finish` still reaches deflate
    // with Z_FINISH and closes the stream.
    std::size_t offset = 0;
    for (;;) {
      std::size_t piece = std::min(data.size() - offset, kMaxFeed);
      zs_.next_in = reinterpret_cast<const Bytef*>(data.data() + offset);
      zs_.avail_in = static_cast<uInt>(piece);
      offset += piece;
      bool last = offset == data.size();
      int flush = last && finish ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        std::array<Bytef, kChunk> buf;
        zs_.next_out = buf.data();
        zs_.avail_out = static_cast<uInt>(buf.size());
        rc = deflate(&zs_, flush);
        if (rc == Z_STREAM_ERROR) throw CompressionError("deflate failed: " + ZlibMessage(zs_, rc));
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs_.avail_out);
      } while (zs_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
      if (last) return;
    }
  }

 private:
  z_stream zs_{};
};

class Inflater {
 public:
  Inflater() {
    int rc = inflateInit(&zs_);
    if (rc != Z_OK) throw CompressionError("inflate set-up failed: " + ZlibMessage(zs_, rc));
  }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
};

}  // namespace

void ZCompressStream(std::string_view in, std::string& out, int level) {
  Deflater deflater(level);
  std::int64_t length = static_cast<std::int64_t>(in.size());
  char header[8];
  // Little-endian: a length of 300 (0x12C) gives header bytes 2C 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) {
    header[i] = static_cast<char>(static_cast<std::uint64_t>(length) >> (8 * i) & 0xFF);
  }
  out.reserve(out.size() + compressBound(static_cast<uLong>(std::min(in.size() + 8, kMaxFeed))));
  // Fed without finishing, so the header and `in` are one continuous zlib stream.
  deflater.Feed(std::string_view(header, sizeof header), out, false);
  deflater.Feed(in, out, true);
}

std::string ZCompressStreamSS(std::string_view text) {
  std::string out;
  ZCompressStream(text, out, kReplyCompressionLevel);
  return out;
}

bool ZCompressStreamD(std::string_view in, std::string& out) {
  std::string compressed;
  // Compresses into a local string first, so `out` is replaced only when compression succeeds; the
  // true result carries no information.
  ZCompressStream(in, compressed, kReplyCompressionLevel);
  out = std::move(compressed);
  return true;
}

void ZDecompressStream(std::string_view in, std::string& out) {
  Inflater inflater;
  z_stream& zs = inflater.stream();

  unsigned char header[8];
  std::size_t headerBytes = 0;
  std::uint64_t declared = 0;  // valid once the header is complete
  // Inflated bytes collect here and reach `out` only after all checks, which keeps `out` unchanged
  // on error.
  std::string payload;

  std::size_t offset = 0;
  bool ended = false;
  while (!ended) {
    // Refills input only once zlib has taken all of the previous piece, at most kMaxFeed bytes at
    // a time.
    if (zs.avail_in == 0 && offset < in.size()) {
      std::size_t piece = std::min(in.size() - offset, kMaxFeed);
      zs.next_in = reinterpret_cast<const Bytef*>(in.data() + offset);
      zs.avail_in = static_cast<uInt>(piece);
      offset += piece;
    }
    std::array<Bytef, kChunk> buf;
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    switch (rc) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        ended = true;
        break;
      case Z_BUF_ERROR:
        // No progress was possible: all input is consumed and the stream has not ended.
        throw CompressionError("compressed payload is truncated: the zlib stream does not end");
      case Z_NEED_DICT:
        throw CompressionError("compressed payload is corrupt: it asks for a preset dictionary");
      default:
        throw CompressionError("compressed payload is corrupt: " + ZlibMessage(zs, rc));
    }

    std::size_t produced = buf.size() - zs.avail_out;
    const Bytef* p = buf.data();
    // The header may be split across inflate calls, so it is filled byte by byte until all eight
    // have arrived.
    while (produced > 0 && headerBytes < sizeof header) {
      header[headerBytes++] = *p++;
      --produced;
      if (headerBytes == sizeof header) {
        // Rebuilds the little-endian length from the last byte down.
        for (int i = 7; i >= 0; --i) declared = declared << 8 | header[i];
        if (declared > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          throw CompressionError("compressed payload declares a negative length");
        }
      }
    }
    if (produced > 0) {
      // The payload never exceeds `declared`, so this subtraction cannot wrap. Output beyond the
      // declared length is rejected before it is stored.
      if (produced > declared - payload.size()) {
        throw CompressionError("compressed payload inflates to more than its declared length of " +
                               std::to_string(declared) + " bytes");
      }
      payload.append(reinterpret_cast<const char*>(p), produced);
    }
  }

  // Either unused input in zlib or unfed input after the stream end counts as trailing bytes.
  if (zs.avail_in != 0 || offset != in.size()) {
    throw CompressionError("compressed payload has bytes after the end of its zlib stream");
  }
  if (headerBytes < sizeof header) {
    throw CompressionError("compressed payload is shorter than its 8-byte length");
  }
  if (payload.size() != declared) {
    throw CompressionError("compressed payload is truncated: " + std::to_string(payload.size()) +
                           " of " + std::to_string(declared) + " declared bytes");
  }
  out.append(payload);
}

}  // namespace tolvanor::wire
