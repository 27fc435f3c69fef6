#include "core/tools/git_linked.hpp"

#include <limits.h>
#include <sys/stat.h>

#include <deque>

#include "core/config/config.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/paths.hpp"
#include "core/tools/git_location.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

namespace stdfs = std::filesystem;

// The longest ending fs::temp_beside gives a name: ".<pid>-<counter>.tmp" with a 32-bit id and a 64-bit count.
constexpr size_t kLongestTempEnding = 1 + 10 + 1 + 20 + 4;

// As many links as the system follows on one way.
constexpr int kMostLinks = 40;

// The names of path in order ahead of those already there; "/" when it starts at the root.
void put_ahead(std::deque<std::string>& ahead, std::string_view path) {
  const auto parts = policy::components(path);
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) ahead.emplace_front(part->text);
}

// Each entry that finding the settings from config.json meets, in order, as its folder's real path and
// its name: the system's own way, every link followed, up to the first entry missing (where a save would
// make the file, or where the way cannot go on).
std::vector<stdfs::path> way_to_settings() {
  std::vector<stdfs::path> way;
  std::error_code error;
  const stdfs::path start = stdfs::absolute(config::dir() / "config.json", error);
  if (error) return way;
  std::deque<std::string> ahead;
  put_ahead(ahead, start.native());
  stdfs::path at = "/";
  for (int links = 0; !ahead.empty();) {
    const std::string name = std::move(ahead.front());
    ahead.pop_front();
    if (name == "/") {
      at = "/";
      continue;
    }
    if (name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      continue;
    }
    stdfs::path entry = at / name;
    way.push_back(entry);
    struct stat st{};
    if (::lstat(entry.c_str(), &st) != 0) break;
    if (!S_ISLNK(st.st_mode)) {
      at = std::move(entry);
      continue;
    }
    const stdfs::path target = stdfs::read_symlink(entry, error);
    if (error || ++links > kMostLinks) break;
    put_ahead(ahead, target.native());
  }
  return way;
}

// Text that git's glob pathspecs read as it stands. Its first character is escaped too: git takes the
// plain text that begins a pathspec, excluding ones included, as naming that path, and fails an add that
// names a path it ignores (the owner may ignore the settings or their folder).
std::string glob_escaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 0 || c == '\\' || c == '*' || c == '?' || c == '[') out.push_back('\\');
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

std::vector<std::string> LinkedSettings::exclusions(const std::vector<std::string>& submodules) const {
  const stdfs::path rel = file_.lexically_relative(top_);
  for (const std::string& submodule : submodules)
    if (rel.native().starts_with(submodule + "/")) return {};
  const std::string folder = rel.has_parent_path() ? rel.parent_path().native() + "/" : "";
  // A temporary's name is "." and the file's name, cut short where the whole would pass the longest name.
  std::string stem = "." + rel.filename().native();
  std::string ending = ".*-*.tmp";
  if (stem.size() + kLongestTempEnding > NAME_MAX) {
    stem.resize(NAME_MAX - kLongestTempEnding);
    ending = "*.tmp";
  }
  return {":(top,exclude,glob)" + glob_escaped(rel.native()),
          ":(top,exclude,glob)" + glob_escaped(folder + stem) + ending};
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

std::optional<std::string> pull_refusal(const stdfs::path& top) {
  const auto way = way_to_settings();
  const auto depth = std::distance(top.begin(), top.end());
  for (size_t i = way.size(); i-- > 0;) {
    if (!policy::within_as_compared(way[i].parent_path(), top)) continue;
    stdfs::path shown;
    for (auto part = std::next(way[i].begin(), depth); part != way[i].end(); ++part) shown /= *part;
    return "the pull could change " + text::lossy_utf8(shown.native()) +
           (i + 1 == way.size() ? ", which holds" : ", which leads to") +
           " Parvisel's own settings and account key; ask the owner to pull";
  }
  return std::nullopt;
}

}  // namespace parvisel::tools
