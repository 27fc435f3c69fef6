#include "desktop/shell/frame_decode.hpp"

#include <QIODevice>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "desktop/shell/jpeg_shape.hpp"
#include "desktop/ui/decode_limit.hpp"

namespace parvisel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// The picture's bytes as the decoder reads them, a few kilobytes at a time: once the session ended or the
// time is up, the next read finds nothing more, so the decoder ends at once with a picture marked cut.
class GuardedBytes : public QIODevice {
 public:
  GuardedBytes(std::string_view bytes, const std::function<bool()>& wanted, Clock::time_point deadline)
      : bytes_(bytes), wanted_(wanted), deadline_(deadline) {}

  bool cut() const { return cut_; }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return static_cast<qint64>(bytes_.size() - read_) + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    if (cut_ || Clock::now() > deadline_ || (wanted_ && !wanted_())) {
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
  Clock::time_point deadline_;
  bool cut_ = false;
};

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

std::optional<views::DecodedFrame> decode_frame(const viewer::Frame& frame, PixelSize largest, PixelSize area,
                                                const std::function<bool()>& wanted) {
  const auto deadline = Clock::now() + kDecodeTime;
  // Only the one decoder the service's pictures need is ever handed the service's bytes, and only once
  // the markers showed that its work is bounded: libjpeg keeps a progressive picture's coefficients
  // outside the decode limit, and spends a pass over the picture on every scan.
  const std::optional<JpegShape> shape = jpeg_shape(frame.data);
  if (!shape) return std::nullopt;
  if (shape->width > largest.width || shape->height > largest.height) return std::nullopt;
  if (shape->buffer_bytes > kScanBufferLimitMiB * 1024 * 1024) return std::nullopt;

  GuardedBytes bytes(frame.data, wanted, deadline);
  // Unbuffered: each of the decoder's reads asks again.
  if (!bytes.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
  QImageReader reader;
  reader.setAutoDetectImageFormat(false);
  reader.setFormat("jpeg");
  reader.setDevice(&bytes);
  const QSize claimed = reader.size();
  if (claimed != QSize(static_cast<int>(shape->width), static_cast<int>(shape->height))) return std::nullopt;
  // The decoder scales while it decodes, so a picture larger than the page area costs only what is drawn,
  // and the window copies the picture rather than resampling it on every frame.
  const PixelSize drawn = drawn_size({shape->width, shape->height}, area);
  if (drawn.width <= largest.width && drawn.height <= largest.height && drawn != PixelSize{shape->width, shape->height})
    reader.setScaledSize(QSize(static_cast<int>(drawn.width), static_cast<int>(drawn.height)));
  QImage image;
  {
    const ui::DecodeLimit limit(kDecodeLimitMiB, deadline);
    if (!limit.held() || !reader.read(&image) || image.isNull() || bytes.cut()) return std::nullopt;
  }
  // Blue, green, red and a full alpha byte per pixel: what the window paints without converting.
  if (image.format() != QImage::Format_RGB32) image.convertTo(QImage::Format_RGB32);
  if (image.isNull()) return std::nullopt;
  const double pixel_width = image.width(), pixel_height = image.height();
  return views::DecodedFrame{std::move(image), frame.width, frame.height, pixel_width, pixel_height};
}

}  // namespace parvisel::shell
