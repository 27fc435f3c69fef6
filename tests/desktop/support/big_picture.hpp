#pragma once
// Large pictures that stay small on disk: 50 megapixels (8000 x 6250) as a grey kPng and as a run-length
// BMP, and a 25-megapixel BMP, which Qt's readers can only decode whole, and a 12-megapixel RGB kPng, which
// they read at a smaller size row by row. Made once per test program; main thread only.
#include <QByteArray>

#include <array>
#include <cstdint>
#include <string>

namespace parvisel::test {

inline constexpr int kBigWidth = 8000;
inline constexpr int kBigHeight = 6250;

inline std::uint32_t png_crc(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A kPng of one colour: channels 1 is grey, 3 is RGB.
inline std::string flat_png(int width, int height, int channels) {
  auto chunk = [](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(png_crc(type + data));
  };
  const QByteArray row = QByteArray(1, '\0') + QByteArray(qsizetype(width) * channels, '\x80');
  QByteArray rows;
  rows.reserve(row.size() * height);
  for (int y = 0; y < height; ++y) rows += row;
  const QByteArray packed = qCompress(rows, 1).mid(4);  // qCompress puts the length before a zlib stream
  const char colour = channels == 1 ? '\0' : '\2';
  const std::string header = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                             std::string{'\x08', colour, '\0', '\0', '\0'};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed.toStdString()) +
         chunk("IEND", "");
}

// 50 megapixels of grey: Qt's kPng reader decodes it whole (about 200 MB once converted).
inline const std::string& big_png() {
  static const std::string png = flat_png(kBigWidth, kBigHeight, 1);
  return png;
}

// A 12-megapixel photo-sized RGB kPng, which Qt's reader scales row by row as it decodes.
inline const std::string& photo_png() {
  static const std::string png = flat_png(4000, 3000, 3);
  return png;
}

// A one-colour run-length BMP.
inline std::string rle_bmp(int width, int height) {
  std::string row;
  for (int left = width; left > 0; left -= 255) {
    row += static_cast<char>(left < 255 ? left : 255);
    row += '\x01';
  }
  row += std::string("\x00\x00", 2);  // end of line
  std::string pixels;
  pixels.reserve(row.size() * static_cast<std::size_t>(height) + 2);
  for (int y = 0; y < height; ++y) pixels += row;
  pixels += std::string("\x00\x01", 2);  // end of picture
  std::string palette(std::size_t{256} * 4, '\0');
  palette[4] = '\x20';
  palette[5] = '\x40';
  palette[6] = '\x80';
  const std::string info = le32(40) + le32(static_cast<std::uint32_t>(width)) +
                           le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(8) + le32(1) +
                           le32(static_cast<std::uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(256) +
                           le32(0);
  const auto offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
  return "BM" + le32(offset + static_cast<std::uint32_t>(pixels.size())) + le16(0) + le16(0) + le32(offset) + info +
         palette + pixels;
}

// 50 megapixels (about 200 MB once decoded), over the decoders' own default limit.
inline const std::string& big_bmp() {
  static const std::string bmp = rle_bmp(kBigWidth, kBigHeight);
  return bmp;
}

// 25 megapixels (about 100 MB once decoded), under the decoders' own default limit.
inline const std::string& large_bmp() {
  static const std::string bmp = rle_bmp(5000, 5000);
  return bmp;
}

}  // namespace parvisel::test
