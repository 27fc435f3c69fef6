// Where config.json lives, how it is loaded and saved, and the writers that change one field of it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/config/config.hpp"
#include "core/config/sweep.hpp"
#include "core/platform/folders.hpp"
#include "core/util/fs.hpp"
#include "core/util/process.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::config {

std::mutex SAVE;

namespace {

constexpr const char* kFileName = "config.json";

// How every load reads the file (read_kept follows only a link to a regular file): never through a link,
// never waiting on a FIFO, never past the bound.
constexpr fs::Reading kReading{.follow_link = false, .max = kMaxBytes};

std::string unreadable(const std::string& name, const std::string& why) { return name + " cannot be read: " + why; }

std::unexpected<fs::ReadError> read_error(fs::ReadError::Kind kind, std::string why) {
  return std::unexpected(fs::ReadError{kind, std::move(why)});
}

// Where a link at path leads, when it leads to a regular file (an owner who keeps config.json with their
// dotfiles): that file, every link resolved. Nullopt when no link is there. A link to anything else is
// never followed, and refused like what it leads to.
Expected<std::optional<std::filesystem::path>, fs::ReadError> link_target(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;  // the read tells the rest
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
      return read_error(fs::ReadError::Kind::Refused, "it is a link to a file that does not exist");
    return read_error(fs::ReadError::Kind::Failed, last_os_error());
  }
  if (!S_ISREG(st.st_mode))
    return read_error(fs::ReadError::Kind::Refused, "it is a link to something that is not a regular file");
  auto target = fs::canonical(path);
  if (!target) return read_error(fs::ReadError::Kind::Failed, target.error());
  return std::optional(std::move(*target));
}

// The file's bytes, through a link to a regular file. Never waits on a FIFO, never past the bound.
fs::ReadResult read_kept(const std::filesystem::path& path) {
  auto target = link_target(path);
  if (!target) return std::unexpected(target.error());
  // The target has no link left in it: one swapped in meanwhile is refused, never followed.
  return fs::read_file(target->value_or(path), kReading);
}

// The owner's file is kept under a name of its own, never replaced.
Status put_aside(int folder, const std::string& name) {
  struct stat st{};
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string base = name + ".unreadable-" + std::to_string(now);
  for (int n = 1; n <= 1000; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return fail(last_os_error());
    if (::renameat(folder, name.c_str(), folder, aside.c_str()) != 0) return fail(last_os_error());
    return {};
  }
  return fail("there is no free name to keep the unreadable settings file aside");
}

// Before a save replaces the file: one that no load takes (it reads but does not parse, or it is no
// regular file, or too large) is kept aside; a link is kept aside itself, never what it leads to. One that
// fails to read may be whole, so the save fails and leaves it.
Status set_aside_if_unreadable(int folder, const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  auto bytes = read_kept(path);
  if (bytes) {
    if (from_text(*bytes)) return {};
  } else if (bytes.error().kind == fs::ReadError::Kind::Missing) {
    return {};
  } else if (bytes.error().kind == fs::ReadError::Kind::Failed) {
    return fail(unreadable(name, bytes.error().text));
  }
  return put_aside(folder, name);
}

// Older versions saved through one fixed temporary name; one they left behind is cleared away, and
// what cannot be cleared fails the save as it did then.
Status remove_old_temporary(int folder, std::filesystem::path name) {
  name.replace_extension("json.tmp");
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
  return {};
}

// Load (checked), change, save. A file that does not load stops the writer before the change: saving
// would put the defaults and one setting in place of the owner's keys and shares.
template <class Change>
Status change_saved(Change change) {
  SaveLock lock;
  auto c = PARVISEL_TRY(Config::load_checked());
  change(c);
  return c.save();
}

}  // namespace

SaveLock::SaveLock() : threads_(SAVE) { (void)lock_folder(true); }

SaveLock::SaveLock(std::try_to_lock_t) : threads_(SAVE, std::try_to_lock) {
  if (threads_.owns_lock() && !lock_folder(false)) threads_.unlock();
}

