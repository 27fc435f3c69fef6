#include "core/policy/git_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/platform/names.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::policy {

namespace {

// A deep path's folders are each looked at from a folder at most this many names above them, so one
// look costs the same at any depth; shallower paths, the most, are looked at by their names alone.
constexpr size_t kLookDepth = 32;

// git takes a HEAD that is a link only when its text names a ref.
bool head_at(int from, const std::string& head) {
  struct stat st{};
  if (::fstatat(from, head.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return true;
  char text[5];
  return ::readlinkat(from, head.c_str(), text, sizeof text) == sizeof text && std::string_view(text, 5) == "refs/";
}

// folder is a path's text, absolute or relative to the open folder `from`; it is extended and cut back,
// saving a copy per look.
bool laid_out_at(int from, std::string& folder) {
  const size_t size = folder.size();
  const auto named = [&](std::string_view name) -> const std::string& {
    folder.resize(size);
    folder += '/';
    folder += name;
    return folder;
  };
  // As git asks: whether it may go into them (a folder, as git makes them, or a file anyone may run).
  const auto enterable = [&](std::string_view name) { return ::faccessat(from, named(name).c_str(), X_OK, 0) == 0; };
  struct stat st{};
  // A worktree's git folder keeps its objects and refs in the folder its commondir names.
  const bool laid_out = head_at(from, named("HEAD")) &&
                        (::fstatat(from, named("commondir").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                         (enterable("objects") && enterable("refs")));
  folder.resize(size);
  return laid_out;
}

}  // namespace

bool git_folder_name(std::string_view name) {
  constexpr std::string_view kGit = ".git";
  if (name == kGit) return true;
  return platform::names_compare_folded() && compared_form(text::lossy_utf8(name)) == kGit;
}

bool has_git_folder_name(const std::filesystem::path& path) {
  return any_name(path.native(), [](std::string_view name) { return git_folder_name(name); });
}

bool laid_out_as_git_folder(const std::filesystem::path& folder) {
  std::string text = folder.native();
  return laid_out_at(AT_FDCWD, text);
}

bool within_git_folder(const std::filesystem::path& real, const std::filesystem::path& base, bool regular_file) {
  if (has_git_folder_name(real)) return true;
  std::string at = base.native();
  const size_t start = at.size();
  const std::string_view text = real.native();
  size_t end = regular_file ? text.rfind('/') : text.size();
  if (end == std::string_view::npos || end < start) end = start;
  if (laid_out_at(AT_FDCWD, at)) return true;
  fs::Fd held;
  int from = AT_FDCWD;
  size_t names = 0;
  return any_name(text.substr(start, end - start), [&](std::string_view name) {
    if (++names % kLookDepth == 0) {
      // Where the folder cannot be opened, it goes on to be looked at by its longer name.
      if (fs::Fd folder(::openat(from, at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.get() >= 0) {
        held = std::move(folder);
        from = held.get();
        at.assign(1, '.');
      }
    }
    if (!at.ends_with('/')) at += '/';
    at += name;
    return laid_out_at(from, at);
  });
}

}  // namespace parvisel::policy
