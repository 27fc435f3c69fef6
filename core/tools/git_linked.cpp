#include "core/tools/git_linked.hpp"

#include <limits.h>

#include "core/config/config.hpp"
#include "core/policy/paths.hpp"
#include "core/tools/git_location.hpp"
#include "core/tools/git_paths.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

namespace stdfs = std::filesystem;

// The longest ending fs::temp_beside gives a name: ".<pid>-<counter>.tmp" with a 32-bit id and a 64-bit count.
constexpr size_t kLongestTempEnding = 1 + 10 + 1 + 20 + 4;

// Text that git's glob pathspecs read as it stands.
std::string glob_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '*' || c == '?' || c == '[') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<LinkedSettings> LinkedSettings::in(const stdfs::path& top) {
  auto file = config::linked_file();
  if (!file || !fs::is_within(*file, top)) return std::nullopt;
  return LinkedSettings(top, std::move(*file));
}

bool LinkedSettings::holds(std::string_view path) const {
  while (path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || !policy::named_as_linked_settings(name, file_)) return false;
  const stdfs::path folder = slash == std::string_view::npos ? top_ : weakly_real(top_ / path.substr(0, slash));
  return policy::holds_linked_settings(folder / name, file_);
}

std::vector<std::string> LinkedSettings::held_among(std::string_view printed) const {
  std::vector<std::string> held{file_.lexically_relative(top_).native()};
  while (!printed.empty()) {
    const size_t end = printed.find('\n');
    std::string path = unquote_git_path(printed.substr(0, end));
    printed.remove_prefix(end == std::string_view::npos ? printed.size() : end + 1);
    if (holds(path)) held.push_back(std::move(path));
  }
  return held;
}

std::vector<std::string> LinkedSettings::add_exclusions() const {
  const stdfs::path rel = file_.lexically_relative(top_);
  const std::string folder = rel.has_parent_path() ? rel.parent_path().native() + "/" : "";
  // A temporary's name is "." and the file's name, cut short where the whole would pass the longest name.
  std::string stem = "." + rel.filename().native();
  std::string ending = ".*-*.tmp";
  if (stem.size() + kLongestTempEnding > NAME_MAX) {
    stem.resize(NAME_MAX - kLongestTempEnding);
    ending = "*.tmp";
  }
  return {":(top,exclude,literal)" + rel.native(), ":(top,exclude,glob)" + glob_escaped(folder + stem) + ending};
}

std::optional<std::string> LinkedSettings::commit_refusal(std::string_view listed) const {
  while (!listed.empty()) {
    const size_t end = listed.find('\0');
    const std::string_view path = listed.substr(0, end);
    listed.remove_prefix(end == std::string_view::npos ? listed.size() : end + 1);
    if (holds(path))
      return "the commit would take in " + text::lossy_utf8(path) +
             ", which holds Parvisel's own settings and account key; unstage it first";
  }
  return std::nullopt;
}

}  // namespace parvisel::tools
