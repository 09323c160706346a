// Ed25519 verification on OpenSSL's EVP interface, with the strict point decoding in front.
#include "core/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace core::ed25519 {

namespace {

// Whether 32 bytes encode a point the strict decoding refuses before any arithmetic: y from p to
// 2^255 - 1, or x = 0 (y = 1 or y = p - 1) with the sign bit set. The other points that do not
// decode (no square root) OpenSSL refuses itself.
bool refused_encoding(const unsigned char* e) {
  const bool sign = (e[31] & 0x80) != 0;
  // p = 2^255 - 19: little-endian 0xED, thirty 0xFF, 0x7F. y >= p means the low 255 bits are
  // 0xED..0xFF in the first byte with all the rest at their maximum.
  bool rest_full = (e[31] & 0x7F) == 0x7F;
  for (int i = 1; i < 31 && rest_full; ++i) rest_full = e[i] == 0xFF;
  if (rest_full && e[0] >= 0xED) return true;
  if (!sign) return false;
  // y = 1
  bool one = e[0] == 0x01 && (e[31] & 0x7F) == 0;
  for (int i = 1; i < 31 && one; ++i) one = e[i] == 0;
  // y = p - 1: 0xEC, thirty 0xFF, 0x7F
  bool minus_one = rest_full && e[0] == 0xEC;
  return one || minus_one;
}

}  // namespace

bool verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != KEY_BYTES || signature.size() != SIGNATURE_BYTES) return false;
  const auto* key = reinterpret_cast<const unsigned char*>(public_key.data());
  if (refused_encoding(key)) return false;
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, KEY_BYTES), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool valid =
      pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  // A refusal leaves OpenSSL's error queue of this thread as it found it.
  if (!valid) ERR_clear_error();
  return valid;
}

}  // namespace core::ed25519
