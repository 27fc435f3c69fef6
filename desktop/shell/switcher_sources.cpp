// The switcher's candidates, their ranking and the folder a pick opens.
#include "desktop/shell/switcher_sources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "core/find/find.hpp"
#include "core/platform/system.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"
#include "core/util/thread.hpp"

namespace parvisel::shell {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kTailFirstRead = 64 << 10;

bool is_regular(const stdfs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const stdfs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in an open folder, without "." and ".."; the descriptor is taken and closed.
std::vector<std::string> names_in(int fd) {
  std::vector<std::string> out;
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return out;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

std::string_view cut_before(std::string_view text, std::string_view mark) {
  const auto at = text.find(mark);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// The real place of each shared folder, looked up once per gathering.
class RealRoots {
 public:
  std::optional<stdfs::path> of(const std::string& root) {
    auto [it, added] = seen_.try_emplace(root);
    if (added) {
      if (auto real = fs::canonical(root)) it->second = std::move(*real);
    }
    return it->second;
  }

 private:
  std::map<std::string, std::optional<stdfs::path>> seen_;
};

// Whether the file, links resolved, lies inside its shared folder: a link may point anywhere.
bool stays_inside(const stdfs::path& file, const std::string& root, RealRoots& real_roots) {
  const auto real_root = real_roots.of(root);
  if (!real_root) return false;
  auto real = fs::canonical(file);
  return real && fs::is_within(*real, *real_root);
}

}  // namespace

std::vector<SwitcherItem> switcher_folders(const std::vector<Root>& roots) {
  std::vector<SwitcherItem> out;
  for (const Root& r : roots) out.push_back({r.name, r.path, pick::Folder{r.path}});
  return out;
}

std::vector<SwitcherItem> switcher_threads(const std::vector<plane::Thread>& threads) {
  std::vector<SwitcherItem> out;
  for (const plane::Thread& t : threads) {
    std::string title = t.name.empty() ? "thread " + std::to_string(t.id) : t.name;
    out.push_back({std::move(title), std::string(text::first_chars(t.last, kThreadDetailChars)), pick::Thread{t.id}});
  }
  return out;
}

std::vector<SwitcherItem> switcher_agents(const std::vector<Json>& instances) {
  std::vector<SwitcherItem> out;
  for (const Json& a : instances) {
    std::string name = json::string_at(a, "name").value_or("");
    std::int64_t id = json::as_i64(json::at_or_null(a, "id")).value_or(0);
    out.push_back({name, json::string_at(a, "state").value_or(""), pick::Agent{std::move(name), id}});
  }
  return out;
}

std::vector<std::string> log_tail(const stdfs::path& file, std::size_t lines, std::size_t max_bytes) {
  // Not blocking on open: a FIFO in the log's place must not hold the caller.
  fs::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || lines == 0) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t limit = std::min(size, max_bytes);

  // Read backwards, doubling, until the end holds one line break more than the lines wanted.
  std::string tail;
  std::size_t want = std::min(limit, kTailFirstRead);
  while (true) {
    const std::size_t more = want - tail.size();
    std::string chunk(more, '\0');
    std::size_t got = 0;
    while (got < more) {
      const ssize_t n = ::pread(fd.get(), chunk.data() + got, more - got, static_cast<off_t>(size - want + got));
      if (n <= 0) return {};  // shrunk or failed under us: no lines rather than wrong ones
      got += static_cast<std::size_t>(n);
    }
    tail.insert(0, chunk);
    if (want == limit || static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n')) > lines) break;
    want = std::min(limit, want * 2);
  }

  std::string_view rest(tail);
  if (tail.size() < size) {
    // The first line was cut by where the read began.
    const auto first_break = rest.find('\n');
    rest = first_break == std::string_view::npos ? std::string_view{} : rest.substr(first_break + 1);
  }
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  std::vector<std::string> out;
  while (!rest.empty() && out.size() < lines) {
    const auto at = rest.rfind('\n');
    std::string_view line = at == std::string_view::npos ? rest : rest.substr(at + 1);
    rest = at == std::string_view::npos ? std::string_view{} : rest.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
  }
  return out;
}

std::vector<SwitcherItem> log_files(const std::vector<std::string>& lines, const std::vector<Root>& roots,
                                    std::set<std::string>& listed) {
  std::vector<SwitcherItem> out;
  RealRoots real_roots;
  for (const std::string& line : lines) {
    if (out.size() >= kLogFiles) break;
    auto parsed = json::parse_strict(line);
    if (!parsed) continue;
    const std::string what = json::string_at(*parsed, "what").value_or("");
    const auto space = what.find(' ');
    if (space == std::string::npos) continue;
    const std::string_view rest = std::string_view(what).substr(space + 1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view share = rest.substr(0, slash);
    const std::string_view p = rest.substr(slash + 1);
    const auto root = std::find_if(roots.begin(), roots.end(), [&](const Root& r) { return r.name == share; });
    if (root == roots.end()) continue;

    std::optional<std::string_view> chosen;
    for (std::string_view part : {p, cut_before(p, " ("), cut_before(p, ": ")}) {
      if (is_regular(stdfs::path(root->path) / part)) {
        chosen = part;
        break;
      }
    }
    if (!chosen || chosen->starts_with('/') || chosen->find("..") != std::string_view::npos) continue;
    const stdfs::path full = stdfs::path(root->path) / *chosen;
    if (listed.contains(full.string()) || !stays_inside(full, root->path, real_roots)) continue;
    listed.insert(full.string());
    const auto last = chosen->rfind('/');
    std::string title(last == std::string_view::npos ? *chosen : chosen->substr(last + 1));
    std::string detail = std::string(share) + " · " + json::string_at(*parsed, "tool").value_or("");
    out.push_back({std::move(title), std::move(detail), pick::File{full.string(), root->path}});
  }
  return out;
}

std::vector<SwitcherItem> handed_files(const stdfs::path& dir, std::set<std::string>& listed,
                                       const std::atomic<bool>& stop) {
  // Names and descriptors, not paths: the folder may hold a great many files.
  struct Found {
    std::size_t stamp = 0;
    std::string name;
    struct timespec mtime{};
  };
  fs::Fd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return {};
  const std::vector<std::string> stamps = names_in(::dup(top.get()));
  std::vector<Found> found;
  for (std::size_t s = 0; s < stamps.size(); ++s) {
    if (stop.load(std::memory_order_relaxed)) return {};
    fs::Fd stamp(::openat(top.get(), stamps[s].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (stamp.get() < 0) continue;  // a plain file beside the stamp folders, or one that cannot be listed
    for (std::string& name : names_in(::dup(stamp.get()))) {
      Found f{s, std::move(name), {}};
      struct stat st{};
      if (::fstatat(stamp.get(), f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) f.mtime = platform::modified_time(st);
      found.push_back(std::move(f));
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });

  std::vector<SwitcherItem> out;
  RealRoots real_roots;
  const std::string root = dir.string();
  std::size_t looked = 0;
  for (const Found& f : found) {
    if (looked == kHandedFiles) break;
    const stdfs::path path = dir / stamps[f.stamp] / f.name;
    // Only regular files count towards the limit: the walk above kept every entry to sort them once.
    if (!is_regular(path)) continue;
    ++looked;
    const std::string full = path.string();
    if (listed.contains(full) || !stays_inside(path, root, real_roots)) continue;
    listed.insert(full);
    out.push_back({f.name, "handed", pick::File{full, root}});
  }
  return out;
}

std::optional<std::size_t> switcher_score(std::string_view query, const SwitcherItem& item, std::string_view kind) {
  if (query.empty()) return 0;
  std::string text = item.title;
  text.append(" ").append(kind).append(" ").append(item.detail);
  const auto found = find::matches(text, query);
  if (!found) return std::nullopt;
  return found->first + (find::matches(item.title, query) ? 0 : 1000);
}

Result<std::string> folder_to_open(const SwitcherTarget& target) {
  stdfs::path folder;
  std::optional<std::string> root;
  if (const auto* f = std::get_if<pick::Folder>(&target)) {
    folder = f->path;
  } else if (const auto* file = std::get_if<pick::File>(&target)) {
    folder = stdfs::path(file->path).parent_path();
    root = file->root;
  } else {
    return std::unexpected(std::string("not a folder or a file"));
  }
  auto real = fs::canonical(folder);
  if (!real || !is_folder(*real)) return std::unexpected(std::string("That folder is no longer there."));
  if (root) {
    auto real_root = fs::canonical(*root);
    if (!real_root || !fs::is_within(*real, *real_root)) {
      return std::unexpected(std::string("Not opened: that file's folder is no longer inside the shared folder."));
    }
  }
  std::string text = real->string();
  if (!text.ends_with('/')) text += '/';
  return text;
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void local_files_job(chan::Sender<std::vector<SwitcherItem>> out, stdfs::path config_dir, stdfs::path handed_dir,
                     std::vector<Root> roots, std::shared_ptr<const std::atomic<bool>> stop, Wake wake) {
  // NOLINTEND(performance-unnecessary-value-param)
  // The log's files first: the handed folder's walk may take a while.
  std::set<std::string> listed;
  (void)out.send(log_files(log_tail(config_dir / "log.jsonl", kLogLines, kLogTailMaxBytes), roots, listed));
  if (wake) wake();
  auto handed = handed_files(handed_dir, listed, *stop);
  if (stop->load()) return;
  (void)out.send(std::move(handed));  // dropped when the switcher closed meanwhile
  if (wake) wake();
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void threads_job(chan::Sender<std::vector<SwitcherItem>> out, std::optional<std::int64_t> instance, std::string base,
                 std::string key, Wake wake) {
  // NOLINTEND(performance-unnecessary-value-param)
  auto plane = Plane::create(base, std::move(key));
  std::vector<SwitcherItem> items;
  if (instance) {
    if (auto threads = plane->threads(*instance)) items = switcher_threads(*threads);
  }
  if (auto agents = plane->instances_and_privacy()) {
    auto more = switcher_agents(agents->instances);
    items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  (void)out.send(std::move(items));  // dropped when the switcher closed or opened afresh
  if (wake) wake();
}

SwitcherJobs start_switcher_jobs(const Config& config, stdfs::path config_dir, stdfs::path handed_dir, Wake wake) {
  auto [files_tx, files_rx] = chan::channel<std::vector<SwitcherItem>>();
  auto [service_tx, service_rx] = chan::channel<std::vector<SwitcherItem>>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  start_detached(local_files_job, std::move(files_tx), std::move(config_dir), std::move(handed_dir), config.roots,
                 std::shared_ptr<const std::atomic<bool>>(stop), wake);
  start_detached(threads_job, std::move(service_tx), config.instance_id, config::id_base(config), config.key,
                 std::move(wake));
  return {std::move(files_rx), std::move(service_rx), std::move(stop)};
}

}  // namespace parvisel::shell
