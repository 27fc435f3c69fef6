#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "core/config/config.hpp"
#include "core/platform/folders.hpp"
#include "core/util/fs.hpp"
#include "core/util/syserr.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/killed_write.hpp"
#include "tests/support/read_fault/read_fault.hpp"
#include "tests/support/temp_dir.hpp"

using parvisel::Config;
using parvisel::Root;
using parvisel::test::EnvGuard;
using parvisel::test::in_child;
using parvisel::test::ReadFault;
using parvisel::test::slurp;
using parvisel::test::TempDir;
namespace config = parvisel::config;
namespace stdfs = std::filesystem;

namespace {

mode_t mode_of(const stdfs::path& p) {
  struct stat st{};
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

// A file the reader refuses stops every writer before its change; only a save that never started from
// the file (the owner's keys and shares are not in it) moves it aside first, and never over another.
TEST(ConfigStore, UnparsedFileIsNeverRewrittenAndAPlainSaveKeepsItAside) {
  Home home;
  const std::string broken[] = {"{\"key\": \"owner-key\", \"roots\": [{\"name\": \"x\"}]}",
                                "{\"key\": \"owner-key\",,"};
  for (const auto& text : broken) {
    home.tmp.write("home/parvisel/config.json", text);
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_FALSE(config::store_seat(1, "s").has_value());
    EXPECT_EQ(slurp(home.file()), text);
    Config fresh;
    fresh.seats["1"] = "s";
    ASSERT_TRUE(fresh.save().has_value());
    EXPECT_EQ(Config::load(), fresh);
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

// One read error (a failing disk, no descriptor left) must not cost the owner the account and the
// shares: a writer that took the defaults for the file would save them with its one change.
TEST(ConfigStore, AReadThatFailsOnceChangesNothing) {
  Home home;
  Config owners;
  owners.key = "owner-key";
  owners.refresh_token = "refresh";
  owners.roots = {Root{"docs", "/d", "ask"}};
  owners.seats["3"] = "seat-3";
  owners.thread_id = 3;
  const std::pair<const char*, std::function<parvisel::Status()>> writers[] = {
      {"thread", [] { return config::store_thread(9); }},
      {"seat", [] { return config::store_seat(9, "seat-9"); }},
      {"browser lent", [] { return config::store_browser_lent(); }},
      {"capability allowed", [] { return config::store_capability_allowed("script"); }},
      // A save that never read the file: the check before the rename is the read that fails.
      {"plain save", [] { return Config{}.save(); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(owners.save().has_value());
    const std::string before = slurp(home.file());
    ReadFault fault(home.file());
    auto written = write();
    EXPECT_EQ(fault.left(), 0) << "the file was never read";
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "config.json cannot be read: " + parvisel::os_error_text(EIO));
    EXPECT_EQ(slurp(home.file()), before);
    EXPECT_EQ(names_in(home.dir), std::vector<std::string>{"config.json"}) << "nothing is set aside";
  }
  ASSERT_TRUE(config::store_thread(9).has_value()) << "the next writer finds the file whole";
  owners.thread_id = 9;
  EXPECT_EQ(Config::load(), owners);
}

// No file of the configuration folder may hold the thread that opens it: a FIFO (nobody writes it) or
// a link to an endless device in config.json's or log.jsonl's place. Each call runs in a child with a
// time limit, so a hang fails the test.
TEST(ConfigStore, AFifoOrALinkInPlaceOfAFileNeverHoldsTheReader) {
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> make;
    std::string why;  // what a checked load says
  };
  const Case cases[] = {
      {"fifo", [](const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "it is not a regular file"},
      {"link to /dev/zero", [](const stdfs::path& at) { stdfs::create_symlink("/dev/zero", at); },
       "it is a link to something that is not a regular file"},
      {"folder", [](const stdfs::path& at) { stdfs::create_directories(at); }, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    ASSERT_TRUE(parvisel::fs::create_dirs(home.dir).has_value());
    c.make(home.file());
    c.make(home.dir / "log.jsonl");
    auto seen = in_child([&] {
      auto checked = Config::load_checked();
      auto log = config::open_append_private(home.dir / "log.jsonl");
      auto written = config::store_thread(4);
      return std::string(Config::load() == Config{} ? "defaults" : "something") + " | " +
             (checked ? "loaded" : checked.error()) + " | " + (log ? "opened" : log.error()) + " | " +
             (written ? "written" : written.error());
    });
    ASSERT_TRUE(seen.has_value()) << "a call waited on the file";
    EXPECT_EQ(*seen, "defaults | config.json cannot be read: " + c.why + " | log.jsonl is not a regular file | " +
                         "config.json cannot be read: " + c.why);

    // The next start keeps it aside and starts as a first run; nothing is read from it.
    auto started = in_child([] { return config::load_at_start() == Config{} ? std::string("defaults") : "?"; });
    EXPECT_EQ(started, "defaults");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(home.file())));
    EXPECT_EQ(names_in(home.dir).size(), 2u);  // log.jsonl and the one kept aside
    ASSERT_TRUE(config::store_thread(4).has_value());
    EXPECT_EQ(Config::load().thread_id, 4);
  }
}

// An owner who keeps config.json with their dotfiles links it there: the link is read, and a save writes
// the file it leads to, so the link stays. A link to anything else is never followed: it is refused like
// what it leads to, and a start keeps the link aside (never what it leads to). Each load and write runs in
// a child with a time limit, so one that waits on the file fails the test.
TEST(ConfigStore, ALinkToARegularFileIsReadAndWrittenThroughAndALinkToAnythingElseIsRefused) {
  struct Case {
    const char* name;
    // Makes what the link leads to (or, with link false, what lies at config.json's own name).
    std::function<void(const stdfs::path&)> make;
    bool link;
    std::string why;  // what a checked load says; empty: it loads
  };
  Config owners;
  owners.key = "owner-key";
  owners.roots = {Root{"docs", "/d", "ask"}};
  const std::string owners_text = config::to_text(owners);
  const auto huge = [](const stdfs::path& at) {
    std::ofstream(at) << "{\"key\": \"" << std::string(config::kMaxBytes, 'x') << "\"}";
  };
  const Case cases[] = {
      {"link to a regular file", [&](const stdfs::path& at) { std::ofstream(at) << owners_text; }, true, ""},
      {"link to a fifo", [](const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, true,
       "it is a link to something that is not a regular file"},
      {"link to a folder", [](const stdfs::path& at) { stdfs::create_directories(at); }, true,
       "it is a link to something that is not a regular file"},
      {"link to a missing file", [](const stdfs::path&) {}, true, "it is a link to a file that does not exist"},
      {"link to an oversized file", huge, true, "it is larger than 4 MB"},
      {"oversized file", huge, false, "it is larger than 4 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    ASSERT_TRUE(parvisel::fs::create_dirs(home.dir).has_value());
    const stdfs::path dotfiles = home.tmp.mkdir("dotfiles");
    const stdfs::path target = c.link ? dotfiles / "parvisel.json" : home.file();
    c.make(target);
    if (c.link) stdfs::create_symlink(target, home.file());
    const auto kind_of = [](const stdfs::path& at) { return stdfs::symlink_status(at).type(); };
    const auto target_kind = kind_of(target);

    auto seen = in_child(
        [] {
          auto checked = Config::load_checked();
          auto written = config::store_thread(4);
          return std::string(checked ? "loaded " + checked->key : checked.error()) + " | " +
                 (written ? "written" : written.error());
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(seen.has_value()) << "a call waited on the file";
    if (c.why.empty()) {
      EXPECT_EQ(*seen, "loaded owner-key | written");
      ASSERT_TRUE(stdfs::is_symlink(home.file())) << "the save replaced the owner's link";
      EXPECT_EQ(stdfs::read_symlink(home.file()), target);
      Config after = owners;
      after.thread_id = 4;
      EXPECT_EQ(Config::load(), after);
      EXPECT_EQ(slurp(target), config::to_text(after));
      EXPECT_EQ(mode_of(target), 0600u);
      EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"parvisel.json"}) << "a temporary was left behind";
      EXPECT_EQ(names_in(home.dir), std::vector<std::string>{"config.json"});
      // A start reads it too and leaves the link where it is.
      EXPECT_EQ(config::load_at_start(), after);
      EXPECT_TRUE(stdfs::is_symlink(home.file()));
      continue;
    }
    EXPECT_EQ(*seen, "config.json cannot be read: " + c.why + " | config.json cannot be read: " + c.why);
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_EQ(kind_of(target), target_kind) << "what the link leads to was touched";

    // The next start keeps aside what stands at config.json's name, the link itself for a link.
    auto started = in_child([] { return config::load_at_start() == Config{} ? std::string("defaults") : "?"; },
                            std::chrono::seconds(30));
    EXPECT_EQ(started, "defaults");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(home.file())));
    const auto names = names_in(home.dir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("config.json.unreadable-")) << names[0];
    if (c.link) {
      EXPECT_EQ(stdfs::read_symlink(home.dir / names[0]), target);
      EXPECT_EQ(kind_of(target), target_kind) << "what the link leads to was touched";
    }
  }
}

// A huge config.json (or one growing without end) is no settings file: each load would read it whole.
TEST(ConfigStore, AnOversizedFileIsRefusedAndKeptAsideOnceAtStart) {
  Home home;
  const auto padded = [](std::size_t size) {
    const std::string head = "{\"key\": \"owner-key\", \"browser_source\": \"";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  const std::string at_bound = padded(config::kMaxBytes);
  home.tmp.write("home/parvisel/config.json", at_bound);
  EXPECT_EQ(Config::load().key, "owner-key") << "a file at the bound still loads";

  const std::string huge = padded(10 << 20);
  home.tmp.write("home/parvisel/config.json", huge);
  auto checked = Config::load_checked();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "config.json cannot be read: it is larger than 4 MB");
  EXPECT_EQ(Config::load(), Config{});
  EXPECT_FALSE(config::store_thread(1).has_value());
  EXPECT_EQ(stdfs::file_size(home.file()), huge.size());

  EXPECT_EQ(config::load_at_start(), Config{});
  EXPECT_EQ(config::load_at_start(), Config{});  // a second start finds nothing more to keep aside
  const auto names = names_in(home.dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("config.json.unreadable-")) << names[0];
  EXPECT_EQ(slurp(home.dir / names[0]), huge);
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
      {"mac-mini.local\n", "mac-mini"}, {"", "desktop"}, {"  \n", "desktop"}, {".x", "desktop"}, {" \tbox \n", "box"},
      {"b\xFFx\n", "b\uFFFDx"},         {"a.b.c", "a"},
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
      {"", std::string(config::kBuiltInIdBase)},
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
  EXPECT_EQ(b.level("screenshot"), config::Level::Allowed);
  EXPECT_EQ(b.level("script"), config::Level::Ask);
  EXPECT_EQ(b.level("devtools"), config::Level::Ask);
  b.allow = {{"screenshot", "off"}, {"script", "allowed"}, {"devtools", "maybe"}};
  EXPECT_EQ(b.level("screenshot"), config::Level::Off);
  EXPECT_EQ(b.level("script"), config::Level::Allowed);
  EXPECT_EQ(b.level("devtools"), config::Level::Ask);
}

// Every mode and level word, and words this version does not know, come back byte for byte; the unknown
// ones decide as the narrowest mode and as asking.
TEST(ConfigStore, LoadAndSaveKeepEveryModeAndLevelWord) {
  Home home;
  Config c;
  const char* const words[] = {"read", "ask", "careful", "all", "Careful", "write", ""};
  for (const char* word : words)
    c.roots.push_back({std::string("s-") + word, "/f/" + std::string(word), config::StoredMode::from_word(word)});
  c.browser.allow = {{"screenshot", "off"}, {"script", "ask"}, {"devtools", "allowed"},
                     {"camera", "allowed"}, {"x-off", "Off"},  {"x-maybe", "maybe"}};
  const std::string text = config::to_text(c);
  ASSERT_NE(text.find(R"("mode": "Careful")"), std::string::npos);
  ASSERT_TRUE(parvisel::fs::create_dirs(home.dir).has_value());
  ASSERT_TRUE(parvisel::fs::write_atomic(home.file(), text, {.mode = 0600}).has_value());

  Config loaded = Config::load();
  ASSERT_EQ(loaded, c);
  const config::Mode want[] = {config::Mode::Read, config::Mode::Ask,  config::Mode::Careful, config::Mode::All,
                               config::Mode::Read, config::Mode::Read, config::Mode::Read};
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(loaded.roots[i].mode.get(), want[i]) << words[i];
  EXPECT_EQ(loaded.browser.level("screenshot"), config::Level::Off);
  EXPECT_EQ(loaded.browser.level("script"), config::Level::Ask);
  EXPECT_EQ(loaded.browser.level("devtools"), config::Level::Allowed);
  EXPECT_EQ(loaded.browser.level("x-off"), config::Level::Ask);
  EXPECT_EQ(loaded.browser.level("x-maybe"), config::Level::Ask);

  ASSERT_TRUE(loaded.save().has_value());
  EXPECT_EQ(slurp(home.file()), text);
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

// Another copy of the program holding config.json's lock (a save of its own, a slow disk) holds up no
// start: the start reads the file without the lock, and what it would keep aside stays in place until a
// start finds the lock free. Each start runs in a child with a time limit, so one that waits for the lock
// fails the test.
TEST(ConfigStart, AnotherCopysLockHoldsUpNeitherTheStartNorItsRead) {
  Home home;
  Config owners;
  owners.key = "owner-key";
  ASSERT_TRUE(owners.save().has_value());
  struct HeldLock {
    parvisel::fs::Fd folder{::open(config::dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    HeldLock() { EXPECT_EQ(::flock(folder.get(), LOCK_EX), 0) << "another copy's lock"; }
  };
  const auto start = [] {
    ::testing::internal::CaptureStderr();
    const Config started = config::load_at_start();
    const std::string said = ::testing::internal::GetCapturedStderr();
    return (started == Config{} ? std::string("defaults") : started.key) + " | " + said;
  };
  {
    const HeldLock held;
    EXPECT_EQ(in_child(start, std::chrono::seconds(30)), "owner-key | ") << "the start waited for the lock";
  }

  ASSERT_TRUE(stdfs::remove(home.file()));
  ASSERT_EQ(::mkfifo(home.file().c_str(), 0600), 0);
  {
    const HeldLock held;
    EXPECT_EQ(in_child(start, std::chrono::seconds(30)),
              "defaults | parvisel: config.json cannot be read (it is not a regular file) and stays in place: "
              "another program holds the configuration folder's lock\n")
        << "the start waited for the lock";
    EXPECT_TRUE(stdfs::is_fifo(home.file()));
  }
  EXPECT_EQ(config::load_at_start(), Config{});
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(home.file()))) << "a start with the lock free keeps it aside";
}

namespace {

// What a writer killed mid-write leaves: the real atomic write in a child that dies part way through its
// bytes. Gives the temporary's name.
std::string killed_mid_write(const stdfs::path& folder, const std::string& target) {
  if (!parvisel::fs::create_dirs(folder)) return {};
  const auto before = names_in(folder);
  const bool died = parvisel::test::dies_mid_write([&] {
    auto dir = parvisel::fs::open_folder(folder);
    if (!dir) return;
    (void)parvisel::fs::write_atomic_at(dir->get(), target, "{\"key\": \"" + std::string(100, 'h') + "\"}");
  });
  if (!died) return {};
  for (const auto& name : names_in(folder))
    if (std::find(before.begin(), before.end(), name) == before.end()) return name;
  return {};
}

// The file itself, not what a link leads to, made to look last changed at `when`.
void age(const stdfs::path& file, std::chrono::system_clock::time_point when) {
  const struct timespec at[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                                 {std::chrono::system_clock::to_time_t(when), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), at, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

// A writer killed mid-write (kill -9, a crash) leaves its temporary, half written and perhaps holding
// the account key; its name carries the dead process's id, so no later save ever reuses and clears it.
TEST(ConfigStart, TemporariesOfWritersKilledInAnEarlierRunAreRemoved) {
  Home home;
  const auto hour_ago = std::chrono::system_clock::now() - std::chrono::hours(1);
  const std::string own = std::to_string(::getpid());
  struct Left {
    std::string rel;  // below the configuration folder
    bool old;         // changed an hour ago, else just now
    bool removed;
  };
  std::vector<Left> left = {
      {killed_mid_write(home.dir, "config.json"), true, true},
      {"cache/i5/" + killed_mid_write(home.dir / "cache/i5", "thread-7.json"), true, true},
      {"cache/faces/" + killed_mid_write(home.dir / "cache/faces", "avatar-i5.png"), true, true},
      {"updates/" + killed_mid_write(home.dir / "updates", "Parvisel-2.0.zip"), true, true},
      // An earlier process that had this one's id.
      {".config.json." + own + "-3.tmp", true, true},
      // This process's own write under way, and one of a process that still runs (pid 1 always does).
      {".config.json." + own + "-4.tmp", false, false},
      {".config.json.1-1.tmp", true, false},
      // Not ours, or not where our writers write.
      {"config.json", true, false},
      {".config.json.tmp.bak", true, false},
      {".notes.12-x.tmp", true, false},
      {"browser/.Preferences.99999999-1.tmp", true, false},
  };
  for (const Left& l : left) {
    ASSERT_FALSE(l.rel.empty() || l.rel.ends_with('/')) << "a killed writer left no temporary";
    if (!stdfs::exists(home.dir / l.rel)) home.tmp.write("home/parvisel/" + l.rel, "x");
    age(home.dir / l.rel, l.old ? hour_ago : std::chrono::system_clock::now());
  }
  // A link by a stale temporary's name is neither followed nor removed.
  const auto outside = home.tmp.write("outside.txt", "keep");
  stdfs::create_symlink(outside, home.dir / ".config.json.99999999-1.tmp");
  age(home.dir / ".config.json.99999999-1.tmp", hour_ago);

  (void)config::load_at_start();
  for (const Left& l : left) EXPECT_EQ(stdfs::exists(home.dir / l.rel), !l.removed) << l.rel;
  EXPECT_TRUE(stdfs::is_symlink(home.dir / ".config.json.99999999-1.tmp"));
  EXPECT_EQ(slurp(outside), "keep");
}

// An owner who keeps config.json with their dotfiles links it there: a save killed mid-write leaves its
// temporary, with the account key, beside the file the link leads to. Only that file's are ours to sweep.
TEST(ConfigStart, TemporariesOfKilledSavesBesideTheLinkedFileAreRemoved) {
  Home home;
  ASSERT_TRUE(parvisel::fs::create_dirs(home.dir).has_value());
  const stdfs::path dotfiles = home.tmp.mkdir("dotfiles");
  Config owners;
  owners.key = "sk-owner-7f3a";
  ASSERT_TRUE(owners.save_to(dotfiles / "parvisel.json").has_value());
  stdfs::create_symlink(dotfiles / "parvisel.json", home.file());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(parvisel::test::dies_mid_write([&] { (void)owners.save(); }));
  ASSERT_EQ(names_in(dotfiles).size(), 3u) << "the killed saves left no temporaries";
  // Not ours to remove: another file's, and one of a process that still runs (pid 1 always does).
  home.tmp.write("dotfiles/.vimrc.99999999-1.tmp", "x");
  home.tmp.write("dotfiles/.parvisel.json.1-1.tmp", "x");
  const auto hour_ago = std::chrono::system_clock::now() - std::chrono::hours(1);
  for (const auto& name : names_in(dotfiles)) age(dotfiles / name, hour_ago);

  EXPECT_EQ(config::load_at_start(), owners);
  EXPECT_EQ(names_in(dotfiles),
            (std::vector<std::string>{".parvisel.json.1-1.tmp", ".vimrc.99999999-1.tmp", "parvisel.json"}));
  EXPECT_TRUE(stdfs::is_symlink(home.file()));
}
