#pragma once
// The service's pictures turned into the window's pixels, at the size the page area draws them, with the
// time and memory each decode may take bounded before the decoder sees a byte. Shares only Qt's allocation
// limit, in turns with the window's pictures; runs on the stream thread that received the picture, which
// waits on it.
#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/viewer/view.hpp"
#include "desktop/views/browser_panel.hpp"

namespace parvisel::shell {

// Width and height in device pixels.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// No picture is decoded when that would take more than this much memory for the picture made,
inline constexpr int kDecodeLimitMiB = 512;
// or this much for the coefficients a picture in several scans keeps while it is read (a progressive
// 5120 by 3200 picture without subsampling needs 94 MiB).
inline constexpr std::uint64_t kScanBufferLimitMiB = 128;
// A decode still going after this long is given up: the stream thread waits on it.
inline constexpr std::chrono::milliseconds kDecodeTime{1000};

// The size a picture is drawn at in `area`: fitted inside it with its proportions kept. The picture's own
// size when the area is not known.
PixelSize drawn_size(PixelSize picture, PixelSize area);

// A kJpeg picture decoded into the window's pixel format at its drawn size in `area`, with the page size
// that came with it; none when the bytes are not a whole kJpeg of the kinds the service sends, say a size
// past `largest`, hold too many scans, would take more memory than the limits, or do not decode within
// kDecodeTime. Reading stops as soon as `wanted` says no (the session ended), and the picture is dropped.
std::optional<views::DecodedFrame> decode_frame(const viewer::Frame& frame, PixelSize largest, PixelSize area = {},
                                                const std::function<bool()>& wanted = {});

}  // namespace parvisel::shell
