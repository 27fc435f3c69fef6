#pragma once
// Keeping the installed application current: the signed release list, the download proven against
// the signed digest, the checked new copy, the swap with a way back, and the restart.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::update {

// This build's own version.
inline constexpr std::string_view kVersion = "26.1114.1";
// The first line of the text a release signature covers; the release signer writes the same.
inline constexpr std::string_view kSignedWord = "parvisel-release";
// Longest archive read; a longer one is cut there and fails the digest check.
inline constexpr std::size_t kMaxDownload = std::size_t{500} << 20;
// Largest total an archive may unpack to; a larger one is refused and what was unpacked removed.
inline constexpr std::uint64_t kMaxUnpacked = std::uint64_t{1} << 30;

using PublicKey = std::array<std::uint8_t, 32>;

// The Ed25519 release key this build was made with; none when the build has none.
std::optional<PublicKey> release_key();
// The built-in update site (a build setting); empty when the build has none.
std::string_view built_in_site();

// A release that passed pick.
struct Release {
  std::string version;
  std::string url;
  std::string sha256;  // lower case, 64 characters
  std::string sig;
  std::string page;
};

// PARVISEL_UPDATE_URL when set, valid UTF-8 and not blank, else the built-in site; trailing "/" removed.
std::string base();

// The newest release when it is newer than the running version. Uses the built-in release key.
Result<std::optional<Release>> check(std::string_view current_version);
// The same with a given key (none: every release is refused).
Result<std::optional<Release>> check(std::string_view current_version, const std::optional<PublicKey>& key);

Result<Release> pick(const Json& list, std::string_view platform, std::string_view key, std::string_view base);
bool verify_with(std::string_view key, std::string_view version, std::string_view file, std::string_view sha256,
                 std::string_view sig);
bool newer(std::string_view candidate, std::string_view current);
// The text a release signature covers.
std::string signed_text(std::string_view version, std::string_view file, std::string_view sha256);
// Dotted decimal numbers only: the form a version must have before it names a file or folder.
bool plain_version(std::string_view version);

// Downloads the archive into the folder as "Parvisel-{version}.zip"; its path.
Result<std::filesystem::path> download(const Release& release, const std::filesystem::path& folder);
// Unpacks into "unpacked-{version}" in the folder and checks the new application; its path. When the
// unpacking is refused, nothing of it stays.
Result<std::filesystem::path> unpack_and_check(const std::filesystem::path& archive,
                                               const std::filesystem::path& folder, std::string_view version,
                                               std::uint64_t max_unpacked = kMaxUnpacked);

// A rename; tests make one fail to see the way back.
using Rename = std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
// Puts the new application in place of the installed one; the old one comes back when a step fails.
Status swap_in(const std::filesystem::path& new_bundle, const std::filesystem::path& installed,
               const Rename& rename = {});
void relaunch(const std::filesystem::path& installed);
// The enclosing application folder (the nearest folder above whose name ends in ".app").
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& path);

}  // namespace parvisel::update
