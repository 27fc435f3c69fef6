#pragma once
// Names that are never shared, and the look-alike spaces that file names often carry.
#include <string>
#include <string_view>
#include <vector>

namespace parvisel::policy {

// Whether one path component (as UTF-8 text) names something private: keys, credentials, secrets.
// Compared as this system's volumes compare names (see compared_form), so no other spelling of a
// private name reaches what it names.
bool denied_name(std::string_view name);

// Patterns that match exactly the private names, one name each, as `*` (any run of characters) and
// literal text in their plain spelling. Where names compare folded, a matcher must fold them too, and
// one that folds ASCII letters alone misses spellings denied_name refuses.
std::vector<std::string> private_name_patterns();

// One name in the form this system's volumes compare names: the name itself, or where names compare
// folded (platform::names_compare_folded) its Unicode case folding in canonical decomposition (NFD).
std::string compared_form(std::string_view name);

// Look-alike spaces (U+00A0, U+2000..U+200A, U+202F, U+205F, U+3000) made plain; every other byte kept.
std::string plain_spaces(std::string_view text);

}  // namespace parvisel::policy
