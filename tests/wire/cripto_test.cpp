#include "wire/cripto.h"

#include <gtest/gtest.h>

namespace tolvanor::wire {
namespace {

// Vectors made with the openssl command line: key = sha256 of the Windows-1252 key bytes,
// iv = aes-256-ecb of a zero block, then aes-256-cfb8 of the Windows-1252 text, Base64.
TEST(TCripto, MatchesIndependentVectors) {
  struct Case { std::string_view key, plain, cipher; };
  for (const auto& c : {Case{"chave secreta", "Olá mundo", "mZkDsWuHn4c7"},
                        Case{"chave€", "preço", "bkfoVRc="}}) {
    TCripto cripto{true, std::string(c.key)};
    EXPECT_EQ(cripto.Encrypt(c.plain), c.cipher) << c.key;
    EXPECT_EQ(cripto.Decrypt(c.cipher), c.plain) << c.key;
  }
}

TEST(TCripto, EmptyAndWrongKey) {
  TCripto cripto{true, "k"};
  EXPECT_EQ(cripto.Encrypt(""), "");
  EXPECT_EQ(cripto.Decrypt(""), "");
  TCripto other{true, "other"};
  EXPECT_NE(other.Decrypt(cripto.Encrypt("segredo")), "segredo");
  // Garbage is not an error: Base64 is read leniently and CFB-8 takes any length.
  EXPECT_NO_THROW(cripto.Decrypt("%%%not base64"));
}

}  // namespace
}  // namespace tolvanor::wire
