#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/config/config.hpp"
#include "core/platform/folders.hpp"
#include "core/util/fs.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

using parvisel::Config;
using parvisel::Root;
using parvisel::test::EnvGuard;
using parvisel::test::slurp;
using parvisel::test::TempDir;
namespace config = parvisel::config;
namespace stdfs = std::filesystem;

namespace {

mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The configuration folder pointed at a fresh temporary folder for one test.
struct Home {
  TempDir tmp;
  stdfs::path dir = tmp / "home/parvisel";
  EnvGuard env{"PARVISEL_HOME", dir.string()};
  stdfs::path file() const { return dir / "config.json"; }
};

}  // namespace

TEST(ConfigDir, FollowsTheHomeVariableWhenItIsUtf8) {
  EnvGuard home("HOME", "/home/someone");
  EnvGuard xdg("XDG_CONFIG_HOME", std::nullopt);
  const auto platform_dir = parvisel::platform::config_folder_for(parvisel::platform::current_os(),
                                                                   stdfs::path("/home/someone"), std::nullopt);
  {
    EnvGuard env("PARVISEL_HOME", "/data/pv é");
    EXPECT_EQ(config::dir(), stdfs::path("/data/pv é"));
  }
  {
    EnvGuard env("PARVISEL_HOME", "/data/\xFF");
    EXPECT_EQ(config::dir(), platform_dir);
  }
  EnvGuard env("PARVISEL_HOME", std::nullopt);
  EXPECT_EQ(config::dir(), platform_dir);
}

TEST(ConfigStore, FirstWriterCreatesAPrivateCompleteFile) {
  Home home;
  EXPECT_EQ(Config::load(), Config{});
  EXPECT_FALSE(stdfs::exists(home.dir));  // loading creates nothing

  ASSERT_TRUE(config::store_seat(12, "seat-token").has_value());
  Config want;
  want.seats["12"] = "seat-token";
  EXPECT_EQ(slurp(home.file()), config::to_text(want));
  EXPECT_EQ(mode_of(home.dir), 0700u);
  EXPECT_EQ(mode_of(home.file()), 0600u);
  EXPECT_EQ(names_in(home.dir), std::vector<std::string>{"config.json"});
}

TEST(ConfigStore, WritersChangeOnlyTheirField) {
  Home home;
  Config start;
  start.key = "k";
  start.roots = {Root{"docs", "/d", "ask"}};
  start.browser.allow["script"] = "off";
  start.seats["3"] = "old";
  ASSERT_TRUE(start.save().has_value());

  ASSERT_TRUE(config::store_browser_lent().has_value());
  ASSERT_TRUE(config::store_capability_allowed("script").has_value());
  ASSERT_TRUE(config::store_capability_allowed("devtools").has_value());
  ASSERT_TRUE(config::store_seat(3, "new").has_value());
  ASSERT_TRUE(config::store_seat(-4, "neg").has_value());
  ASSERT_TRUE(config::store_thread(77).has_value());

  Config want = start;
  want.browser.enabled = true;
  want.browser.allow = {{"devtools", "allowed"}, {"script", "allowed"}};
  want.seats = {{"-4", "neg"}, {"3", "new"}};
  want.thread_id = 77;
  EXPECT_EQ(Config::load(), want);
}

TEST(ConfigStore, TemporaryFileIsReplacedNeverFollowed) {
  Home home;
  ASSERT_TRUE(parvisel::fs::create_dirs(home.dir).has_value());
  const auto temp = home.dir / "config.json.tmp";

  home.tmp.write("home/parvisel/config.json.tmp", "left by a failed save");
  ASSERT_TRUE(config::store_thread(1).has_value());
  EXPECT_EQ(names_in(home.dir), std::vector<std::string>{"config.json"});

  const auto outside = home.tmp.write("outside.txt", "keep me");
  ASSERT_EQ(::symlink(outside.c_str(), temp.c_str()), 0);
  ASSERT_TRUE(config::store_thread(2).has_value());
  EXPECT_EQ(slurp(outside), "keep me");
  EXPECT_EQ(Config::load().thread_id, 2);
  EXPECT_EQ(mode_of(home.file()), 0600u);
  EXPECT_EQ(names_in(home.dir), std::vector<std::string>{"config.json"});
}

