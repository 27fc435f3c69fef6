#include "core/policy/git_folder.hpp"

#include <algorithm>

#include "core/platform/names.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/text.hpp"

namespace parvisel::policy {

bool git_folder_name(std::string_view name) {
  constexpr std::string_view kGit = ".git";
  if (name == kGit) return true;
  return platform::names_compare_folded() && compared_form(text::lossy_utf8(name)) == kGit;
}

bool has_git_folder_name(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  for (size_t at = 0; (at = text.find_first_not_of('/', at)) != std::string_view::npos;) {
    const size_t end = std::min(text.find('/', at), text.size());
    if (git_folder_name(text.substr(at, end - at))) return true;
    at = end;
  }
  return false;
}

}  // namespace parvisel::policy
