// The release list: where it comes from, whether it is signed by the release key, and whether it
// names a newer version.
#include <openssl/evp.h>

#include <charconv>
#include <cstdlib>

#include "core/plane/plane.hpp"
#include "core/platform/installer.hpp"
#include "core/update/agent.hpp"
#include "core/update/update.hpp"
#include "core/util/base64.hpp"
#include "core/util/http.hpp"
#include "core/util/text.hpp"

namespace parvisel::update {

namespace {

constexpr std::string_view kNotSigned = "the release is not signed by Parvisel's release key; it was ignored";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Anything that is not wholly a number counts as 0, such as "12a", an empty piece or a value too
// large for 64 bits. A leading plus is taken off here because from_chars does not accept one.
std::uint64_t version_piece(std::string_view piece) {
  piece = text::trim(piece);
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) return 0;
  return value;
}

// "26.1114.1" gives 26, 1114, 1. The result has at least one piece: empty text gives a single 0,
// and "1." gives 1, 0.
std::vector<std::uint64_t> version_pieces(std::string_view version) {
  std::vector<std::uint64_t> pieces;
  for (;;) {
    const size_t dot = version.find('.');
    pieces.push_back(version_piece(version.substr(0, dot)));
    if (dot == std::string_view::npos) return pieces;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

// The variable changes only where the list and the archive come from; the list entry must still
// carry a signature by the release key.
std::string base() {
  std::string chosen;
  if (const char* env = std::getenv("PARVISEL_UPDATE_URL");
      env != nullptr && text::valid_utf8(env) && !text::trim(env).empty())
    chosen = env;
  else
    chosen = std::string(built_in_site());
  return http::without_trailing_slashes(chosen);
}

// A dot needs a digit just before it, and the text must end in a digit. So "1.2" passes, while
// ".1", "1..2" and "1." do not, and an accepted version holds no slash and no "..".
bool plain_version(std::string_view version) {
  if (version.empty()) return false;
  bool digit_before = false;
  for (char c : version) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

// Pieces compare as numbers from the left, so 1.10 is newer than 1.9, which a text comparison
// would get wrong. A missing piece counts as 0: 1.2 and 1.2.0 are equal, and equal is not newer.
bool newer(std::string_view candidate, std::string_view current) {
  const auto a = version_pieces(candidate);
  const auto b = version_pieces(current);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

// The signer must produce exactly these bytes: four lines joined by newlines, with none after the
// last. The digest is lowered, so the case it is passed in does not matter.
std::string signed_text(std::string_view version, std::string_view file, std::string_view sha256) {
  return std::string(kSignedWord) + "\n" + std::string(version) + "\n" + std::string(file) + "\n" + lower_ascii(sha256);
}

bool verify_with(std::string_view key, std::string_view version, std::string_view file, std::string_view sha256,
                 std::string_view sig) {
  // A raw Ed25519 public key is 32 bytes and a signature 64; other sizes are refused before
  // OpenSSL sees them.
  if (key.size() != 32) return false;
  auto signature = base64::decode(text::trim(sig));
  if (!signature || signature->size() != 64) return false;
  const std::string message = signed_text(version, file, sha256);

  EVP_PKEY* public_key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                     reinterpret_cast<const unsigned char*>(key.data()), key.size());
  if (public_key == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool valid = false;
  // No digest is named because Ed25519 does its own hashing, and the message is verified in one
  // call.
  if (context != nullptr && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, public_key) == 1) {
    // Only 1 means the signature matches; a mismatch gives 0 and other errors may be negative, so
    // the result must not be used as a plain truth value.
    valid = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  }
  // Both calls accept null, so this also serves the path where no context could be made.
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(public_key);
  return valid;
}

Result<Release> pick(const Json& list, std::string_view platform, std::string_view key, std::string_view base) {
  auto version = json::string_at(list, "version");
  if (!version) return fail("the release list has no version");
  const Json* platforms = json::find(list, "platforms");
  const Json* entry = platforms != nullptr ? json::find(*platforms, platform) : nullptr;
  auto file = entry != nullptr ? json::string_at(*entry, "file") : std::nullopt;
  if (!file) return fail("no build for " + std::string(platform) + " in this release");
  // The name is appended to the base address, so it must stay a single name directly under it.
  if (file->find('/') != std::string::npos || file->find("..") != std::string::npos)
    return fail("the release names an odd file");
  // The version becomes part of file and folder names.
  if (!plain_version(*version)) return fail("the release names an odd version");

  // A missing digest or signature becomes empty text, which fails the checks below and is reported
  // as not signed.
  const std::string digest = lower_ascii(json::string_at(*entry, "sha256").value_or(""));
  const std::string sig = json::string_at(*entry, "sig").value_or("");
  if (digest.size() != 64 || !verify_with(key, *version, *file, digest, sig)) return fail(std::string(kNotSigned));

  Release release;
  release.version = *version;
  release.url = std::string(base) + "/" + *file;
  release.sha256 = digest;
  release.sig = sig;
  auto dmg = json::string_at(list, "dmg");
  release.page = dmg && dmg->find('/') == std::string::npos ? std::string(base) + "/" + *dmg : std::string(base) + "/";
  return release;
}

Result<std::optional<Release>> check(std::string_view current_version) { return check(current_version, release_key()); }

Result<std::optional<Release>> check(std::string_view current_version, const std::optional<PublicKey>& key) {
  const std::string site = base();
  // Both settings are tested before the request, so a build lacking either one contacts no server.
  if (site.empty()) return fail("this build of Parvisel has no update site");
  if (!key) return fail("this build of Parvisel has no release key, so it takes no updates");
  auto answer = release_agent().get(site + "/latest.json", release_headers());
  if (!answer) return fail("could not reach " + site + ": " + plane::http_error(answer.error()));
  auto list = PARVISEL_TRY(plane::read_json(answer->body));
  auto release = PARVISEL_TRY(pick(list, platform::release_platform(),
                                   std::string_view(reinterpret_cast<const char*>(key->data()), key->size()), site));
  // An empty optional is a success that means there is nothing newer. The signature was checked
  // before this, so a badly signed list is an error even when its version is old.
  if (!newer(release.version, current_version)) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

}  // namespace parvisel::update
