/*
 * Converts bytes to base64 text and back. The public functions only choose an alphabet and whether
 * padding is used, then hand over to one shared encoder and one shared decoder. Decoding is
 * strict: whitespace, misplaced padding and leftover bits that are set make it fail, and no
 * partial result is returned.
 */
#include "core/util/base64.hpp"

#include <array>

namespace parvisel::base64 {

namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each char becomes unsigned before it is widened; a negative one would otherwise fill the
    // upper bits of v.
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                       uint8_t(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One byte gives two characters, the last four bits being zero: "M" (77) splits into 19 and 16,
  // so "TQ==".
  if (rest == 1) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<std::string> decode_with(std::string_view text, std::string_view alphabet, bool padded) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = int(i);

  size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return fail("not valid base64: the length is not a multiple of four");
    // At most two padding signs come off. A further one has no value in the table and fails below.
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
  } else if (text.size() % 4 == 1) {
    return fail("not valid base64: the length is wrong");
  }
  std::string out;
  out.reserve(data_len * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    const int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) return fail("not valid base64: unexpected character at " + std::to_string(i));
    // Old bits fall off the top of acc, which does no harm since fewer than eight are still
    // waiting.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (bits >= 6) return fail("not valid base64: the length is wrong");
  // "TQ==" passes, but "TR==" leaves 0001 over and is refused, so two texts cannot decode to the
  // same bytes.
  if ((acc & ((1u << bits) - 1)) != 0) return fail("not valid base64: trailing bits are set");
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStd, true); }
Result<std::string> decode(std::string_view text) { return decode_with(text, kStd, true); }
std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrl, false); }
Result<std::string> decode_url(std::string_view text) { return decode_with(text, kUrl, false); }

}  // namespace parvisel::base64
