/*
 * Checks Base64 round trips and refusals in the standard and the URL alphabet, and a SHA-256
 * digest fed whole and in pieces.
 */
#include <gtest/gtest.h>

#include "core/util/base64.hpp"
#include "core/util/sha256.hpp"

namespace base64 = parvisel::base64;

TEST(Base64, RoundTripsEveryLengthInBothAlphabets) {
  std::string bytes;
  // Lengths 0 to 39 cover each remainder modulo 3, and so each form of padding.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(base64::decode(base64::encode(bytes)).value(), bytes);
    EXPECT_EQ(base64::decode_url(base64::encode_url(bytes)).value(), bytes);
    bytes.push_back(static_cast<char>(i * 37 + 250));
  }
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64::encode_url("\xfb\xff"), "-_8");
}

TEST(Base64, StrictDecodingRefusesSloppyInput) {
  // In "Zm9vYh==" the last letter carries leftover bits that are not zero.
  for (const char* bad : {"Zm9v\n", "Zm9", "Zm9=v", "Zm9vYg", "Zm8=Zm8=", "Zm9vYh==", "-_8="})
    EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
  for (const char* bad : {"+/8", "Zm8=", "Z", "Zh"}) EXPECT_FALSE(base64::decode_url(bad).has_value()) << bad;
}

TEST(Sha256, KnownVectorsAndIncrementalUse) {
  EXPECT_EQ(parvisel::hex_lower(parvisel::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  parvisel::Sha256 h;
  // Where the input is split must not change the digest.
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.finish(), parvisel::sha256("abc"));
}
