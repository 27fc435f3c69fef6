/*
 * Dispatches a call by its tool name and answers with JSON or an error text. A read or a list
 * resolves root and path here, a fetch is handed whole to the transfer code, and git_read runs git
 * in the repository git_repo finds. Both ways into a read meet in read_from, which takes size and
 * bytes from one open descriptor. Private names are kept out of git answers in two ways: status
 * lines are filtered after git has run, while diff and show get exclusion pathspecs before it
 * runs.
 */
#include "core/tools/read_side.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/config/config.hpp"
#include "core/docs/extract.hpp"
#include "core/docs/kind.hpp"
#include "core/platform/system.hpp"
#include "core/policy/hint.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/paths.hpp"
#include "core/policy/private_names.hpp"
#include "core/tools/args.hpp"
#include "core/tools/git.hpp"
#include "core/tools/git_address.hpp"
#include "core/tools/git_linked.hpp"
#include "core/tools/git_paths.hpp"
#include "core/transfer/file.hpp"
#include "core/transfer/transfer.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

using Roots = std::vector<config::Root>;

// Both the default and the ceiling of a read's "limit": 256 KiB. A longer file takes several calls
// with a growing "offset".
constexpr std::uint64_t kReadWindow = 262144;
// Counts sorted names looked at, not entries answered, so private names use it up too.
constexpr size_t kListMax = 1000;
constexpr size_t kHeadBytes = 16;
constexpr std::string_view kScanNote =
    "This PDF has no text layer (probably a scan). Use desktop_look on it to read the pages.";
constexpr std::string_view kPictureNote =
    "This is a picture. Use desktop_look to see it; never describe it from its name.";

// The resolver's bare error is replaced by policy::explain's text, which is worked out from the
// same roots and the path as it was asked for.
Result<policy::Resolved> resolved_or_hint(const Roots& roots, std::string_view root, std::string_view path) {
  auto resolved = policy::resolve(roots, root, path);
  if (!resolved) return fail(policy::explain(roots, root, path, resolved.error()));
  return std::move(*resolved);
}

