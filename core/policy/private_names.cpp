#include "core/policy/private_names.hpp"

#include <array>

#include "core/util/text.hpp"

namespace parvisel::policy {

namespace {

constexpr std::array<std::string_view, 19> kWhole = {
    ".ssh",    ".aws",   ".env",         ".gnupg",          ".azure",          ".kube",       ".docker",
    ".netrc",  ".npmrc", ".pypirc",      ".hermes",         ".claude",         ".git-credentials",
    ".password-store",   "credentials",  "credentials.json", ".1password",     "Keychains",   "keychains"};
constexpr std::array<std::string_view, 5> kPrefixes = {".env", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
constexpr std::array<std::string_view, 7> kSuffixes = {".pem", ".key", ".p12", ".pfx", ".keychain", ".keychain-db",
                                                       ".kdbx"};

bool look_alike_space(char32_t cp) {
  return cp == 0x00A0 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool denied_name(std::string_view name) {
  if (name.size() < 4) return false;
  for (auto whole : kWhole)
    if (name == whole) return true;
  for (auto prefix : kPrefixes)
    if (name.starts_with(prefix)) return true;
  for (auto suffix : kSuffixes)
    if (name.ends_with(suffix)) return true;
  return false;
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
