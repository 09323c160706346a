#pragma once

// A maker's key made at test time, and server answers signed with it in the envelope the program
// takes ({"payload": base64 JSON text, "signature": base64 Ed25519 signature}).

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

class Signer {
 public:
  Signer();
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The 32 raw bytes of the public key.
  std::string public_key() const;
  // The 64-byte Ed25519 signature of `message`.
  std::string sign(const std::string& message) const;
  // The envelope of `payload`'s JSON text signed with this key.
  std::string answer(const nlohmann::json& payload) const;

 private:
  EVP_PKEY* key_ = nullptr;
};

// Standard padded base64.
std::string base64(const std::string& bytes);

}  // namespace testsupport
