// The service's pictures on the stream thread: what the markers walk lets through to the decoder, what it
// costs in work and memory, the size a picture is decoded at, and its stop when the session ends.
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <chrono>
#include <fstream>
#include <thread>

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
  // 4:2:0: 40 by 25 blocks of 16 by 16 pixels, six 8 by 8 blocks each, each passed over once.
  EXPECT_EQ(plain->scanned_blocks, 40u * 25 * 6);

  const auto layered = jpeg_shape(progressive(5120, 3200, 0));
  ASSERT_TRUE(layered);
  EXPECT_TRUE(layered->progressive);
  EXPECT_EQ(layered->scans, 10);
  // 4:2:0: 320 by 200 blocks of 16 by 16 pixels, six 8 by 8 blocks each, 128 bytes a block.
  EXPECT_EQ(layered->buffer_bytes, 320u * 200 * 6 * 128);
  // Two scans of the DC values over all three components, four over the brightness's 4 blocks a group
  // and two over each colour's one.
  EXPECT_EQ(layered->scanned_blocks, 320u * 200 * (2 * 6 + 4 * 4 + 2 * 1 + 2 * 1));
  const auto repeated = jpeg_shape(progressive(5120, 3200, 3));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->scanned_blocks, layered->scanned_blocks + std::uint64_t{3} * 320 * 200 * 4)
      << "its last scan, thrice more";

  std::string arithmetic = encoded(64, 64, false);
  arithmetic[arithmetic.find("\xFF\xC0") + 1] = '\xC9';
  std::string four_components = encoded(16, 16, false);
  four_components[four_components.find("\xFF\xC0") + 9] = 4;
  std::string stranger = encoded(64, 64, false);
  stranger[stranger.find("\xFF\xDA") + 5] = 9;  // the scan's first component, which the frame lacks
  const std::string whole = encoded(64, 64, false);
  struct Case {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"cut before its end", whole.substr(0, whole.size() - 40)},
      {"no end of image", whole.substr(0, whole.size() - 2)},
      {"arithmetic coding", arithmetic},
      {"four components", four_components},
      {"a scan of a component the frame does not have", stranger},
      {"a second start of image", whole.substr(0, 2) + whole},
      {"a segment longer than the bytes", whole.substr(0, 4) + "\xFF\xFF" + whole.substr(6)},
      {"past the most scans", progressive(64, 40, kMostScans)},
  };
  for (const Case& c : refused) EXPECT_FALSE(jpeg_shape(c.bytes)) << c.what;
}

// A kJpeg made of a small real one whose header claims `width` by `height` (the pixels that follow are far
// too few, which libjpeg makes up with grey).
std::string claiming(int width, int height) {
  std::string bytes = encoded(64, 40, false);
  test::set_size(bytes, 0xC0, width, height);
  return bytes;
}

TEST_F(FrameDecode, PicturesThatCostTooMuchAreRefusedBeforeAByteIsRead) {
  struct Case {
    const char* what;
    std::string bytes;
    PixelSize area;
    Undecoded why;
  } cases[] = {
      {"2000 scans over 5120 by 3200", progressive(5120, 3200, 2000), {2560, 1600}, Undecoded::NotJpeg},
      // The picture made is small; the coefficients, kept at full size whatever is made, are 192 MB.
      {"progressive 8000 by 8000, for any panel", progressive(8000, 8000, 0), {800, 600}, Undecoded::TooCostly},
      {"60 scans over 6000 by 4000", progressive(6000, 4000, 50), {3000, 2000}, Undecoded::TooCostly},
      {"one scan over 30000 by 30000, even at an eighth", claiming(30000, 30000), {800, 600}, Undecoded::TooCostly},
      {"12000 by 12000 made whole before the panel is laid out", claiming(12000, 12000), {}, Undecoded::TooCostly},
  };
  for (const Case& c : cases) {
    int reads = 0;
    const auto decoded = decode_frame({c.bytes, 1280, 800, 1}, c.area, [&] { return ++reads > 0; });
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error(), c.why) << c.what;
    EXPECT_EQ(reads, 0) << c.what;
  }
  const auto fitted = decode_frame({claiming(12000, 12000), 1280, 800, 1}, {800, 600});
  ASSERT_TRUE(fitted) << "the same picture made at an eighth for a laid-out panel";
  EXPECT_EQ(fitted->image.size(), QSize(600, 600));
  EXPECT_TRUE(decode_frame({progressive(640, 400, 0), 1280, 800, 1}, {2560, 1600}))
      << "a real progressive picture is still shown";
}

