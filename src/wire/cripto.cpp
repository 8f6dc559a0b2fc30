/*
 * Implements TCripto's Base64-wrapped AES-256-CFB8 cipher with OpenSSL. Each call derives the key
 * and initial vector afresh from the key text, then runs one CFB8 pass over the whole input.
 * Decrypt and Encrypt convert between UTF-8 and Windows-1252 on each side, so the cipher always
 * works on code-page bytes.
 */
#include "wire/cripto.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "wire/cp1252.h"
#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

struct KeyAndIv {
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 16> iv{};
};

// Every OpenSSL failure raises this one message, which carries no key material.
[[noreturn]] void Fail() { throw WireError("payload cipher failure"); }

CipherCtx NewContext() {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) Fail();
  return ctx;
}

KeyAndIv Derive(std::string_view keyText) {
  KeyAndIv k;
  // The key is hashed as Windows-1252 bytes; characters that code page lacks become "?" before
  // hashing.
  std::string keyBytes = Utf8ToCp1252(keyText);
  unsigned int len = 0;
  if (EVP_Digest(keyBytes.data(), keyBytes.size(), k.key.data(), &len, EVP_sha256(), nullptr) != 1) Fail();
  // The initial vector is the encryption of a zero block under the key itself.
  CipherCtx ctx = NewContext();
  std::array<unsigned char, 16> zero{};
  int outLen = 0;
  // ECB without padding encrypts exactly the one zero block; a result other than 16 bytes counts
  // as failure.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, k.key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), k.iv.data(), &outLen, zero.data(), static_cast<int>(zero.size())) != 1 ||
      outLen != 16) {
    Fail();
  }
  return k;
}

std::string RunCfb8(std::string_view keyText, std::string_view input, bool encrypt) {
  KeyAndIv k = Derive(keyText);
  CipherCtx ctx = NewContext();
  // CFB8 is a stream mode, so the output is as long as the input and needs no extra room.
  std::string out(input.size(), '\0');
  int outLen = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cfb8(), nullptr, k.key.data(), k.iv.data(), encrypt ? 1 : 0) != 1) Fail();
  // Skips the update for empty input; Final then runs on an empty context and the result is empty.
  if (!input.empty() &&
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                       reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())) != 1) {
    Fail();
  }
  int finalLen = 0;
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + outLen, &finalLen) != 1) Fail();
  out.resize(static_cast<std::size_t>(outLen + finalLen));
  return out;
}

}  // namespace

std::string TCripto::Decrypt(std::string_view text) const {
  // Windows-1252 text, then lenient Base64 decode, then decrypt, then back to UTF-8; Encrypt runs
  // the same steps in reverse.
  std::string cipher = DecodeBase64(Utf8ToCp1252(text));
  return Cp1252ToUtf8(RunCfb8(Key, cipher, false));
}

std::string TCripto::Encrypt(std::string_view text) const {
  return EncodeBase64(RunCfb8(Key, Utf8ToCp1252(text), true));
}

}  // namespace tolvanor::wire
