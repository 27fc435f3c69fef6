/*
 * Words the answer the agent gets when a path fails and, for a missing file, looks for its name
 * elsewhere in the shared folder. explain hands the last name of the path to find_files, whose
 * walk keeps its own stack and stops at limits on entries, matches and depth. Private names, git
 * folders and the settings folder are left out of the walk, so no hint points into them. Paths
 * found go through quoted_form, which makes unprintable characters visible.
 */
#include "core/policy/hint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <cstdio>

#include "core/policy/git_folder.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::policy {

namespace {

// The walk runs on the thread that answers the agent, so it is bounded.
constexpr size_t kMaxEntries = 5000;
constexpr size_t kMaxMatches = 3;
// The shared folder is depth 0, and a folder at depth 4 is listed but its subfolders are not, so
// a/b/c/d/file can be found and a/b/c/d/e/file cannot.
constexpr int kMaxDepth = 4;

bool prints(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    default: return true;
  }
}

struct Folder {
  std::string path;   // bytes, as listed
  std::string shown;  // below the shared folder, as text
  int depth;
  bool check;  // found in a listing: must still be the folder that listing saw
  dev_t dev;
  ino_t ino;
};

// Regular files named `wanted` (look-alike spaces forgiven), depth first, as paths below the root.
std::vector<std::string> find_files(const std::string& root_path, const std::string& wanted) {
  std::vector<std::string> found;
  auto own = real_path(config::dir().native());
  auto real_root = real_path(root_path);
  if (!real_root || (own && fs::is_within(*real_root, *own))) return found;
  struct stat own_st{};
  const bool have_own = own && ::stat(own->c_str(), &own_st) == 0;

  // The shared folder starts unchecked: its dev and ino go unused, and links on its path are
  // followed.
  std::vector<Folder> stack{{root_path, "", 0, false, 0, 0}};
  size_t seen = 0;
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    // Nor into a folder git takes for a git folder, the shared folder included.
    if (laid_out_as_git_folder(folder.path)) continue;
    auto listing = Listing::open(folder.path, folder.check ? Listing::Links::AllButLast : Listing::Links::All);
    if (!listing) continue;
    struct stat st{};
    // Comparing the open descriptor with what the parent's listing saw drops a folder swapped in
    // between the two looks.
    if (folder.check && (::fstat(listing->fd(), &st) != 0 || st.st_dev != folder.dev || st.st_ino != folder.ino))
      continue;
    while (const char* entry = listing->next()) {
      // Skipped entries count too, so a folder full of private names still uses up the limit.
      if (++seen > kMaxEntries || found.size() >= kMaxMatches) return found;
      std::string name = text::lossy_utf8(entry);
      // Nothing in a repository's .git is ever named: only the git tools go there.
      if (denied_name(name) || git_folder_name(entry)) continue;
      // Links are not followed, so one is neither folder nor regular file here, and the walk
      // cannot loop or leave through it.
      if (::fstatat(listing->fd(), entry, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string shown = folder.shown.empty() ? name : folder.shown + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        // Matched by device and inode, so the settings folder is recognised however its path is
        // spelled.
        if (have_own && st.st_dev == own_st.st_dev && st.st_ino == own_st.st_ino) continue;
        if (folder.depth < kMaxDepth)
          stack.push_back({folder.path + "/" + entry, std::move(shown), folder.depth + 1, true, st.st_dev, st.st_ino});
      } else if (S_ISREG(st.st_mode) && plain_spaces(name) == wanted) {
        found.push_back(std::move(shown));
      }
    }
  }
  return found;
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (char32_t cp : text::code_points(text)) {
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (prints(cp)) {
          text::append_utf8(out, cp);
        } else {
          char hex[16];
          std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(cp));
          out += "\\u{";
          out += hex;
          out += '}';
        }
    }
  }
  out += '"';
  return out;
}

std::string explain(const std::vector<config::Root>& roots, std::string_view root, std::string_view path,
                    PathError error) {
  std::string msg(error.text());
  if (error != PathError::Missing) return msg;
  const config::Root* share = find_root(roots, root);
  if (share == nullptr) return msg;
  auto parts = components(path);
  // A path with no names, or one ending in "." or "..", gives no file name to search for.
  if (parts.empty() || parts.back().kind != Component::Name) return msg;
  const std::string wanted = plain_spaces(text::lossy_utf8(parts.back().text));

  auto matches = find_files(share->path, wanted);
  const std::string& name = share->name;
  if (matches.empty()) return msg + ": nothing named " + quoted_form(wanted) + " anywhere in " + name;
  std::string joined;
  for (const auto& match : matches) {
    if (!joined.empty()) joined += " or ";
    joined += quoted_form(match);
  }
  return msg + " at " + quoted_form(text::lossy_utf8(path)) + " in " + name + ", but it is at path " + joined +
         " (paths are relative to the " + name + " folder, and commands run inside it, so a command that writes " +
         name + "/x makes path " + name + "/x). This is not the owner saying no.";
}

}  // namespace parvisel::policy
