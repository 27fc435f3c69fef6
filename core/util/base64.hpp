#pragma once
// Base64 of the standard alphabet; decoding is strict, since what it decodes comes from outside.
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace parvisel::base64 {

// Standard alphabet with "=" padding.
std::string encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no white space, unused bits zero.
Result<std::string> decode(std::string_view text);

// URL-safe alphabet ("-" and "_") without padding.
std::string encode_url(std::string_view bytes);
// Strict: URL-safe alphabet, no padding, unused bits zero.
Result<std::string> decode_url(std::string_view text);

}  // namespace parvisel::base64
