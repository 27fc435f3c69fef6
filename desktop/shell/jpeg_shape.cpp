#include "desktop/shell/jpeg_shape.hpp"

#include <algorithm>
#include <cstddef>

namespace parvisel::shell {

namespace {

constexpr unsigned char kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA;
constexpr unsigned char kBaseline = 0xC0, kExtended = 0xC1, kProgressive = 0xC2;
constexpr std::uint64_t kBytesPerBlock = std::uint64_t{64} * 2;  // 64 coefficients of 16 bits

unsigned byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
unsigned be16(std::string_view b, std::size_t i) { return byte_at(b, i) << 8 | byte_at(b, i + 1); }

bool restart(unsigned marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Any frame header: C0 to CF less C4 (tables), C8 (reserved) and CC (arithmetic conditioning).
bool frame_header(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

struct Component {
  unsigned id = 0;
  std::uint64_t blocks = 0;  // whole MCUs' worth, as an interleaved scan passes over them
};

bool read_frame(std::string_view seg, unsigned marker, JpegShape& shape, Component (&components)[3]) {
  if (marker != kBaseline && marker != kExtended && marker != kProgressive) return false;
  if (seg.size() < 6 || byte_at(seg, 0) != 8) return false;
  shape.height = be16(seg, 1);
  shape.width = be16(seg, 3);
  shape.components = static_cast<int>(byte_at(seg, 5));
  shape.progressive = marker == kProgressive;
  if (shape.width == 0 || shape.height == 0) return false;  // a height set later by DNL is not decoded
  if (shape.components != 1 && shape.components != 3) return false;
  if (seg.size() != 6 + 3 * static_cast<std::size_t>(shape.components)) return false;
  unsigned h[3] = {}, v[3] = {};
  unsigned hmax = 1, vmax = 1;
  for (int i = 0; i < shape.components; ++i) {
    components[i].id = byte_at(seg, 6 + 3 * i);
    const unsigned sampling = byte_at(seg, 6 + 3 * i + 1);
    h[i] = sampling >> 4;
    v[i] = sampling & 0x0F;
    if (h[i] < 1 || h[i] > 4 || v[i] < 1 || v[i] > 4) return false;
    hmax = std::max(hmax, h[i]);
    vmax = std::max(vmax, v[i]);
  }
  const std::uint64_t mcu_columns = (shape.width + 8 * hmax - 1) / (8 * hmax);
  const std::uint64_t mcu_rows = (shape.height + 8 * vmax - 1) / (8 * vmax);
  for (int i = 0; i < shape.components; ++i) components[i].blocks = mcu_columns * h[i] * mcu_rows * v[i];
  return true;
}

// The most blocks one scan may pass over (a component id the frame gives twice counts as its larger
// component); none when it names a component the frame does not have.
std::optional<std::uint64_t> blocks_in_scan(std::string_view seg, const JpegShape& shape,
                                            const Component (&components)[3]) {
  std::uint64_t blocks = 0;
  for (std::size_t i = 0; i < byte_at(seg, 0); ++i) {
    const unsigned id = byte_at(seg, 1 + 2 * i);
    std::optional<std::uint64_t> most;
    for (int c = 0; c < shape.components; ++c)
      if (components[c].id == id) most = std::max(most.value_or(0), components[c].blocks);
    if (!most) return std::nullopt;
    blocks += *most;
  }
  return blocks;
}

// The end of a scan's coded data: the first marker that is not a stuffed byte or a restart.
std::optional<std::size_t> end_of_scan(std::string_view b, std::size_t at) {
  for (;;) {
    const std::size_t ff = b.find('\xFF', at);
    if (ff == std::string_view::npos || ff + 1 >= b.size()) return std::nullopt;
    const unsigned next = byte_at(b, ff + 1);
    if (next == 0x00 || restart(next)) {
      at = ff + 2;
    } else if (next == 0xFF) {
      at = ff + 1;  // fill bytes before a marker
    } else {
      return ff;
    }
  }
}

}  // namespace

std::optional<JpegShape> jpeg_shape(std::string_view b) {
  if (b.size() < 4 || byte_at(b, 0) != 0xFF || byte_at(b, 1) != kSoi) return std::nullopt;
  JpegShape shape;
  bool framed = false;
  Component components[3];
  std::size_t at = 2;
  for (;;) {
    if (at >= b.size() || byte_at(b, at) != 0xFF) return std::nullopt;
    while (at < b.size() && byte_at(b, at) == 0xFF) ++at;
    if (at >= b.size()) return std::nullopt;
    const unsigned marker = byte_at(b, at++);
    if (marker == kEoi) break;
    if (marker == kSoi || marker == 0x00) return std::nullopt;
    if (marker == 0x01 || restart(marker)) continue;  // markers without a segment
    if (at + 2 > b.size()) return std::nullopt;
    const std::size_t length = be16(b, at);
    if (length < 2 || at + length > b.size()) return std::nullopt;
    const std::string_view seg = b.substr(at + 2, length - 2);
    at += length;
    if (frame_header(marker)) {
      if (framed || !read_frame(seg, marker, shape, components)) return std::nullopt;
      framed = true;
    } else if (marker == kSos) {
      if (!framed || seg.empty()) return std::nullopt;
      const std::size_t in_scan = byte_at(seg, 0);
      if (in_scan < 1 || in_scan > static_cast<std::size_t>(shape.components) || seg.size() != 4 + 2 * in_scan)
        return std::nullopt;
      if (++shape.scans > kMostScans) return std::nullopt;
      const auto blocks = blocks_in_scan(seg, shape, components);
      if (!blocks) return std::nullopt;
      shape.scanned_blocks += *blocks;
      const auto end = end_of_scan(b, at);
      if (!end) return std::nullopt;
      at = *end;
    }
  }
  if (!framed || shape.scans == 0) return std::nullopt;
  if (shape.progressive || shape.scans > 1) {
    std::uint64_t blocks = 0;
    for (int i = 0; i < shape.components; ++i) blocks += components[i].blocks;
    shape.buffer_bytes = blocks * kBytesPerBlock;
  }
  return shape;
}

}  // namespace parvisel::shell
