// Signed server answers for tests; see signer.h.
#include "support/signer.h"

namespace testsupport {

Signer::Signer() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key_);
  EVP_PKEY_CTX_free(ctx);
}

Signer::~Signer() { EVP_PKEY_free(key_); }

std::string Signer::public_key() const {
  std::string out(32, '\0');
  size_t n = out.size();
  EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(out.data()), &n);
  return out;
}

std::string Signer::sign(const std::string& message) const {
  std::string sig(64, '\0');
  size_t n = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return sig;
}

std::string Signer::answer(const nlohmann::json& payload) const {
  const std::string text = payload.dump();
  return nlohmann::json{{"payload", base64(text)}, {"signature", base64(sign(text))}}.dump();
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace testsupport
