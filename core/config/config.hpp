#pragma once
// The records of config.json and the store that loads and saves it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/words.hpp"
#include "core/util/result.hpp"

namespace parvisel::config {

// One shared folder.
struct Root {
  std::string name;
  std::string path;  // absolute canonical path, UTF-8
  StoredMode mode;

  bool operator==(const Root&) const = default;
};

// Browser-lending settings (the "browser" object).
struct BrowserCfg {
  bool enabled = false;
  std::string path;
  bool headless = false;
  std::vector<std::string> sites;
  std::vector<std::string> args;
  std::map<std::string, std::string> allow;  // sorted by the bytes of the key
  std::uint32_t point_secs = 0;

  // A capability's level ("screenshot", "script", "devtools"): a word other than "off" or "allowed" asks,
  // and one never set asks too, but for screenshots.
  Level level(std::string_view capability) const;
  void set_level(std::string_view capability, Level level) { allow[std::string(capability)] = level_word(level); }

  bool operator==(const BrowserCfg&) const = default;
};

// The whole of config.json; fields in the order the writer emits them.
struct Config {
  std::string key;
  std::string refresh_token;
  std::int64_t key_expires_at = 0;
  std::string account_email;
  std::string id_base;
  std::optional<std::int64_t> instance_id;
  std::string agent_name;
  std::string name;
  std::vector<Root> roots;
  std::optional<std::int64_t> thread_id;
  std::string theme;
  std::optional<std::array<float, 4>> window;
  std::string layout;
  float zoom = 0.0f;
  std::string browser_source;
  std::optional<bool> web_answers;
  BrowserCfg browser;
  std::map<std::string, std::string> seats;  // thread id in decimal -> seat token

  bool operator==(const Config&) const = default;

  // config.json in the configuration folder; the default Config when it does not load.
  static Config load();
  static Config load_from(const std::filesystem::path& path);
  // For writers that must never replace the owner's file: the default Config when config.json does not
  // exist, an error when it exists but does not read (a failing disk, no regular file, larger than
  // kMaxBytes) or does not parse. A load follows a link only to a regular file, and never waits on the
  // file.
  static Result<Config> load_checked();
  static Result<Config> load_checked_from(const std::filesystem::path& path);
  // Atomic (temporary file, then rename). A target that no load takes (it reads but does not parse, or
  // it is no regular file or too large) is first moved aside to "<name>.unreadable-<unix time>"; one
  // that fails to read fails the save and stays as it is. A link to a regular file stays: the file it
  // leads to is replaced, in its own folder.
  Status save() const;
  Status save_to(const std::filesystem::path& path) const;

  // This computer's name for the agent: "name", else the host name before its first ".", else "desktop".
  std::string machine_name() const;
};

// A larger config.json is no settings file: no load reads it.
inline constexpr std::size_t kMaxBytes = 4 << 20;

// Once at start, before anything else reads or writes the configuration folder: removes the temporaries
// writers killed in an earlier run left there, keeps aside a config.json that no load would ever take (no
// regular file, or larger than kMaxBytes), and gives the Config as Config::load does. Never waits for the
// configuration lock: while another program holds it, such a file stays in place, said on standard error.
Config load_at_start();

// The regular file that config.json is a link to, when it is one (an owner who keeps it with their
// dotfiles): as private as the configuration folder.
std::optional<std::filesystem::path> linked_file();

// The exact text of config.json for a Config.
std::string to_text(const Config& config);
// Reads config.json text by the strict rules; fails as a whole.
Result<Config> from_text(std::string_view text);

// The address at which the service answers when "id_base" is empty.
inline constexpr std::string_view kBuiltInIdBase = "https://yeb.ai";

// The service's base address: "id_base" without trailing "/", else the built-in address.
std::string id_base(const Config& config);

// The configuration folder (not cached, nothing created).
std::filesystem::path dir();

// Held for every load-change-save of config.json; no other lock is taken while it is held.
extern std::mutex SAVE;

// Held for every load-change-save instead of SAVE alone: SAVE orders this process's threads, and an
// advisory lock (flock) on the configuration folder, made when missing, orders other processes, which
// a mutex cannot reach. When the folder cannot be locked, only SAVE is held and the save goes on.
class SaveLock {
 public:
  SaveLock();
  // Without waiting: held only when no other thread or process holds it (see owns_lock).
  explicit SaveLock(std::try_to_lock_t);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  bool owns_lock() const { return threads_.owns_lock(); }
  explicit operator bool() const { return owns_lock(); }

 private:
  // False only when another process holds the folder's lock and wait is false.
  bool lock_folder(bool wait);

  std::unique_lock<std::mutex> threads_;
  int folder_ = -1;
};

// Opens a private append-only file (mode 0600 when created), creating its folders; without waiting, and
// only a regular file, never through a link. Returns the descriptor.
Result<int> open_append_private(const std::filesystem::path& path);

// Configuration writers: each takes a SaveLock, loads, changes one field, saves.
Status store_browser_lent();
Status store_capability_allowed(std::string_view capability);
Status store_seat(std::int64_t thread_id, std::string_view token);
Status store_thread(std::int64_t thread_id);

}  // namespace parvisel::config

namespace parvisel {
using config::BrowserCfg;
using config::Config;
using config::Root;
}  // namespace parvisel