// The order of the checks matters: regular file, then document, then picture, then NUL bytes, and
// plain text is what remains. Each kind has its own set of members in the answer.
Result<Json> read_from(const policy::Resolved& resolved, const Call& call) {
  // Stays zeroed when resolving already found a regular file. The size may therefore be taken from
  // it only after open_resolved has filled it from the open descriptor.
  struct stat st{};
  // Looked at first so that nothing else (a FIFO, a device) is ever opened, unless resolving just did.
  if (!resolved.regular_file && (::stat(resolved.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    return fail("that is not a file");
  // Opened without following a link anywhere on the way and without waiting on a FIFO swapped in since
  // the look.
  auto file = PARVISEL_TRY(transfer::open_resolved(resolved.path, st));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // An offset past the end becomes the size, which keeps the subtraction below from wrapping and
  // gives an empty text instead of an error.
  const std::uint64_t offset = std::min(unsigned_arg(call, "offset").value_or(0), size);
  // A limit of 0 becomes 1, and one above the window becomes the window.
  const std::uint64_t limit = std::clamp<std::uint64_t>(unsigned_arg(call, "limit").value_or(kReadWindow), 1,
                                                        kReadWindow);

  // A document is read through the file opened here: its name may lead elsewhere by now.
  if (auto doc = docs::extract(resolved.path, platform::open_file_path(file.fd()))) {
    // There are two layers here: an empty optional means the file is no document and the read goes
    // on below, while a document that fails to extract ends the read with its error. Offset and
    // limit play no part in a document's answer.
    if (!*doc) return fail((*doc).error());
    Json answer = Json::object();
    answer["path"] = resolved.shown;
    answer["size"] = size;
    answer["kind"] = (*doc)->kind;
    answer["text"] = (*doc)->text;
    answer["truncated"] = (*doc)->truncated;
    if ((*doc)->kind == "pdf" && text::trim((*doc)->text).empty()) answer["note"] = kScanNote;
    return answer;
  }

  // As large as the file said it was, not the whole window: a small file needs no large buffer. A file
  // that says 0 (as some generated files do) is read up to the window.
  const std::uint64_t left = size - offset;
  // With size 300000 and offset 262144, 37856 bytes are left, so the default limit shrinks to
  // that. When nothing is left because the offset is at the end, the full limit is asked for and
  // the read simply finds the end of the file.
  auto bytes = PARVISEL_TRY(
      transfer::read_at(file, offset, static_cast<size_t>(left > 0 ? std::min(limit, left) : limit)));
  auto about = [&] {
    Json answer = Json::object();
    answer["path"] = resolved.shown;
    answer["size"] = size;
    return answer;
  };
  // Comes before the NUL test, since picture formats commonly hold NUL bytes and would otherwise
  // be answered as binary.
  if (auto mime = docs::image_mime(resolved.path.native(), std::string_view(bytes).substr(0, kHeadBytes))) {
    Json answer = about();
    answer["image"] = true;
    answer["mime"] = std::string(*mime);
    answer["note"] = kPictureNote;
    return answer;
  }
  // One NUL byte anywhere in the piece read makes the answer binary, with no text sent. The test
  // sees this piece only, not the rest of the file.
  if (bytes.find('\0') != std::string::npos) {
    Json answer = about();
    answer["binary"] = true;
    return answer;
  }
  // The common answer, built in one go rather than member by member.
  const bool truncated = offset + bytes.size() < size;
  Json::object_t answer;
  answer.reserve(5);
  answer.emplace("path", resolved.shown);
  answer.emplace("size", size);
  answer.emplace("offset", offset);
  // The bytes are moved away here, so truncated has to be worked out from their length beforehand.
  answer.emplace("text", text::lossy_utf8(std::move(bytes)));
  answer.emplace("truncated", truncated);
  return Json(std::move(answer));
}

Result<Json> read(const Roots& roots, const Call& call) {
  if (!call.root) return fail("read needs a root");
  auto resolved = PARVISEL_TRY(resolved_or_hint(roots, *call.root, call.path));
  return read_from(resolved, call);
}

Result<Json> list(const Roots& roots, const Call& call) {
  // Without a root there is no folder to open, so the shares themselves are the answer.
  if (!call.root) return shared_list(roots);
  auto resolved = PARVISEL_TRY(resolved_or_hint(roots, *call.root, call.path));
  struct stat st{};
  if (::stat(resolved.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("that is a file, not a folder");
  auto listing = policy::Listing::open(resolved.path.native(), policy::Listing::Links::None);
  // Reads the error of the failed open, so no other system call may come between the two.
  if (!listing) return fail(last_os_error());

  std::vector<std::string> names;
  while (const char* name = listing->next()) names.emplace_back(name);
  // All names are gathered and sorted before the cap applies. A cut listing therefore holds the
  // first names in byte order, not whichever the file system returned first.
  std::sort(names.begin(), names.end());

  Json entries = Json::array();
  std::uint64_t hidden = 0;
  // With 1200 names, three of them private among the first 1000, the answer has at most 997
  // entries, private_hidden 3 and truncated true. Private names beyond the cap are not counted.
  for (size_t i = 0; i < std::min(names.size(), kListMax); ++i) {
    // This copy is for matching and showing. The lookup below needs the raw bytes of names[i],
    // because replacing invalid UTF-8 would name a different file.
    std::string name = text::lossy_utf8(names[i]);
    if (policy::denied_name(name)) {
      ++hidden;
      continue;
    }
    struct stat entry{};
    // Looked up relative to the open folder, so the entry comes from the folder that was listed.
    // One that has vanished since is left out without failing the list.
    if (::fstatat(listing->fd(), names[i].c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Json item = Json::object();
    item["name"] = std::move(name);
    // The status is that of the link itself, so a link to a folder shows as "link". Whatever is
    // neither link nor folder counts as "file", but only a regular file gets a size.
    item["type"] = S_ISLNK(entry.st_mode) ? "link" : S_ISDIR(entry.st_mode) ? "dir" : "file";
    if (S_ISREG(entry.st_mode)) item["size"] = static_cast<std::uint64_t>(entry.st_size);
    entries.push_back(std::move(item));
  }
  Json answer = Json::object();
  answer["path"] = resolved.shown;
  answer["entries"] = std::move(entries);
  answer["private_hidden"] = hidden;
  answer["truncated"] = names.size() > kListMax;
  return answer;
}

Result<Json> fetch(const Roots& roots, const Call& call) {
  if (!call.root) return fail("fetch needs a root");
  // A missing offset starts at the first byte; later pieces come from calls with a higher one.
  return transfer::fetch(roots, *call.root, call.path, unsigned_arg(call, "offset").value_or(0));
}

// The unsigned decimal numbers among the whitespace-separated words, in order.
std::vector<std::uint64_t> numbers_in(std::string_view text) {
  // "2\t5\n" gives 2 and 5. Words such as "-3" or "4a" are passed over, and so is a number too
  // large for 64 bits.
  std::vector<std::uint64_t> out;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(at, end - at);
    std::uint64_t n = 0;
    // Needed because from_chars stops at the first other character and would take "12abc" as 12.
    // The word is empty after trailing white space.
    const bool digits = !word.empty() &&
                        std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && std::from_chars(word.data(), word.data() + word.size(), n).ec == std::errc()) out.push_back(n);
    at = end;
  }
  return out;
}

// "name address" of each line of `git remote -v` that names a fetch address.
Json fetch_remotes(std::string_view output) {
  Json remotes = Json::array();
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // A last line without a newline has to be told apart: npos + 1 wraps to 0, nothing would be
    // removed and the loop would not end.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    // A carriage return left in place would hide the "(fetch)" ending tested next.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.ends_with("(fetch)")) continue;
    std::vector<std::string_view> words;
    // Stops after the name and the address; the "(fetch)" mark is not kept.
    for (size_t at = 0; at < line.size() && words.size() < 2;) {
      while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
      size_t stop = at;
      while (stop < line.size() && !std::isspace(static_cast<unsigned char>(line[stop]))) ++stop;
      if (stop > at) words.push_back(line.substr(at, stop - at));
      at = stop;
    }
    std::string kept;
    if (!words.empty()) kept = std::string(words[0]);
    // An address may carry a user name and password or token; only the place is shown.
    if (words.size() > 1) kept += " " + shown_address(words[1]);
    remotes.push_back(std::move(kept));
  }
  return remotes;
}

bool rev_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_./~^-@{}").find(c) != std::string_view::npos;
}

// A leading "-" is refused because git would take it for an option. The allowed characters admit
// HEAD~2 or HEAD@{1}, but no colon, so the HEAD:path form that names a file is refused as well.
bool plain_rev(std::string_view rev) {
  return !rev.empty() && rev.size() <= 120 && !rev.starts_with('-') && std::all_of(rev.begin(), rev.end(), rev_char);
}

// A status is answered in its own branch. The other actions only fill args, then share the
// exclusions, the run and the answer at the end.
Result<Json> git_read(const Roots& roots, const Call& call) {
  auto repo = PARVISEL_TRY(git_repo(roots, call));
  const std::string action(call.text_arg("action").value_or("status"));

  if (action == "status") {
    auto status = PARVISEL_TRY(git_output(repo.top, repo.share, {"status", "--short", "--branch"}));
    // A failure here or in the remotes does not fail the status: it leaves "upstream" null or the
    // remotes empty.
    auto counts = git_output(repo.top, repo.share, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"});
    auto remotes = git_output(repo.top, repo.share, {"remote", "-v"});
    Json answer = Json::object();
    answer["repo"] = repo.shown;
    answer["status"] = without_private_lines(status.output);
    answer["remotes"] = remotes ? fetch_remotes(remotes->output) : Json::array();
    if (counts) {
      const auto numbers = numbers_in(counts->output);
      // The left side of the range is the upstream, so its count comes first: "2\t5" means 2
      // behind and 5 ahead.
      answer["behind"] = numbers.size() > 0 ? numbers[0] : 0;
      answer["ahead"] = numbers.size() > 1 ? numbers[1] : 0;
    } else {
      answer["upstream"] = nullptr;
    }
    return answer;
  }

  std::vector<std::string> args;
  if (action == "log") {
    // No limit gives 20 commits, 0 gives 1 and 500 gives 200.
    const std::uint64_t n = std::clamp<std::uint64_t>(unsigned_arg(call, "limit").value_or(20), 1, 200);
    args = {"log", "--format=%h %ad %an: %s", "--date=short", "-n", std::to_string(n)};
  } else if (action == "diff") {
    args = {"diff", "--stat", "--patch"};
    // A missing "staged" compares unequal to true and leaves the diff on the unstaged changes.
    if (bool_arg(call, "staged") == true) args.emplace_back("--cached");
  } else if (action == "show") {
    const std::string_view rev = call.text_arg("rev").value_or("HEAD");
    if (!plain_rev(rev)) return fail("rev is a commit name like HEAD or abc1234");
    // Only a commit: a tree would list its names, a blob show its bytes.
    if (auto commit = git_output(repo.top, repo.share, {"show", "-s", "--format=", std::string(rev) + "^{commit}"});
        !commit)
      return fail(commit.error());
    // The check above runs with an empty format and no diff, and its output is dropped; only its
    // success lets this command be built.
    args = {"show", "--stat", "--patch", "--format=%h %ad %an%n%s%n%n%b", "--date=short", std::string(rev)};
  } else {
    return fail("git_read does status, log, diff or show (not " + action + ")");
  }
  // The log format prints hash, date, author and subject but no paths. Pathspecs would also drop
  // commits from it, as git then lists only those touching matching paths.
  if (action != "log") {
    const auto exclusions = shown_exclusions(repo.top);
    // Ends the options and revisions, so git reads all that follows as paths.
    args.emplace_back("--");
    args.insert(args.end(), exclusions.begin(), exclusions.end());
  }
  auto output = PARVISEL_TRY(git_output(repo.top, repo.share, args));
  Json answer = Json::object();
  answer["repo"] = repo.shown;
  answer["action"] = action;
  answer["output"] = output.output;
  answer["output_cut"] = output.cut;
  return answer;
}

}  // namespace

std::vector<std::string> shown_exclusions(const std::filesystem::path& top) {
  // The specs for private names are always there; those for linked settings join them only when
  // LinkedSettings::in finds some for this repository.
  auto specs = private_exclusions();
  // The file config.json links to (kept with the owner's dotfiles) holds the account key, then and now,
  // and so do the temporaries its killed saves left. A show or diff never goes into a submodule, so no
  // submodule need stop these.
  if (const auto linked = LinkedSettings::in(top)) {
    const auto linked_specs = linked->exclusions({});
    specs.insert(specs.end(), linked_specs.begin(), linked_specs.end());
  }
  return specs;
}

// Needs no root in the call, since the resolved path already stands for it.
Result<Json> read_resolved(const policy::Resolved& resolved, const Call& call) { return read_from(resolved, call); }

Json shared_list(const Roots& roots) {
  Json shared = Json::array();
  for (const auto& root : roots) shared.push_back(Json{{"root", root.name}, {"mode", root.mode.word()}});
  return Json{{"shared", std::move(shared)}};
}

// Tool names are matched exactly, and an unknown one is an error, not a default.
Result<Json> run(const Roots& roots, const Call& call) {
  if (call.tool == "read") return read(roots, call);
  if (call.tool == "list") return list(roots, call);
  if (call.tool == "fetch") return fetch(roots, call);
  if (call.tool == "git_read") return git_read(roots, call);
  return fail("unknown tool '" + std::string(call.tool) + "'");
}

}  // namespace parvisel::tools
