#pragma once
// Real kJpeg pictures for the picture tests, made by Qt's own writer, and progressive ones whose header and
// scans are altered the way a hostile service would.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <string>

namespace parvisel::test {

// The picture as Qt's writer makes a kJpeg of it; empty when the writer fails.
inline std::string jpeg_of(const QImage& image, bool progressive) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(80);
  writer.setProgressiveScanWrite(progressive);
  if (!writer.write(image)) return {};
  return bytes.toStdString();
}

inline std::string encoded(int width, int height, bool progressive) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) row[x] = qRgb(x * 7 % 256, y * 5 % 256, (x + y) % 256);
  }
  std::string bytes = jpeg_of(image, progressive);
  EXPECT_FALSE(bytes.empty()) << "Qt's writer made no picture";
  return bytes;
}

inline void set_size(std::string& bytes, unsigned char frame_marker, int width, int height) {
  const std::size_t sof = bytes.find(std::string{'\xFF', static_cast<char>(frame_marker)}, 2);
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 5] = static_cast<char>(height >> 8);
  bytes[sof + 6] = static_cast<char>(height & 0xFF);
  bytes[sof + 7] = static_cast<char>(width >> 8);
  bytes[sof + 8] = static_cast<char>(width & 0xFF);
}

// A small real progressive kJpeg whose header claims `width` by `height`, with its last scan repeated
// `more` times: every scan makes the decoder pass over the whole claimed picture.
inline std::string progressive(int width, int height, int more) {
  std::string bytes = encoded(64, 40, true);
  set_size(bytes, 0xC2, width, height);
  const std::size_t last = bytes.rfind("\xFF\xDA");
  const std::string scan = bytes.substr(last, bytes.size() - 2 - last);
  std::string extra;
  for (int i = 0; i < more; ++i) extra += scan;
  bytes.insert(bytes.size() - 2, extra);
  return bytes;
}

}  // namespace parvisel::test
