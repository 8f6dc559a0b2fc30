#include "wire/compression.h"

#include <zlib.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tolvanor::wire {
namespace {

// Inflates with zlib's one-shot API, independently of ZDecompressStream.
std::string InflatePlain(const std::string& z, std::size_t expected) {
  std::string out(expected, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size()));
  EXPECT_EQ(rc, Z_OK);
  out.resize(size);
  return out;
}

std::string LittleEndian64(std::int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i));
  return s;
}

// A zlib stream of `raw` bytes exactly as given (used to forge bad headers).
std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 1),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(Compression, LayoutIsLengthThenPayloadInAZlibStreamAtLevelOne) {
  const std::string text = "{\"PARAMS\":[null], \"RESULT\":[\"ol\xC3\xA1\"]}";
  std::string z = ZCompressStreamSS(text);
  // zlib wrapper: CMF 0x78 (deflate, 32K window); FLEVEL of the fastest level is 0.
  ASSERT_GE(z.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(z[1]) >> 6, 0);
  EXPECT_EQ(InflatePlain(z, text.size() + 8), LittleEndian64(static_cast<std::int64_t>(text.size())) + text);
}

TEST(Compression, EmptyTextStillGivesABody) {
  std::string z = ZCompressStreamSS("");
  EXPECT_FALSE(z.empty());
  EXPECT_EQ(InflatePlain(z, 8), LittleEndian64(0));
  std::string back = "keep:";
  ZDecompressStream(z, back);
  EXPECT_EQ(back, "keep:");
}

TEST(Compression, RoundTripsTextAndBinaryStreams) {
  std::string binary;
  for (int i = 0; i < 300000; ++i) binary.push_back(static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3));
  for (const std::string& payload : {std::string("abc"), std::string(1, '\0'), binary}) {
    std::string z;
    EXPECT_TRUE(ZCompressStreamD(payload, z));
    std::string back;
    ZDecompressStream(z, back);
    EXPECT_EQ(back, payload);
  }
  // Every level the caller may pass reads back the same way.
  for (int level : {-1, 0, 9}) {
    std::string z = "prefix";
    ZCompressStream("payload", z, level);
    std::string back;
    ZDecompressStream(std::string_view(z).substr(6), back);
    EXPECT_EQ(back, "payload") << level;
  }
  std::string z;
  EXPECT_THROW(ZCompressStream("x", z, 10), CompressionError);
}

TEST(Compression, MalformedPayloadsRaiseAndLeaveTheOutputAlone) {
  const std::string good = ZCompressStreamSS("hello, compressed world");
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x55);
  std::string badAdler = good;
  badAdler.back() = static_cast<char>(badAdler.back() ^ 1);

  struct Case {
    const char* what;
    std::string body;
    const char* message;  // part of the error text
  };
  const Case cases[] = {
      {"empty body", "", "truncated"},
      {"not zlib", "plain text reply", "corrupt"},
      {"cut in the middle", good.substr(0, good.size() / 2), "truncated"},
      {"cut before the checksum", good.substr(0, good.size() - 2), "truncated"},
      {"damaged data", flipped, ""},
      {"wrong checksum", badAdler, "corrupt"},
      {"bytes after the stream", good + "x", "after the end"},
      {"shorter than the length", Deflate(std::string("\x05\x00\x00", 3)), "8-byte length"},
      {"declares more than it holds", Deflate(LittleEndian64(10) + "abc"), "3 of 10"},
      {"declares less than it holds", Deflate(LittleEndian64(2) + "abc"), "more than"},
      {"negative length", Deflate(LittleEndian64(-1)), "negative"},
      // A huge declared length must not be trusted for allocation.
      {"huge length", Deflate(LittleEndian64(std::int64_t{1} << 62) + "abc"), "truncated"},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    try {
      ZDecompressStream(c.body, out);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const CompressionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(out, "untouched") << c.what;
  }
}

}  // namespace
}  // namespace tolvanor::wire