TEST(ConfigStore, FailedSaveLeavesTheFileAsItWas) {
  Home home;
  ASSERT_TRUE(config::store_thread(5).has_value());
  const std::string before = slurp(home.file());
  home.tmp.write("home/parvisel/config.json.tmp/blocker", "");  // a folder where the temporary goes

  auto saved = config::store_thread(6);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  EXPECT_EQ(slurp(home.file()), before);

  const auto file_as_parent = home.tmp.write("plain", "x") / "config.json";
  EXPECT_FALSE(Config{}.save_to(file_as_parent).has_value());
}

TEST(ConfigStore, UnreadableFileIsKeptAsideNotOverwritten) {
  Home home;
  const std::string broken[] = {"{\"key\": \"owner-key\", \"roots\": [{\"name\": \"x\"}]}",
                                "{\"key\": \"owner-key\",,"};
  for (const auto& text : broken) {
    home.tmp.write("home/parvisel/config.json", text);
    EXPECT_EQ(Config::load(), Config{});
    ASSERT_TRUE(config::store_seat(1, "s").has_value());
    EXPECT_EQ(Config::load().seats.at("1"), "s");
  }
  // Both broken files survive under names of their own, even when made in the same second.
  std::vector<std::string> kept;
  for (const auto& name : names_in(home.dir)) {
    if (name == "config.json") continue;
    EXPECT_TRUE(name.starts_with("config.json.unreadable-")) << name;
    kept.push_back(slurp(home.dir / name));
  }
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> want(std::begin(broken), std::end(broken));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(kept, want);
}

TEST(ConfigStore, LoadGivesTheDefaultForAnythingUnreadable) {
  TempDir tmp;
  EXPECT_EQ(Config::load_from(tmp / "missing.json"), Config{});
  EXPECT_EQ(Config::load_from(tmp.write("bytes.json", "{\"key\": \"\xC3\x28\"}")), Config{});
  EXPECT_EQ(Config::load_from(tmp.mkdir("folder.json")), Config{});
  EXPECT_EQ(Config::load_from(tmp.write("ok.json", "{\"key\": \"k\"}")).key, "k");
}

TEST(ConfigStore, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
  Home home;
  constexpr int rounds = 60;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    size_t seen = 0;
    while (!done) {
      Config c = Config::load();
      const size_t now = c.seats.size() + c.roots.size();
      if (now < seen) ++torn;  // a partial or default file would shrink what was already there
      seen = std::max(seen, now);
    }
  });
  std::thread seats([] {
    for (int i = 0; i < rounds; ++i) ASSERT_TRUE(config::store_seat(i, "seat" + std::to_string(i)).has_value());
  });
  std::thread roots([] {
    for (int i = 0; i < rounds; ++i) {
      std::lock_guard lock(config::SAVE);
      Config c = Config::load();
      c.roots.push_back(Root{"r" + std::to_string(i), "/r", "read"});
      ASSERT_TRUE(c.save().has_value());
    }
  });
  seats.join();
  roots.join();
  done = true;
  reader.join();

  Config c = Config::load();
  EXPECT_EQ(c.seats.size(), static_cast<size_t>(rounds));
  ASSERT_EQ(c.roots.size(), static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) EXPECT_EQ(c.roots[i].name, "r" + std::to_string(i));
  EXPECT_EQ(torn, 0);
}

TEST(ConfigStore, TwoProcessesSavingAtOnceLoseNothing) {
  // In memory where the system offers it: 800 flushed saves one after another take seconds on a disk.
  std::optional<EnvGuard> in_memory;
  if (stdfs::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  Home home;
  constexpr int each = 400;
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < each; ++i)
        if (!config::store_seat(w * each + i, "seat")) ++failed;
      ::_exit(failed == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed in process " << pid;
  }
  EXPECT_EQ(Config::load().seats.size(), static_cast<size_t>(2 * each));
  EXPECT_EQ(names_in(home.dir), std::vector<std::string>{"config.json"});
}

