#pragma once
// Where the switcher's candidates come from (the shared folders, the files named in the activity log,
// the handed files, the service's threads and agents), how a query ranks them, which folder a pick
// opens, and the two jobs that gather the slow ones.
// Threading: the functions are pure or touch only the file system and may run on any thread; the jobs
// run on workers of their own and call their wake after each list they send.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/config.hpp"
#include "core/plane/plane.hpp"
#include "core/util/channel.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

namespace pick {
struct Thread {
  std::int64_t id = 0;
  bool operator==(const Thread&) const = default;
};
struct Agent {
  std::string name;
  std::int64_t id = 0;
  bool operator==(const Agent&) const = default;
};
struct Folder {
  std::string path;
  bool operator==(const Folder&) const = default;
};
// A file is never opened itself: the agent can write files, and a pick opens the folder that holds it,
// which must still lie inside `root` when the owner picks it.
struct File {
  std::string path;
  std::string root;
  bool operator==(const File&) const = default;
};
}  // namespace pick
using SwitcherTarget = std::variant<pick::Thread, pick::Agent, pick::Folder, pick::File>;

struct SwitcherItem {
  std::string title;
  std::string detail;
  SwitcherTarget target;
  bool operator==(const SwitcherItem&) const = default;
};

inline constexpr std::size_t kLogLines = 400;
inline constexpr std::size_t kLogFiles = 40;
inline constexpr std::size_t kHandedFiles = 30;
// The most of the log's end read for its newest lines: the log only grows, and one line may be huge.
inline constexpr std::size_t kLogTailMaxBytes = 4 << 20;
inline constexpr std::size_t kThreadDetailChars = 80;

std::vector<SwitcherItem> switcher_folders(const std::vector<Root>& roots);
std::vector<SwitcherItem> switcher_threads(const std::vector<plane::Thread>& threads);
std::vector<SwitcherItem> switcher_agents(const std::vector<Json>& instances);

// The newest complete lines of a regular file, newest first, at most `lines`, from at most `max_bytes`
// read off its end (a line cut by that bound is left out). Without "\n" and a "\r" before it. Nothing
// when the file cannot be read or is not a regular file.
std::vector<std::string> log_tail(const std::filesystem::path& file, std::size_t lines, std::size_t max_bytes);

// The files that log lines (newest first) name inside a shared folder, at most kLogFiles; each full path
// is added to `listed` and one already there is skipped.
std::vector<SwitcherItem> log_files(const std::vector<std::string>& lines, const std::vector<Root>& roots,
                                    std::set<std::string>& listed);

// The handed files, newest first, from at most kHandedFiles of them; `listed` as above.
std::vector<SwitcherItem> handed_files(const std::filesystem::path& dir, std::set<std::string>& listed,
                                       const std::atomic<bool>& stop);

// The score of a candidate for a query already trimmed (lower ranks first), none when it does not match:
// the match's byte offset in "title kind detail", plus 1000 when the title alone does not match.
std::optional<std::size_t> switcher_score(std::string_view query, const SwitcherItem& item, std::string_view kind);

// What a pick of a folder or a file hands to the opener: the real folder (links resolved) with a final
// "/", so that a file put in its place since is never opened. For a file, the folder that holds it, which
// must lie inside its root. The owner's reason when it cannot be opened.
Result<std::string> folder_to_open(const SwitcherTarget& target);

// Sends the files from the log of config_dir, wakes, then sends the handed files of handed_dir (unless
// stopped) and wakes again.
void local_files_job(chan::Sender<std::vector<SwitcherItem>> out, std::filesystem::path config_dir,
                     std::filesystem::path handed_dir, std::vector<Root> roots,
                     std::shared_ptr<const std::atomic<bool>> stop, Wake wake);
// Asks the service for the agent's threads (when an instance is given) and the account's agents; sends
// one list (threads, then agents; a failed call gives none), then wakes.
void threads_job(chan::Sender<std::vector<SwitcherItem>> out, std::optional<std::int64_t> instance, std::string base,
                 std::string key, Wake wake);

struct SwitcherJobs {
  chan::Receiver<std::vector<SwitcherItem>> files;
  chan::Receiver<std::vector<SwitcherItem>> service;
  // Set when the switcher closes, so a walk still running stops early.
  std::shared_ptr<std::atomic<bool>> stop;
};
SwitcherJobs start_switcher_jobs(const Config& config, std::filesystem::path config_dir,
                                 std::filesystem::path handed_dir, Wake wake);

}  // namespace parvisel::shell
