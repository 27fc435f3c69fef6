#pragma once
// Names that are never shared, and the look-alike spaces that file names often carry.
#include <string>
#include <string_view>

namespace parvisel::policy {

// Whether one path component (as UTF-8 text) names something private: keys, credentials, secrets.
bool denied_name(std::string_view name);

// Look-alike spaces (U+00A0, U+2000..U+200A, U+202F, U+205F, U+3000) made plain; every other byte kept.
std::string plain_spaces(std::string_view text);

}  // namespace parvisel::policy