TEST(ConfigStore, AppendFileIsPrivateAndAppends) {
  TempDir tmp;
  const auto log = tmp / "a/b/log.jsonl";
  for (const char* line : {"one\n", "two\n"}) {
    auto fd = config::open_append_private(log);
    ASSERT_TRUE(fd.has_value()) << fd.error();
    ASSERT_EQ(::write(*fd, line, 4), 4);
    ::close(*fd);
  }
  EXPECT_EQ(slurp(log), "one\ntwo\n");
  EXPECT_EQ(mode_of(log), 0600u);

  const auto shared = tmp.write("shared.jsonl", "x");
  ::chmod(shared.c_str(), 0644);
  auto fd = config::open_append_private(shared);
  ASSERT_TRUE(fd.has_value());
  ::close(*fd);
  EXPECT_EQ(mode_of(shared), 0644u);

  auto blocked = config::open_append_private(tmp.write("file", "") / "log.jsonl");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos);
}

TEST(ConfigServices, MachineNameFromHostname) {
  TempDir tmp;
  const auto bin = tmp.mkdir("bin");
  const auto out = tmp / "out";
  tmp.write("bin/hostname", "#!/bin/sh\n/bin/cat '" + out.string() + "'\n");
  ::chmod((bin / "hostname").c_str(), 0755);
  EnvGuard path("PATH", bin.string());

  const std::pair<std::string, std::string> cases[] = {
      {"mac-mini.local\n", "mac-mini"}, {"", "desktop"},         {"  \n", "desktop"},
      {".x", "desktop"},                {" \tbox \n", "box"},    {"b\xFFx\n", "b\uFFFDx"},
      {"a.b.c", "a"},
  };
  for (const auto& [printed, want] : cases) {
    tmp.write("out", printed);
    EXPECT_EQ(Config{}.machine_name(), want) << printed;
  }
  Config named;
  named.name = " my.mac ";
  EXPECT_EQ(named.machine_name(), " my.mac ");

  EnvGuard nowhere("PATH", (tmp / "empty").string());
  EXPECT_EQ(Config{}.machine_name(), "desktop");
}

TEST(ConfigServices, IdBaseAndBrowserLevels) {
  const std::pair<std::string, std::string> bases[] = {
      {"", std::string(config::BUILT_IN_ID_BASE)},
      {"https://id.example.test", "https://id.example.test"},
      {"https://id.example.test/", "https://id.example.test"},
      {"https://id.example.test///", "https://id.example.test"},
  };
  for (const auto& [stored, want] : bases) {
    Config c;
    c.id_base = stored;
    EXPECT_EQ(config::id_base(c), want) << stored;
  }

  parvisel::BrowserCfg b;
  EXPECT_EQ(b.level("screenshot"), "allowed");
  EXPECT_EQ(b.level("script"), "ask");
  EXPECT_EQ(b.level("devtools"), "ask");
  b.allow = {{"screenshot", "off"}, {"script", "allowed"}, {"devtools", "maybe"}};
  EXPECT_EQ(b.level("screenshot"), "off");
  EXPECT_EQ(b.level("script"), "allowed");
  EXPECT_EQ(b.level("devtools"), "ask");
}

TEST(ConfigStore, CheckedLoadTellsAMissingFileFromOneThatDoesNotRead) {
  Home home;
  EXPECT_EQ(Config::load_checked(), Config{});  // no folder yet
  TempDir other;
  const auto blocker = other.write("blocker", "x");
  EXPECT_EQ(Config::load_checked_from(blocker / "config.json"), Config{});  // its folder is a file

  home.tmp.write("home/parvisel/config.json", "{\"key\": ");
  auto broken = Config::load_checked();
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("config.json cannot be read: ")) << broken.error();
  home.tmp.mkdir("home/parvisel/dir.json");
  EXPECT_FALSE(Config::load_checked_from(home.dir / "dir.json").has_value());

  Config saved;
  saved.key = "k";
  ASSERT_TRUE(saved.save_to(home.file()).has_value());
  EXPECT_EQ(Config::load_checked(), saved);
}