bool SaveLock::lock_folder(bool wait) {
  const std::filesystem::path folder = dir();
  if (!fs::create_dirs(folder)) return true;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  int locked;
  while ((locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
  }
  if (locked == 0) {
    folder_ = fd;
    return true;
  }
  const bool taken = errno == EWOULDBLOCK;
  ::close(fd);
  return !taken;
}

SaveLock::~SaveLock() {
  if (folder_ >= 0) ::close(folder_);  // closing the only descriptor of the lock releases it
}

std::filesystem::path dir() {
  if (const char* home = std::getenv("PARVISEL_HOME"); home != nullptr && text::valid_utf8(home))
    return std::filesystem::path(home);
  return platform::config_folder(fs::home_dir());
}

Config Config::load() { return load_from(dir() / kFileName); }

Config Config::load_from(const std::filesystem::path& path) { return load_checked_from(path).value_or(Config{}); }

Result<Config> Config::load_checked() { return load_checked_from(dir() / kFileName); }

Result<Config> Config::load_checked_from(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  auto bytes = read_kept(path);
  if (!bytes) {
    if (bytes.error().kind == fs::ReadError::Kind::Missing) return Config{};  // nothing there to keep
    return fail(unreadable(name, bytes.error().text));
  }
  auto parsed = from_text(*bytes);
  if (!parsed) return fail(unreadable(name, parsed.error()));
  return std::move(*parsed);
}

Config load_at_start() {
  const std::filesystem::path folder_path = dir();
  auto folder = fs::open_folder(folder_path);
  if (!folder) return Config{};  // a first run: nothing to tidy or load
  remove_stale_temps_below(folder->get());
  // A save through a link writes its temporary beside the file the link leads to.
  if (auto linked = linked_file()) remove_stale_temps_beside(*linked);
  // Reading needs no lock; keeping the file aside does, and another copy may hold it for long (a save of
  // its own on a slow disk): the window never waits for it.
  const SaveLock lock(std::try_to_lock);
  auto bytes = read_kept(folder_path / kFileName);
  if (bytes) return from_text(*bytes).value_or(Config{});
  // Only what no load would ever take goes aside; a file that does not parse is the owner's to mend.
  if (bytes.error().kind == fs::ReadError::Kind::Refused) {
    if (lock) {
      (void)put_aside(folder->get(), kFileName);
    } else {
      std::fprintf(stderr,
                   "parvisel: %s cannot be read (%s) and stays in place: another program holds the configuration "
                   "folder's lock\n",
                   kFileName, bytes.error().text.c_str());
      std::fflush(stderr);
    }
  }
  return Config{};
}

std::optional<std::filesystem::path> linked_file() {
  auto target = link_target(dir() / kFileName);
  if (!target) return std::nullopt;
  return *target;
}

Status Config::save() const { return save_to(dir() / kFileName); }

Status Config::save_to(const std::filesystem::path& path) const {
  const auto parent = path.parent_path();
  if (!parent.empty())
    if (auto made = fs::create_dirs(parent); !made) return made;
  auto folder = fs::open_folder(parent.empty() ? std::filesystem::path(".") : parent);
  if (!folder) return fail(os_error_text(folder.error()));
  if (!parent.empty()) ::fchmod(folder->get(), 0700);  // best effort: the save goes on without it
  const std::string name = path.filename().native();
  if (auto aside = set_aside_if_unreadable(folder->get(), path); !aside) return aside;
  if (auto cleared = remove_old_temporary(folder->get(), name); !cleared) return cleared;
  // A fresh temporary name per save, so writers of other processes never write into each other's file.
  const fs::AtomicWrite how{.mode = 0600, .sync = true};
  auto target = link_target(path);
  if (!target) return fail(unreadable(name, target.error().text));
  // Through a link, the file it leads to is replaced in its own folder: the owner's link stays.
  if (*target) return fs::write_atomic(**target, to_text(*this), how);
  return fs::write_atomic_at(folder->get(), name, to_text(*this), how);
}

std::string Config::machine_name() const {
  if (!name.empty()) return name;
  auto ran = process::run({"hostname"});
  if (!ran) return "desktop";
  const std::string out = text::lossy_utf8(ran->out);
  std::string_view host = text::trim(out);
  host = host.substr(0, host.find('.'));
  return host.empty() ? "desktop" : std::string(host);
}

std::string id_base(const Config& config) {
  if (config.id_base.empty()) return std::string(kBuiltInIdBase);
  std::string_view base = config.id_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

Level BrowserCfg::level(std::string_view capability) const {
  if (auto it = allow.find(std::string(capability)); it != allow.end())
    return level_named(it->second).value_or(Level::Ask);
  return capability == "screenshot" ? Level::Allowed : Level::Ask;
}

Result<int> open_append_private(const std::filesystem::path& path) {
  // Without waiting: a FIFO in the file's place would hold the writer until a reader came.
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == ENOENT && path.has_parent_path()) {
    // Folders are made only when missing: an append to a log is frequent, and costs one open this way.
    PARVISEL_TRY(fs::create_dirs(path.parent_path()));
    fd = ::open(path.c_str(), flags, 0600);
  }
  if (fd < 0) {
    if (errno == ENXIO || errno == ELOOP || errno == EISDIR)
      return fail(path.filename().string() + " is not a regular file");
    return fail(last_os_error());
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path.filename().string() + " is not a regular file");
  }
  // A regular file never waits; its writes go on as they always did.
  (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Status store_browser_lent() {
  return change_saved([](Config& c) { c.browser.enabled = true; });
}

Status store_capability_allowed(std::string_view capability) {
  return change_saved([&](Config& c) { c.browser.set_level(capability, Level::Allowed); });
}

Status store_seat(std::int64_t thread_id, std::string_view token) {
  return change_saved([&](Config& c) { c.seats[std::to_string(thread_id)] = std::string(token); });
}

Status store_thread(std::int64_t thread_id) {
  return change_saved([&](Config& c) { c.thread_id = thread_id; });
}

}  // namespace parvisel::config
