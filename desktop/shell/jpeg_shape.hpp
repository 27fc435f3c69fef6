#pragma once
// What a kJpeg's markers say about the work its decoding takes, read in one pass before any decoder is
// handed the bytes: its size, its kind, how many scans it holds, how many blocks they make the decoder
// pass over and how much memory a decoder keeps for it. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace parvisel::shell {

struct JpegShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  bool progressive = false;
  int scans = 0;
  // The whole-picture coefficient buffers a decoder keeps when the picture comes in more than one scan
  // (always for a progressive one); 0 for a single sequential scan, which is decoded row by row.
  std::uint64_t buffer_bytes = 0;
  // The 8 by 8 blocks the decoder's entropy decoding passes over, summed over the scans: each scan passes
  // over every block of the components it holds, at the picture's full size whatever size is made of it.
  std::uint64_t scanned_blocks = 0;
};

// A kJpeg stops being read past this many scans: a real progressive picture has about ten, and each scan
// costs a pass over the whole picture.
inline constexpr int kMostScans = 64;

// The shape of a whole, well-formed kJpeg: start of image, one frame header of the baseline, extended or
// progressive Huffman kinds with 8-bit samples and one or three components, at least one scan, and the
// end of image. None for anything else, and as soon as the scans pass kMostScans.
std::optional<JpegShape> jpeg_shape(std::string_view bytes);

}  // namespace parvisel::shell
