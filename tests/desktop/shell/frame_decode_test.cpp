// The service's pictures on the stream thread: what the markers walk lets through to the decoder, what it
// costs in time and memory, and the size a picture is decoded at.
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <atomic>
#include <chrono>
#include <fstream>

#include "desktop/shell/frame_decode.hpp"
#include "desktop/shell/jpeg_shape.hpp"
#include "desktop/ui/images.hpp"
#include "tests/desktop/shell/jpeg_fixtures.hpp"
#include "tests/desktop/support/big_picture.hpp"
#include "tests/support/temp_dir.hpp"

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
      {{1280, 800}, {1280, 800}, {1280, 800}},   {{1280, 800}, {}, {1280, 800}},              // no area laid out yet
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

// A one-colour JPEG, quick to make at any size.
std::string flat_jpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(40, 90, 160));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(QImageWriter(&buffer, "jpeg").write(image));
  return bytes.toStdString();
}

// Live frames may take far more memory than a picture in the window, and Qt keeps a single allocation
// limit for the whole process: neither may loosen or tighten the other, in whichever order they come.
TEST_F(FrameDecode, AFrameNeitherLoosensNorIsHeldToThePicturesSmallerLimit) {
  test::TempDir dir;
  ui::ImageStore& store = ui::image_store();
  const QSize chip(72, 72);
  auto preview = [&](const std::string& name, const std::string& bytes) -> const QImage* {
    const auto path = dir / name;
    {
      std::ofstream(path, std::ios::binary) << bytes;
    }
    store.clear();
    (void)store.picture(path, chip);
    store.wait_idle();
    return store.picture(path, chip);
  };
  // 6000 by 3000 decoded whole is about 69 MiB, over the pictures' limit.
  const std::string frame = flat_jpeg(6000, 3000);
  const std::string camera = flat_jpeg(6000, 4000);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "frame first" : "after a picture");
    const auto decoded = decode_frame({frame, 1440, 900, 1}, {6000, 3000});
    ASSERT_TRUE(decoded) << "a frame inside its own limit";
    EXPECT_EQ(decoded->image.size(), QSize(6000, 3000));
    EXPECT_EQ(preview("grey.png", test::big_png()), nullptr) << "a PNG the reader would decode whole";
    const QImage* photo = preview("camera.jpg", camera);
    ASSERT_NE(photo, nullptr) << "a large JPEG is read at a fraction of its size";
    EXPECT_LE(photo->width() * photo->height(), chip.width() * chip.height());
  }
}

}  // namespace
}  // namespace parvisel::shell
