// A self-signed certificate for 127.0.0.1 and its key, made when a test runs (the including
// test links OpenSSL::Crypto).
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace tolvanor::testing {

struct TestCertificate {
  std::filesystem::path cert;  // PEM certificate, also the one CA a client trusts
  std::filesystem::path key;   // PEM private key
};

// Writes cert.pem and key.pem into `dir`.
inline TestCertificate MakeTestCertificate(const std::filesystem::path& dir) {
  auto fail = [](const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) fail("key");
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
  X509* x = x509.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
    std::string text(ext);
    auto eq = text.find('=');
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
    if (e == nullptr) fail("extension");
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  if (X509_sign(x, key.get(), EVP_sha256()) == 0) fail("signature");

  TestCertificate out{dir / "cert.pem", dir / "key.pem"};
  auto write = [&](const std::filesystem::path& path, auto&& put) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || put(f) != 1) fail("write");
    std::fclose(f);
  };
  write(out.cert, [&](std::FILE* f) { return PEM_write_X509(f, x); });
  write(out.key, [&](std::FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

}  // namespace tolvanor::testing