TEST_F(FrameDecode, APictureFarLargerThanThePanelIsShownReduced) {
  const std::string picture = encoded(4000, 4000, true);
  const auto decoded = decode_frame({picture, 1280, 800, 1}, {800, 600});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.size(), QSize(600, 600));
  EXPECT_EQ(decoded->pixel_width, 600.0);
  EXPECT_EQ(decoded->page_width, 1280.0);
}

// Nothing in a decode looks at the clock: a lawful picture whose reads come as late as a machine far busier
// than any test run makes them is shown all the same.
TEST_F(FrameDecode, ALawfulPictureIsShownHoweverLateItsReadsCome) {
  const std::string picture = encoded(2560, 1600, true);
  const auto late = Clock::now() + std::chrono::milliseconds(1500);
  int reads = 0;
  const auto decoded = decode_frame({picture, 1280, 800, 1}, {1280, 800}, [&] {
    if (reads++ == 0) std::this_thread::sleep_until(late);
    return true;
  });
  ASSERT_TRUE(decoded) << static_cast<int>(decoded.error());
  EXPECT_EQ(decoded->image.size(), QSize(1280, 800));
}

TEST_F(FrameDecode, AnEndedSessionStopsTheDecodeAtItsNextRead) {
  // The most work a picture may ask for, its scans spread apart by a comment so that they take many reads.
  std::string heavy = progressive(5120, 3200, kMostScans - 12);
  const std::string comment = std::string("\xFF\xFE\x40\x00", 4) + std::string(0x4000 - 2, 'c');
  heavy.insert(heavy.find("\xFF\xDA", heavy.find("\xFF\xDA") + 2), comment);
  ASSERT_TRUE(jpeg_shape(heavy));

  int reads = 0;
  ASSERT_TRUE(decode_frame({heavy, 1280, 800, 1}, {2560, 1600}, [&] { return ++reads > 0; }));
  EXPECT_GT(reads, 4) << "read whole while its session lasts";

  for (int said_no_at : {1, 2, 4}) {
    int asked = 0;
    const auto decoded = decode_frame({heavy, 1280, 800, 1}, {2560, 1600}, [&] { return ++asked < said_no_at; });
    ASSERT_FALSE(decoded) << said_no_at;
    EXPECT_EQ(decoded.error(), Undecoded::Stopped) << said_no_at;
    EXPECT_EQ(asked, said_no_at) << "once said no, nothing more is read";
  }
}

TEST_F(FrameDecode, APictureIsDecodedAtTheSizeItIsDrawn) {
  struct Case {
    PixelSize picture, area, want, reduced;
  } cases[] = {
      {{2560, 1600}, {1280, 800}, {1280, 800}, {1280, 800}},     // twice the area: halved while decoding
      {{4000, 4000}, {800, 600}, {600, 600}, {1000, 1000}},      // a quarter, then resampled to fit
      {{1280, 800}, {1750, 1364}, {1750, 1094}, {1280, 800}},    // smaller than the area: grown once, here
      {{1280, 800}, {900, 900}, {900, 563}, {960, 600}},         // letter-boxed, from six eighths
      {{1280, 800}, {1280, 800}, {1280, 800}, {1280, 800}},
      {{1280, 800}, {}, {1280, 800}, {1280, 800}},               // no area laid out yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drawn_size(c.picture, c.area), c.want) << c.area.width << "x" << c.area.height;
    EXPECT_EQ(reduced_size(c.picture, c.want), c.reduced) << c.area.width << "x" << c.area.height;
    const std::string picture = encoded(static_cast<int>(c.picture.width), static_cast<int>(c.picture.height), false);
    const auto decoded = decode_frame({picture, 1440, 900, 1}, c.area);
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
    const auto decoded = decode_frame({frame, 1440, 900, 1});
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
