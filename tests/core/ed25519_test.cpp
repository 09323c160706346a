#include "core/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ed = core::ed25519;

namespace {

std::string hex(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

struct Vector {
  std::string key, message, signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const std::vector<Vector>& rfc_vectors() {
  static const std::vector<Vector> v = {
      {hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
       hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
           "39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
      {hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), hex("72"),
       hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f"
           "3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
      {hex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"), hex("af82"),
       hex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67"
           "f760984dc6594a7c15e9716ed28dc027beceea1ec40a")},
  };
  return v;
}

// Little-endian 32 bytes of a small number.
std::string small(unsigned value, bool sign = false) {
  std::string out(32, '\0');
  out[0] = static_cast<char>(value & 0xFF);
  out[1] = static_cast<char>(value >> 8);
  if (sign) out[31] = static_cast<char>(0x80);
  return out;
}

// The encoding of the base point B (y = 4/5).
const std::string BASE = hex("5866666666666666666666666666666666666666666666666666666666666666");
// The neutral element (0, 1).
const std::string NEUTRAL = small(1);
// l, the order of B, little-endian.
const std::string ELL = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

}  // namespace

TEST(Verify, RfcVectorsHold) {
  for (const auto& v : rfc_vectors()) EXPECT_TRUE(ed::verify(v.key, v.message, v.signature));
}

TEST(Verify, AnyChangedBitIsRefused) {
  for (const auto& v : rfc_vectors()) {
    for (size_t bit = 0; bit < v.signature.size() * 8; ++bit) {
      std::string sig = v.signature;
      sig[bit / 8] = static_cast<char>(sig[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(ed::verify(v.key, v.message, sig)) << "signature bit " << bit;
    }
    for (size_t bit = 0; bit < v.message.size() * 8; ++bit) {
      std::string msg = v.message;
      msg[bit / 8] = static_cast<char>(msg[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(ed::verify(v.key, msg, v.signature)) << "message bit " << bit;
    }
    EXPECT_FALSE(ed::verify(v.key, v.message + "x", v.signature));
    for (size_t bit = 0; bit < 256; ++bit) {
      std::string key = v.key;
      key[bit / 8] = static_cast<char>(key[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(ed::verify(key, v.message, v.signature)) << "key bit " << bit;
    }
  }
}

TEST(Verify, WrongLengthsAreRefusedWithoutAnError) {
  const auto& v = rfc_vectors()[1];
  for (size_t n : {0u, 31u, 33u}) {
    std::string key = v.key;
    key.resize(n, '\0');
    EXPECT_FALSE(ed::verify(key, v.message, v.signature)) << n;
  }
  for (size_t n : {0u, 63u, 65u}) {
    std::string sig = v.signature;
    sig.resize(n, '\0');
    EXPECT_FALSE(ed::verify(v.key, v.message, sig)) << n;
  }
  // The empty message is an ordinary message (test 1 signs it).
  EXPECT_TRUE(ed::verify(rfc_vectors()[0].key, "", rfc_vectors()[0].signature));
}

TEST(Verify, ScalarsFromTheOrderUpAreRefused) {
  // With the neutral key, R = B and S = 1 hold for any message; S = 1 + l, S = l and S with any
  // of the top three bits set never do.
  EXPECT_TRUE(ed::verify(NEUTRAL, "any message", BASE + small(1)));
  std::string s_ell_plus_one = ELL;
  s_ell_plus_one[0] = static_cast<char>(s_ell_plus_one[0] + 1);
  EXPECT_FALSE(ed::verify(NEUTRAL, "any message", BASE + s_ell_plus_one));
  EXPECT_FALSE(ed::verify(NEUTRAL, "any message", NEUTRAL + ELL));
  for (int bit : {5, 6, 7}) {
    std::string s = small(1);
    s[31] = static_cast<char>(1 << bit);
    EXPECT_FALSE(ed::verify(NEUTRAL, "any message", BASE + s)) << bit;
  }
}

TEST(Verify, KeyDecodingIsStrict) {
  // The neutral key accepts R = B with S = 1, and R = neutral with S = 0 ([0]B is the neutral
  // element), for any message; the same key with the sign bit set (x = 0) decodes to nothing.
  for (std::string msg : {"", "a", "another message"}) {
    EXPECT_TRUE(ed::verify(NEUTRAL, msg, BASE + small(1))) << msg;
    EXPECT_TRUE(ed::verify(NEUTRAL, msg, NEUTRAL + small(0))) << msg;
    EXPECT_FALSE(ed::verify(small(1, true), msg, BASE + small(1))) << msg;
    EXPECT_FALSE(ed::verify(small(1, true), msg, NEUTRAL + small(0))) << msg;
  }
  // y = p - 1 is the point (0, -1) of order 2: unsigned, it accepts R = B, S = 1 for every
  // message whose k is even; with the sign bit it decodes to nothing and accepts none.
  const std::string minus_one =
      hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::string minus_one_signed = minus_one;
  minus_one_signed[31] = static_cast<char>(0xFF);
  int accepted = 0;
  for (int i = 0; i < 16; ++i) {
    const std::string msg = "message " + std::to_string(i);
    if (ed::verify(minus_one, msg, BASE + small(1))) ++accepted;
    EXPECT_FALSE(ed::verify(minus_one_signed, msg, BASE + small(1))) << msg;
  }
  EXPECT_GT(accepted, 0);
  // y = 2 has no x: (y^2 - 1)/(d y^2 + 1) is no square.
  EXPECT_FALSE(ed::verify(small(2), "m", BASE + small(1)));
  EXPECT_FALSE(ed::verify(small(2), "m", NEUTRAL + small(0)));
}

TEST(Verify, UnreducedEncodingsAreRefused) {
  // Every y from p to 2^255 - 1 (19 values), with either sign: the unreduced y = p + 1 would be
  // the neutral element, which accepts R = neutral, S = 0 when it decodes at all.
  for (int low = 0xED; low <= 0xFF; ++low) {
    for (bool sign : {false, true}) {
      std::string key = hex("00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
      key[0] = static_cast<char>(low);
      if (sign) key[31] = static_cast<char>(0xFF);
      EXPECT_FALSE(ed::verify(key, "m", NEUTRAL + small(0))) << low << " " << sign;
      EXPECT_FALSE(ed::verify(key, "m", BASE + small(1))) << low << " " << sign;
    }
  }
  // R unreduced: y = p + 1 in place of the neutral R.
  std::string r = hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(ed::verify(NEUTRAL, "m", r + small(0)));
}

TEST(Verify, OnlyTheCofactorlessEquationCounts) {
  // R carries a component of order 8: [8][S]B = [8]R + [8][k]A holds, [S]B = R + [k]A does not.
  const std::string key = hex("03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8");
  const std::string sig = hex(
      "9b3af125b1ed8c7e56f0ab047fe7121a05c16dfcca078035205e1372fb6a07b6bb9266530c7e1b15bf353568cc1"
      "8355899e0189473682ea3a832f98a31aff300");
  EXPECT_FALSE(ed::verify(key, "cofactored only", sig));
}
