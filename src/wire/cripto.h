// The payload cipher of request text values: AES-256 in 8-bit cipher-feedback mode over
// Windows-1252 bytes, carried as Base64.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

// Held by every parameter and list. With Use on, text values are decrypted when read; the
// service never encrypts what it sends.
class TCripto {
 public:
  bool Use = false;
  std::string Key;  // the key text (UTF-8); never logged

  // The key is the SHA-256 of the key text's Windows-1252 bytes, the initial vector the AES
  // encryption of a zero block under that key. Decrypt reads Base64 (leniently, as all
  // Base64 here) and gives the plain bytes back as text; Encrypt is its inverse.
  std::string Decrypt(std::string_view text) const;
  std::string Encrypt(std::string_view text) const;
};

}  // namespace tolvanor::wire
