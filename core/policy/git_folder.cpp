#include "core/policy/git_folder.hpp"

#include <sys/stat.h>

#include <string>

#include "core/platform/names.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/text.hpp"

namespace parvisel::policy {

namespace {

// folder is a path's text; it is extended and cut back, saving a copy per look.
bool laid_out_at(std::string& folder) {
  const size_t size = folder.size();
  const auto holds = [&](std::string_view name, bool dir) {
    folder.resize(size);
    folder += '/';
    folder += name;
    struct stat st{};
    return ::stat(folder.c_str(), &st) == 0 && (!dir || S_ISDIR(st.st_mode));
  };
  const bool laid_out = holds("HEAD", false) && holds("objects", true) && holds("refs", true);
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
  return laid_out_at(text);
}

bool within_git_folder(const std::filesystem::path& real, const std::filesystem::path& base, bool regular_file) {
  if (has_git_folder_name(real)) return true;
  std::string at = base.native();
  const std::string_view text = real.native();
  size_t end = regular_file ? text.rfind('/') : text.size();
  if (end == std::string_view::npos || end < at.size()) end = at.size();
  if (laid_out_at(at)) return true;
  return any_name(text.substr(at.size(), end - at.size()), [&](std::string_view name) {
    if (!at.ends_with('/')) at += '/';
    at += name;
    return laid_out_at(at);
  });
}

}  // namespace parvisel::policy
