// The service's pictures on the stream thread: what the markers walk lets through to the decoder, what it
// costs in time and memory, and the size a picture is decoded at.
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "desktop/shell/frame_decode.hpp"
#include "desktop/shell/jpeg_shape.hpp"
#include "tests/desktop/shell/jpeg_fixtures.hpp"

namespace parvisel::shell {
namespace {

using Clock = std::chrono::steady_clock;
using test::encoded;
using test::progressive;

class FrameDecode : public testing::Test {
 protected:
  // A repeated scan makes libjpeg warn once per coefficient; thousands of lines say nothing here.
  void SetUp() override { QLoggingCategory::setFilterRules("qt.gui.imageio.jpeg.warning=false"); }
  void TearDown() override { QLoggingCategory::setFilterRules(""); }
};

TEST_F(FrameDecode, TheMarkersSayTheWorkBeforeTheDecoderSeesAByte) {
  const auto plain = jpeg_shape(encoded(640, 400, false));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 640u);
  EXPECT_EQ(plain->height, 400u);
  EXPECT_FALSE(plain->progressive);
  EXPECT_EQ(plain->scans, 1);
  EXPECT_EQ(plain->buffer_bytes, 0u) << "one sequential scan is decoded row by row";

  const auto layered = jpeg_shape(progressive(5120, 3200, 0));
  ASSERT_TRUE(layered);
  EXPECT_TRUE(layered->progressive);
  EXPECT_GT(layered->scans, 4);
  EXPECT_LE(layered->scans, 12);
  // 4:2:0: 320 by 200 blocks of 16 by 16 pixels, six 8 by 8 blocks each, 128 bytes a block.
  EXPECT_EQ(layered->buffer_bytes, 320u * 200 * 6 * 128);

  std::string arithmetic = encoded(64, 64, false);
  arithmetic[arithmetic.find("\xFF\xC0") + 1] = '\xC9';
  std::string four_components = encoded(16, 16, false);
  four_components[four_components.find("\xFF\xC0") + 9] = 4;
  const std::string whole = encoded(64, 64, false);
  struct Case {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"cut before its end", whole.substr(0, whole.size() - 40)},
      {"no end of image", whole.substr(0, whole.size() - 2)},
      {"arithmetic coding", arithmetic},
      {"four components", four_components},
      {"a second start of image", whole.substr(0, 2) + whole},
      {"a segment longer than the bytes", whole.substr(0, 4) + "\xFF\xFF" + whole.substr(6)},
      {"past the most scans", progressive(64, 40, kMostScans)},
  };
  for (const Case& c : refused) EXPECT_FALSE(jpeg_shape(c.bytes)) << c.what;
}

TEST_F(FrameDecode, PicturesThatCostTooMuchAreRefusedAtOnce) {
  struct Case {
    const char* what;
    std::string bytes;
    PixelSize asked;
  } cases[] = {
      // A 1280 by 800 panel at scale 2 takes pictures up to 5120 by 3200.
      {"2000 scans over 5120 by 3200", progressive(5120, 3200, 2000), {2560, 1600}},
      // The picture made fits the decode limit; its coefficients (192 MB) are outside it.
      {"progressive 8000 by 8000", progressive(8000, 8000, 0), {4000, 4000}},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    EXPECT_FALSE(decode_frame({c.bytes, 1280, 800, 1}, {2 * c.asked.width, 2 * c.asked.height})) << c.what;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100)) << c.what;
  }
  EXPECT_TRUE(decode_frame({progressive(640, 400, 0), 1280, 800, 1}, {2560, 1600}))
      << "a real progressive picture is still shown";
}

TEST_F(FrameDecode, AnEndedSessionStopsTheDecodeWithinItsNextRead) {
  // The most work a picture may ask for, its scans spread apart by a comment; the session ends while it
  // is read.
  std::string heavy = progressive(5120, 3200, kMostScans - 12);
  const std::string comment = std::string("\xFF\xFE\x40\x00", 4) + std::string(0x4000 - 2, 'c');
  heavy.insert(heavy.find("\xFF\xDA", heavy.find("\xFF\xDA") + 2), comment);
  ASSERT_TRUE(jpeg_shape(heavy));
  std::atomic<int> asked{0};
  const auto start = Clock::now();
  EXPECT_FALSE(decode_frame({heavy, 1280, 800, 1}, {5120, 3200}, {}, [&] { return ++asked < 2; }));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(asked, 2) << "once said no, nothing more is read";
}

TEST_F(FrameDecode, APictureIsDecodedAtTheSizeItIsDrawn) {
  struct Case {
    PixelSize picture, area, want;
  } cases[] = {
      {{2560, 1600}, {1280, 800}, {1280, 800}},    // twice the area: halved while decoding
      {{1280, 800}, {1750, 1364}, {1750, 1094}},   // smaller than the area: grown once, here
      {{1280, 800}, {900, 900}, {900, 563}},       // letter-boxed
      {{1280, 800}, {1280, 800}, {1280, 800}},
      {{1280, 800}, {}, {1280, 800}},              // no area laid out yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drawn_size(c.picture, c.area), c.want) << c.area.width << "x" << c.area.height;
    const std::string picture = encoded(static_cast<int>(c.picture.width), static_cast<int>(c.picture.height), false);
    const auto decoded = decode_frame({picture, 1440, 900, 1}, {5120, 3200}, c.area);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image.size(), QSize(static_cast<int>(c.want.width), static_cast<int>(c.want.height)));
    EXPECT_EQ(decoded->pixel_width, c.want.width);
    EXPECT_EQ(decoded->page_width, 1440.0);
  }
}

}  // namespace
}  // namespace parvisel::shell
