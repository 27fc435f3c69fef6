#pragma once
// The service's pictures turned into the window's pixels, at the size the page area draws them, with the
// work and memory each decode may take bounded by the picture's markers before the decoder sees a byte.
// Nothing in a decode depends on the time it takes: a slow machine shows the same pictures, later. Shares
// only Qt's allocation limit, in turns with the window's pictures; runs on the stream thread that received
// the picture, which waits on it.
#include <QImage>

#include <cstdint>
#include <functional>

#include "core/util/result.hpp"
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
// 5120 by 3200 picture without subsampling needs 94 MiB),
inline constexpr std::uint64_t kScanBufferLimitMiB = 128;
// or when its scans pass over more blocks than this: about four times what the largest picture the panel
// asks the service for (5120 by 6000 in ten progressive scans) takes, and a few tenths of a second of work.
inline constexpr std::uint64_t kMostScannedBlocks = std::uint64_t{1} << 24;

// Why a picture is not shown.
enum class Undecoded {
  NotJpeg,    // not a whole kJpeg of the kinds the service sends
  TooCostly,  // its markers ask for more work or memory than the bounds, at the size it is drawn
  Broken,     // the decoder failed on it, or found another size than its markers say
  Stopped,    // the session ended while it was read
};

// The size a picture is drawn at in `area`: fitted inside it with its proportions kept. The picture's own
// size when the area is not known.
PixelSize drawn_size(PixelSize picture, PixelSize area);

// The size the decoder makes of a picture to be drawn at `drawn`: the smallest of its reductions by eighths
// (1/8, 2/8, ... 8/8) that still covers the drawn size; the picture is then resampled to the drawn size.
PixelSize reduced_size(PixelSize picture, PixelSize drawn);

// A kJpeg picture decoded into the window's pixel format at its drawn size in `area`, with the page size
// that came with it. Refused before a byte is read when the markers say it costs more than the bounds at
// that size. Reading stops as soon as `wanted` says no (the session ended): `wanted` is asked before each
// read of the picture's bytes and never after it said no.
Expected<views::DecodedFrame, Undecoded> decode_frame(const viewer::Frame& frame, PixelSize area = {},
                                                      const std::function<bool()>& wanted = {});

}  // namespace parvisel::shell
