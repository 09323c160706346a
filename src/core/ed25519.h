#pragma once

// Ed25519 signature checks (Ed25519 proper: no context, no prehash) for the maker's signed server
// answer. Verification only: no signing, no keys made, no secret held. The curve work is
// OpenSSL's; the encodings OpenSSL would take leniently (a y coordinate not reduced below p, or
// x = 0 with the sign bit set) are refused here first, so that every point has exactly one
// accepted encoding.

#include <cstdint>
#include <string_view>

namespace core::ed25519 {

inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;

// True only when `signature` is a valid Ed25519 signature of `message` under `public_key`, in the
// cofactorless form [S]B = R + [k]A. Any length of any argument is accepted; every malformed
// input gives false, never an error. Safe from any thread.
bool verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace core::ed25519
