// The real executable serving on a free port for one test program: small worker pool, its own
// credentials (a password with a colon, as some installations use), the tests' database when
// scripts/test provides one, and a temporary files directory with a few fallback files, a file
// outside it and symbolic links that point out of it.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/server_launcher.h"
#include "service/curl_client.h"
#include "service/test_client.h"

namespace tolvanor::testing {

inline constexpr std::string_view kUser = "tolvanor";
inline constexpr std::string_view kPassword = "qo:lvy";
// What the secret file outside the files directory holds; no reply may ever carry it.
inline constexpr std::string_view kSecret = "outside-the-files-directory";

class ServerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::filesystem::temp_directory_path() / ("tolvanor-e2e-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    files_ = root_ / "files";
    std::filesystem::create_directories(files_ / "sub");
    std::ofstream(files_ / "readme.txt", std::ios::binary) << "caf\xC3\xA9 fallback\n";  // UTF-8 "café"
    std::ofstream(files_ / "sub" / "inner.txt", std::ios::binary) << "inner file\n";
    std::ofstream(root_ / "secret.txt", std::ios::binary) << kSecret;
    std::filesystem::create_symlink(root_ / "secret.txt", files_ / "link.txt");
    std::filesystem::create_directory_symlink(root_, files_ / "up");

    port_ = FreePort();
    std::vector<std::string> settings{"TOLVANOR_THREADS=3", "TOLVANOR_AUTH_USER=" + std::string(kUser),
                                      "TOLVANOR_AUTH_PASSWORD=" + std::string(kPassword),
                                      "TOLVANOR_FILES_DIR=" + files_.string()};
    for (const char* keep : {"TOLVANOR_DB_SOCKET", "TOLVANOR_DB_USER", "TOLVANOR_DB_PASSWORD", "TOLVANOR_DB_NAME"}) {
      if (const char* v = std::getenv(keep)) settings.push_back(std::string(keep) + "=" + v);
    }
    server_ = StartHeadlessServer(port_, settings);
  }

  static void TearDownTestSuite() {
    server_.reset();
    std::filesystem::remove_all(root_);
  }

  static HttpReply Call(HttpRequest request, bool withCredentials = true) {
    if (withCredentials) request.headers.push_back(BasicAuth(kUser, kPassword));
    return Send(port_, request);
  }

  static inline std::uint16_t port_ = 0;
  static inline std::filesystem::path root_;
  static inline std::filesystem::path files_;
  static inline std::unique_ptr<Process> server_;
};

// Standard Base64 (with padding) of the bytes.
inline std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kDigits[(v >> shift) & 63];
    out += '=';
  }
  return out;
}

// A compressed reply body: the zlib stream inflated, then the 8-byte little-endian length
// checked against the rest, which is returned. Fails the test on any mismatch.
inline std::string Inflated(std::string_view body) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    char chunk[4096];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  EXPECT_TRUE(whole) << "not one complete zlib stream (inflate " << rc << ")";
  if (out.size() < 8) {
    ADD_FAILURE() << "inflated body shorter than its length prefix";
    return {};
  }
  std::int64_t length = 0;
  for (int b = 7; b >= 0; --b) length = (length << 8) | static_cast<unsigned char>(out[b]);
  EXPECT_EQ(length, static_cast<std::int64_t>(out.size() - 8));
  return out.substr(8);
}

}  // namespace tolvanor::testing
