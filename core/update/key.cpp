// The maker's values, set when the program is built (see this folder's CMakeLists.txt).
#include "core/update/update.hpp"
#include "core/util/text.hpp"

#ifndef PARVISEL_RELEASE_KEY
#define PARVISEL_RELEASE_KEY ""
#endif
#ifndef PARVISEL_UPDATE_SITE
#define PARVISEL_UPDATE_SITE ""
#endif

namespace parvisel::update {

std::optional<PublicKey> release_key() {
  constexpr std::string_view hex = PARVISEL_RELEASE_KEY;
  // The length is checked first, so the loop can read two characters for each of the 32 bytes
  // without running past the end.
  if (hex.size() != 64) return std::nullopt;
  PublicKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = text::hex_digit(hex[2 * i]);
    const int low = text::hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The high digit comes first: "a3" gives 10 * 16 + 3 = 163.
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

std::string_view built_in_site() { return PARVISEL_UPDATE_SITE; }

}  // namespace parvisel::update
