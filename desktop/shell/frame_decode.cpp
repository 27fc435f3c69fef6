#include "desktop/shell/frame_decode.hpp"

#include <QIODevice>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "desktop/shell/jpeg_shape.hpp"
#include "desktop/ui/decode_limit.hpp"

namespace parvisel::shell {

namespace {

// The picture's bytes as the decoder reads them, a few kilobytes at a time: once the session ended, the
// next read finds nothing more, so the decoder ends at once with a picture marked cut.
class GuardedBytes : public QIODevice {
 public:
  GuardedBytes(std::string_view bytes, const std::function<bool()>& wanted) : bytes_(bytes), wanted_(wanted) {}

  bool cut() const { return cut_; }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return static_cast<qint64>(bytes_.size() - read_) + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    if (cut_ || (wanted_ && !wanted_())) {
      cut_ = true;
      return -1;
    }
    const std::size_t n = std::min(bytes_.size() - read_, static_cast<std::size_t>(std::max<qint64>(max, 0)));
    std::memcpy(data, bytes_.data() + read_, n);
    read_ += n;
    return static_cast<qint64>(n);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::string_view bytes_;
  std::size_t read_ = 0;
  const std::function<bool()>& wanted_;
  bool cut_ = false;
};

std::uint64_t pixels(PixelSize size) { return std::uint64_t{size.width} * size.height; }  // never overflows

// Only the one decoder the service's pictures need is ever handed the service's bytes, and only once the
// markers showed that its work is bounded: libjpeg keeps a progressive picture's coefficients outside the
// decode limit and at the picture's full size, and spends a pass over the picture on every scan, however
// small the picture it makes.
bool too_costly(const JpegShape& shape, PixelSize drawn) {
  // The picture the decoder makes, and the one resampled from it: four bytes a pixel each.
  const std::uint64_t made = std::max(pixels(reduced_size({shape.width, shape.height}, drawn)), pixels(drawn));
  return shape.buffer_bytes > kScanBufferLimitMiB * 1024 * 1024 || shape.scanned_blocks > kMostScannedBlocks ||
         made > std::uint64_t{kDecodeLimitMiB} * 1024 * 1024 / 4;
}

}  // namespace

PixelSize drawn_size(PixelSize picture, PixelSize area) {
  if (area.width == 0 || area.height == 0 || picture.width == 0 || picture.height == 0) return picture;
  const double s = std::min(static_cast<double>(area.width) / picture.width,
                            static_cast<double>(area.height) / picture.height);
  auto side = [&](std::uint32_t own, std::uint32_t bound) {
    return static_cast<std::uint32_t>(std::clamp<double>(std::round(own * s), 1, bound));
  };
  return {side(picture.width, area.width), side(picture.height, area.height)};
}

PixelSize reduced_size(PixelSize picture, PixelSize drawn) {
  if (picture.width == 0 || picture.height == 0 || drawn.width == 0 || drawn.height == 0 || drawn == picture)
    return picture;
  // Qt's kJpeg reader asks libjpeg for eighths this way, in these very steps.
  const double f = std::min(static_cast<double>(picture.width) / drawn.width,
                            static_cast<double>(picture.height) / drawn.height);
  const auto eighths = static_cast<std::uint64_t>(std::clamp(std::ceil(8 / f), 1.0, 8.0));
  auto side = [&](std::uint32_t own) { return static_cast<std::uint32_t>((own * eighths + 7) / 8); };
  return {side(picture.width), side(picture.height)};
}

Expected<views::DecodedFrame, Undecoded> decode_frame(const viewer::Frame& frame, PixelSize area,
                                                      const std::function<bool()>& wanted) {
  const std::optional<JpegShape> shape = jpeg_shape(frame.data);
  if (!shape) return std::unexpected(Undecoded::NotJpeg);
  const PixelSize picture{shape->width, shape->height};
  // The decoder scales while it decodes, so a picture larger than the page area costs only what is drawn,
  // and the window copies the picture rather than resampling it on every frame.
  const PixelSize drawn = drawn_size(picture, area);
  if (too_costly(*shape, drawn)) return std::unexpected(Undecoded::TooCostly);

  GuardedBytes bytes(frame.data, wanted);
  // Unbuffered: each of the decoder's reads asks again.
  if (!bytes.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::unexpected(Undecoded::Broken);
  QImageReader reader;
  reader.setAutoDetectImageFormat(false);
  reader.setFormat("jpeg");
  reader.setDevice(&bytes);
  const QSize claimed = reader.size();
  if (bytes.cut()) return std::unexpected(Undecoded::Stopped);
  if (claimed != QSize(static_cast<int>(picture.width), static_cast<int>(picture.height)))
    return std::unexpected(Undecoded::Broken);
  if (drawn != picture) reader.setScaledSize(QSize(static_cast<int>(drawn.width), static_cast<int>(drawn.height)));
  QImage image;
  {
    // Waits for the window's pictures under their own limit to finish, however long that takes.
    const ui::DecodeLimit limit(kDecodeLimitMiB);
    const bool read = reader.read(&image);
    if (bytes.cut()) return std::unexpected(Undecoded::Stopped);
    if (!read || image.isNull()) return std::unexpected(Undecoded::Broken);
  }
  // Blue, green, red and a full alpha byte per pixel: what the window paints without converting.
  if (image.format() != QImage::Format_RGB32) image.convertTo(QImage::Format_RGB32);
  if (image.isNull()) return std::unexpected(Undecoded::Broken);
  const double pixel_width = image.width(), pixel_height = image.height();
  return views::DecodedFrame{std::move(image), frame.width, frame.height, pixel_width, pixel_height};
}

}  // namespace parvisel::shell
