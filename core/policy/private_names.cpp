#include "core/policy/private_names.hpp"

#include <array>
#include <vector>

#include "core/platform/names.hpp"
#include "core/util/text.hpp"

namespace parvisel::policy {

namespace {

constexpr std::array<std::string_view, 19> kWhole = {".ssh",
                                                     ".aws",
                                                     ".env",
                                                     ".gnupg",
                                                     ".azure",
                                                     ".kube",
                                                     ".docker",
                                                     ".netrc",
                                                     ".npmrc",
                                                     ".pypirc",
                                                     ".hermes",
                                                     ".claude",
                                                     ".git-credentials",
                                                     ".password-store",
                                                     "credentials",
                                                     "credentials.json",
                                                     ".1password",
                                                     "Keychains",
                                                     "keychains"};
constexpr std::array<std::string_view, 5> kPrefixes = {".env", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
constexpr std::array<std::string_view, 7> kSuffixes = {".pem",      ".key",         ".p12", ".pfx",
                                                       ".keychain", ".keychain-db", ".kdbx"};

bool look_alike_space(char32_t cp) {
  return cp == 0x00A0 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Canonical caseless form: decomposed, folded, and decomposed again (folding can undo a decomposition).
std::string folded_form(std::string_view name) { return text::nfd(text::fold_case(text::nfd(name))); }

struct NameLists {
  std::vector<std::string> whole, prefixes, suffixes;
};

template <size_t N>
std::vector<std::string> list_of(const std::array<std::string_view, N>& names, bool folded) {
  std::vector<std::string> out;
  for (auto name : names) out.push_back(folded ? folded_form(name) : std::string(name));
  return out;
}

const NameLists& lists(bool folded) {
  static const NameLists plain{list_of(kWhole, false), list_of(kPrefixes, false), list_of(kSuffixes, false)};
  static const NameLists caseless{list_of(kWhole, true), list_of(kPrefixes, true), list_of(kSuffixes, true)};
  return folded ? caseless : plain;
}

}  // namespace

bool denied_name(std::string_view name) {
  const bool folded = platform::names_compare_folded();
  std::string folded_name;
  if (folded) name = folded_name = folded_form(name);
  if (name.size() < 4) return false;
  const NameLists& names = lists(folded);
  for (const auto& whole : names.whole)
    if (name == whole) return true;
  // The first or last byte rules out most names before any comparison (every name is checked, often).
  for (const auto& prefix : names.prefixes)
    if (name.front() == prefix.front() && name.starts_with(prefix)) return true;
  for (const auto& suffix : names.suffixes)
    if (name.back() == suffix.back() && name.ends_with(suffix)) return true;
  return false;
}

std::vector<std::string> private_name_patterns() {
  std::vector<std::string> out(kWhole.begin(), kWhole.end());
  for (auto prefix : kPrefixes) out.push_back(std::string(prefix) + "*");
  for (auto suffix : kSuffixes) out.push_back("*" + std::string(suffix));
  return out;
}

std::string compared_form(std::string_view name) {
  return platform::names_compare_folded() ? folded_form(name) : std::string(name);
}

std::string plain_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    const size_t start = pos;
    auto cp = text::next_code_point(text, pos);
    if (!cp) {
      // Not UTF-8: the byte is part of a name as it stands on disk, so keep it.
      out.push_back(text[pos++]);
    } else if (look_alike_space(*cp)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace parvisel::policy
