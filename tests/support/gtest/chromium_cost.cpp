// ctest counts each test at the cores tests/costs.cmake gives it (PARVISEL_TEST_CORES in the test's
// environment), and a headless chromium keeps two busy. Every test program compiles this: it stands in
// for posix_spawn and posix_spawnp, and a chromium started by a test counted at fewer is refused (EPERM)
// and fails the test, naming the fixture that counts it. Outside ctest the variable is unset and every
// spawn goes through.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/browser/discovery.hpp"

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> file_id(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::vector<std::string> path_entries() {
  std::vector<std::string> entries;
  const char* raw = std::getenv("PATH");
  std::string_view rest = raw != nullptr ? raw : "";
  while (!rest.empty()) {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    if (colon > 0) entries.emplace_back(rest.substr(0, colon));
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return entries;
}

// The files a chromium starts from here, as PATH names them when the program starts: a test may point
// PATH at stand-ins of the same names later.
const std::vector<FileId>& chromium_files() {
  static const std::vector<FileId> files = [] {
    std::vector<FileId> out;
    for (const std::string& entry : path_entries())
      for (std::string_view name : parvisel::browser::kProgramNames)
        if (auto id = file_id(entry + "/" + std::string(name))) out.push_back(*id);
    return out;
  }();
  return files;
}
[[maybe_unused]] const std::vector<FileId>& chromium_files_at_start = chromium_files();

// The file a spawn runs: the path, or for posix_spawnp a name without a slash as PATH finds it.
std::optional<FileId> spawned(const char* file, bool search) {
  if (!search || std::string_view(file).find('/') != std::string_view::npos) return file_id(file);
  for (const std::string& entry : path_entries()) {
    const std::string path = entry + "/" + file;
    if (::access(path.c_str(), X_OK) == 0)
      if (auto id = file_id(path)) return id;
  }
  return std::nullopt;
}

// The error that refuses this spawn, or 0.
int refusal(const char* file, bool search) {
  const char* counted = std::getenv("PARVISEL_TEST_CORES");
  if (counted == nullptr || std::atoi(counted) >= 2) return 0;
  const std::optional<FileId> id = spawned(file, search);
  if (!id || std::find(chromium_files().begin(), chromium_files().end(), *id) == chromium_files().end()) return 0;
  ADD_FAILURE() << "this test starts a chromium (" << file << ") while ctest counts it at " << counted
                << " core: put it on a fixture derived from parvisel::test::StartsChromium "
                   "(tests/support/starts_chromium.hpp), whose tests tests/costs.cmake counts at two";
  return EPERM;
}

template <class Fn>
Fn next_of(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (const int error = refusal(path, false); error != 0) return error;
  static const auto real = next_of<decltype(&posix_spawn)>("posix_spawn");
  return real(pid, path, actions, attr, argv, envp);
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (const int error = refusal(file, true); error != 0) return error;
  static const auto real = next_of<decltype(&posix_spawnp)>("posix_spawnp");
  return real(pid, file, actions, attr, argv, envp);
}
