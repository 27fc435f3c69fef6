/*
 * Locates a Chromium-family browser, prepares its profile folder, builds its command line and
 * reads back the port it listens on. Both searches try the fixed application bundles before PATH:
 * find_executable stops at the first hit, installed gathers one row per display name. The profile
 * path ties the rest together: ensure_profile makes the folder, launch_arguments points the
 * browser at it, and read_active_port reads the file the browser writes there once it runs.
 */
#include "core/browser/discovery.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

namespace fs = std::filesystem;

namespace {

struct Bundle {
  std::string_view name;
  std::string_view path;
};
// Order is preference, since find_executable takes the first that exists. The names must match
// those in kPairs letter for letter, or a browser present both as a bundle and on PATH would get
// two rows.
constexpr std::array<Bundle, 4> kBundles{{
    {"Google Chrome", "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"},
    {"Chromium", "/Applications/Chromium.app/Contents/MacOS/Chromium"},
    {"Brave", "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser"},
    {"Microsoft Edge", "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge"},
}};

// The error_code overload turns a failed lookup, such as a folder that may not be read, into "not
// there" instead of an exception.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The absolute entries of PATH; an empty or relative entry would find a program in whatever folder
// the application happens to run in.
std::optional<std::vector<fs::path>> search_path() {
  const char* raw = std::getenv("PATH");
  if (raw == nullptr) return std::nullopt;
  std::vector<fs::path> entries;
  const std::string_view all(raw);
  // One malformed byte drops the whole of PATH, not just the entry it is in.
  if (!text::valid_utf8(all)) return entries;
  size_t start = 0;
  for (;;) {
    const size_t colon = all.find(':', start);
    // Without a further colon the count is npos, which takes the rest of the string.
    // "/usr/bin::bin:/opt" yields "/usr/bin" and "/opt"; the empty entry and "bin" are passed
    // over.
    const std::string_view entry = all.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (entry.starts_with('/')) entries.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return entries;
}

std::optional<fs::path> on_path(const std::vector<fs::path>& entries, std::string_view program) {
  for (const fs::path& entry : entries)
    if (regular_file(entry / program)) return entry / program;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_executable(std::string_view configured) {
  if (!configured.empty()) {
    // A configured path where nothing exists ends the search with no result; no other browser is
    // put in its place.
    if (exists_any(fs::path(configured))) return fs::path(configured);
    return std::nullopt;
  }
  for (const Bundle& b : kBundles)
    if (exists_any(fs::path(b.path))) return fs::path(b.path);
  const std::vector<fs::path> entries = search_path().value_or(std::vector<fs::path>{});
  // Names are the outer loop, so their order outranks that of PATH: "chromium" in the last folder
  // wins over "google-chrome" in the first.
  for (std::string_view program : kProgramNames)
    if (auto found = on_path(entries, program)) return found;
  return std::nullopt;
}

std::vector<Installed> installed() {
  std::vector<Installed> rows;
  auto has = [&](std::string_view name) {
    for (const Installed& r : rows)
      if (r.name == name) return true;
    return false;
  };
  for (const Bundle& b : kBundles)
    if (exists_any(fs::path(b.path))) rows.push_back({std::string(b.name), fs::path(b.path)});
  const auto entries = search_path();
  if (!entries) return rows;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPairs{{{"Google Chrome", "google-chrome"},
                                                                                 {"Chromium", "chromium"},
                                                                                 {"Chromium", "chromium-browser"},
                                                                                 {"Brave", "brave-browser"},
                                                                                 {"Microsoft Edge", "microsoft-edge"}}};
  for (const auto& [name, program] : kPairs) {
    // Skips a browser already listed from its bundle, and "chromium-browser" once "chromium" was
    // found.
    if (has(name)) continue;
    if (auto found = on_path(*entries, program)) rows.push_back({std::string(name), *found});
  }
  return rows;
}

Status ensure_profile(const fs::path& profile) {
  std::error_code ec;
  fs::create_directories(profile, ec);
  // create_directories returns false for a folder that already exists, so only the error code
  // tells a failure.
  if (ec) return fail(ec.message());
  // The profile holds the owner's sign-ins to every site.
  if (::chmod(profile.c_str(), 0700) != 0) return fail(last_os_error());
  return {};
}

std::optional<std::uint16_t> port_of_line(std::string_view line) {
  std::string_view t = text::trim(line);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  // Leading zeros count for nothing, so the value is bounded as it grows rather than the digits counted.
  unsigned value = 0;
  // For "+09222" the value runs 0, 9, 92, 922, 9222. "65536" is refused at its last digit, and
  // because the bound is tested after each digit, the multiplication never starts from more than
  // 65535 and cannot overflow.
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<ActivePort> read_active_port(const fs::path& profile) {
  std::ifstream in(profile / kActivePortFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string first;
  std::string second;
  // A failed read leaves the string empty: an empty first line gives no port and so no result,
  // while a missing second line still gives the port with an empty path.
  std::getline(in, first);
  std::getline(in, second);
  if (first.ends_with('\r')) first.pop_back();
  auto port = port_of_line(first);
  if (!port) return std::nullopt;
  return ActivePort{*port, std::string(text::trim(second))};
}

std::vector<std::string> launch_arguments(const fs::path& program, const fs::path& profile, bool headless,
                                          const std::vector<std::string>& extra) {
  // Port 0 lets the browser choose a free port, which it then reports in the file read_active_port
  // reads.
  std::vector<std::string> argv{program.string(),
                                "--user-data-dir=" + profile.string(),
                                "--remote-debugging-port=0",
                                "--remote-debugging-address=127.0.0.1",
                                "--no-first-run",
                                "--no-default-browser-check",
                                "--disable-features=Translate,CalculateNativeWinOcclusion",
                                "--disable-backgrounding-occluded-windows",
                                "--disable-renderer-backgrounding",
                                "--disable-background-timer-throttling",
                                "about:blank"};
  if (headless) argv.emplace_back("--headless=new");
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

}  // namespace parvisel::browser
