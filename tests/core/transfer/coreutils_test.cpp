// The codecs checked against coreutils' base64 and sha256sum on real files.
#include "tests/core/transfer/transfer_fixture.hpp"

namespace parvisel::transfer::test {

// Sends a random file in as pieces encoded by coreutils, saves it under its checksum, then fetches
// it back and lets coreutils decode it. Using a foreign codec on each leg keeps a mistake shared
// by our own encoder and decoder from cancelling itself out.
TEST_F(Transfer, FileRoundTripAgreesWithCoreutils) {
  // Odd sizes, so the last pieces carry base64 padding.
  const std::uint64_t size = kFetchPiece + 12345;
  // 1000001 is two more than a multiple of three, so each full piece ends in one "=".
  const std::uint64_t piece = 1000001;
  const std::string src = (t / "src.bin").string();
  sh("head -c " + std::to_string(size) + " /dev/urandom > '" + src + "'");
  const std::string sum = sh("sha256sum '" + src + "' | cut -c1-64 | tr -d '\\n'");
  ASSERT_EQ(sum.size(), 64u);
  EXPECT_EQ(sha256_hex(src).value(), sum);

  for (std::uint64_t at = 0; at < size; at += piece) {
    // tail counts bytes from 1, hence at + 1. -w0 stops base64 from wrapping lines, as a newline
    // would make the piece invalid.
    const std::string data = sh("tail -c +" + std::to_string(at + 1) + " '" + src + "' | head -c " +
                                std::to_string(piece) + " | base64 -w0");
    auto r = receive("round-trip", at, data);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["received"], std::min(size, at + piece));
  }
  auto prepared = prepare_save(roots, "work", "copy.bin", "round-trip", sum, false, false);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->preview, "save work/copy.bin (file, 4.0 MB)");
  ASSERT_TRUE(apply("copy.bin", prepared->save));
  sh("cmp '" + src + "' '" + (work / "copy.bin").string() + "'");

  // Back out again: every piece decoded by coreutils, joined, is the original.
  const std::string joined = (t / "joined.bin").string();
  const std::string encoded = (t / "piece.b64").string();
  sh(": > '" + joined + "'");
  std::uint64_t at = 0;
  for (bool done = false; !done;) {
    auto r = fetch(roots, "work", "copy.bin", at);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ((*r)["offset"], at);
    const std::string data = (*r)["data"].get<std::string>();
    t.write("piece.b64", data);
    sh("base64 -d '" + encoded + "' >> '" + joined + "'");
    // Four characters stand for three bytes, less one for each "=": 8 characters ending in "=="
    // give 6 - 2 = 4. The sum is the next offset to ask for.
    at += data.size() / 4 * 3 - (data.ends_with("==") ? 2 : data.ends_with("=") ? 1 : 0);
    done = (*r)["done"].get<bool>();
  }
  EXPECT_EQ(at, size);
  sh("cmp '" + src + "' '" + joined + "'");
}

}  // namespace parvisel::transfer::test
