// Launch branches against fake browsers: small shell scripts that behave as a browser might.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "core/browser/browser.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parvisel::test::slurp;
using parvisel::test::TempDir;

// An orphaned helper is reaped by init a moment after its group was killed; a pid the script never wrote
// is none (0).
bool gone(pid_t pid) {
  // Signal 0 sends nothing and only asks whether the pid exists. A process that has ended but
  // isn't reaped still exists, hence the wait for ESRCH. The check for a positive pid matters
  // because kill with 0 addresses the test's own process group.
  return pid > 0 && parvisel::test::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

// The newline is the last thing echo writes, so waiting for it keeps a half-written number from
// being read.
pid_t pid_in(const fs::path& file) {
  const bool written = parvisel::test::eventually([&] { return slurp(file).ends_with("\n"); });
  return written ? static_cast<pid_t>(std::stol(slurp(file))) : 0;
}

class FakeBrowser : public ::testing::Test {
 protected:
  // The file name is fixed, so a second call in the same test replaces the first script.
  fs::path script(std::string_view body) {
    const fs::path p = dir_.write("fake-browser", "#!/bin/sh\n" + std::string(body));
    ::chmod(p.c_str(), 0755);
    return p;
  }
  Result<std::unique_ptr<Browser>> launch(const fs::path& program, Limits limits = {}) {
    return Browser::launch(program, profile(), true, {"--x"}, limits);
  }
  fs::path profile() const { return dir_ / "profile"; }
  TempDir dir_;
};

TEST_F(FakeBrowser, EarlyEndsAreToldApart) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The exit status alone picks the message: 0 counts as a handover to a running copy, another
  // code or a signal as a failed start. In the last script $$ is the shell's own pid, so it ends
  // itself by signal 9.
  const Case cases[] = {
      {"exit 0\n",
       "the browser handed this to a copy of itself already running on Parvisel's profile; quit that copy and try "
       "again"},
      {"exit 3\n", "the browser closed as it started (exit code 3); try parvisel browser on --path <another browser>"},
      {"kill -9 $$\n",
       "the browser closed as it started (ended by signal 9); try parvisel browser on --path <another browser>"},
  };
  for (const Case& c : cases) {
    auto b = launch(script(c.body));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), c.error);
  }
  auto missing = launch(dir_ / "no-such-browser");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not start the browser: ")) << missing.error();
}

TEST_F(FakeBrowser, StartsWithItsArgumentsOnAPrivateProfile) {
  const fs::path args = dir_ / "args";
  // Writes one argument per line, so an argument with a space in it would stay distinguishable
  // from two. The exit with 0 makes the launch fail, but only after the arguments are on disk.
  auto b = launch(script("for a in \"$@\"; do echo \"$a\" >> '" + args.string() + "'; done\nexit 0\n"));
  ASSERT_FALSE(b);
  const std::string expected = "--user-data-dir=" + profile().string() +
                               "\n--remote-debugging-port=0\n--remote-debugging-address=127.0.0.1\n--no-first-run\n"
                               "--no-default-browser-check\n--disable-features=Translate,CalculateNativeWinOcclusion\n"
                               "--disable-backgrounding-occluded-windows\n--disable-renderer-backgrounding\n"
                               "--disable-background-timer-throttling\nabout:blank\n--headless=new\n--x\n";
  EXPECT_EQ(slurp(args), expected);
  struct stat st{};
  ASSERT_EQ(::stat(profile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FakeBrowser, NoPortInTimeKillsTheWholeGroup) {
  // The browser and a helper it started; neither may outlive the failed launch.
  const fs::path pids = dir_ / "pids";
  // A shell without job control leaves its background jobs in its own process group, so killing
  // the group reaches the helper as well. The exec keeps the pid, so the number written from $$ is
  // that of the final sleep.
  auto b = launch(script("sleep 60 &\necho $! > '" + pids.string() + ".helper'\necho $$ > '" + pids.string() +
                         "'\nexec sleep 60\n"),
                  {.port_wait = 2000ms});  // the script has written both pids long before
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "the browser did not open its DevTools port");
  EXPECT_TRUE(gone(pid_in(pids)));
  EXPECT_TRUE(gone(pid_in(fs::path(pids.string() + ".helper"))));
}

TEST_F(FakeBrowser, LatePortThatNothingServesEndsTheBrowser) {
  // The port file appears 0.3 s after the start, so the launch has to pick it up while it waits.
  // It then fails at the connection instead of at the wait, and the process must still be ended.
  const fs::path pids = dir_ / "pids";
  // Port 1 on loopback refuses connections.
  auto b = launch(script("echo $$ > '" + pids.string() + "'\nsleep 0.3\nprintf '1\\n/devtools/browser/x\\n' > '" +
                         (profile() / "DevToolsActivePort").string() + "'\nexec sleep 60\n"));
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("could not connect")) << b.error();
  EXPECT_TRUE(gone(pid_in(pids)));
}

// A DevTools endpoint on loopback that claims to be some browser.
class FakeEndpoint {
 public:
  // The address is built per request from port_, because the port is known only once the server is
  // bound.
  explicit FakeEndpoint(std::function<std::string(int port)> address) {
    server_.Get("/json/version", [this, address = std::move(address)](const httplib::Request&, httplib::Response& res) {
      ++asked_;
      res.set_content("{\"webSocketDebuggerUrl\":\"" + address(port_) + "\"}", "application/json");
    });
    server_.set_keep_alive_max_count(1);  // no kept connection delays the stop
    // Binding comes before the thread starts, so the handlers read a port_ that no longer changes.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  // Stopping makes the listen call return; the thread must be joined before its std::thread is
  // destroyed, or the process terminates.
  ~FakeEndpoint() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int asked() const { return asked_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> asked_{0};
};

TEST_F(FakeBrowser, StalePortFileNeverAttachesToAnotherProgram) {
  // Each address is wrong in one respect against the port file, which names
  // /devtools/browser/mine: another browser path, another host, another port.
  const std::function<std::string(int)> addresses[] = {
      [](int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/someone-else"; },
      [](int port) { return "ws://10.0.0.1:" + std::to_string(port) + "/devtools/browser/mine"; },
      [](int) { return std::string("ws://127.0.0.1:1/devtools/browser/mine"); },
  };
  for (const auto& address : addresses) {
    FakeEndpoint endpoint(address);
    dir_.write("profile/DevToolsActivePort", std::to_string(endpoint.port()) + "\n/devtools/browser/mine\n");
    // The spawned fake hands over at once: the launch went past the reuse step.
    auto b = launch(script("exit 0\n"));
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().starts_with("the browser handed this")) << b.error();
    // One question is enough to turn the endpoint down, and the port file is then gone; the script
    // doesn't touch it, so the launch removed it.
    EXPECT_EQ(endpoint.asked(), 1);
    EXPECT_FALSE(fs::exists(profile() / "DevToolsActivePort"));
  }
}

// The owner signs in there: a page that could be read or changed on the way never opens.
TEST_F(FakeBrowser, PlainStartOpensOnlyHttpsAddresses) {
  const fs::path args = dir_ / "args";
  // Here echo joins the arguments with spaces, so each start appends one line to the same file.
  const fs::path program = script("echo \"$@\" >> '" + args.string() + "'\n");
  // A plain start has no debugging port, no debugging address and no headless switch; the extra
  // argument comes before the page.
  const std::string start = "--user-data-dir=" + profile().string() + " --no-first-run --no-default-browser-check --e ";
  std::string expected;
  for (auto [address, opened] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"https://example.com/x", "https://example.com/x"},
           {"http://example.com/x", "about:blank"},
           {"https:///no-host", "about:blank"},
           {"file:///etc/passwd", "about:blank"},
           {"javascript:alert(1)", "about:blank"},
           {"example.com", "about:blank"}}) {
    auto pid = launch_plain(program, profile(), address, {"--e"});
    ASSERT_TRUE(pid) << pid.error();
    // The next start appends to the same file, so this script has to be over first for the lines
    // to keep the order of the table.
    process::reap(*pid);
    expected += start + std::string(opened) + "\n";
  }
  EXPECT_EQ(slurp(args), expected);
}

TEST(DevtoolsAddress, OnlyOurOwnLoopbackPort) {
  EXPECT_TRUE(checked_devtools_address("ws://127.0.0.1:9222/devtools/page/A", 9222));
  for (const char* bad : {"ws://127.0.0.1:9223/devtools/page/A", "wss://127.0.0.1:9222/devtools/page/A",
                          "ws://localhost:9222/devtools/page/A", "ws://127.0.0.1:9222/other",
                          "ws://127.0.0.1:9222@evil.example/devtools/page/A", "ws://127.0.0.1:92220/devtools/x"})
    EXPECT_FALSE(checked_devtools_address(bad, 9222)) << bad;
  EXPECT_FALSE(checked_devtools_address(nullptr, 9222));
}

// The space bar is found under two names, a blank and Space, with the same result fields. Names
// are matched with their case, so enter is unknown although Enter is in the table.
TEST(Keys, TableAndUnknownNames) {
  EXPECT_EQ(key_parts("Enter")->text, "\r");
  EXPECT_EQ(key_parts("Tab")->windows_code, 9);
  EXPECT_EQ(key_parts(" ")->code, "Space");
  EXPECT_EQ(key_parts("Space")->key, " ");
  EXPECT_FALSE(key_parts("F5"));
  EXPECT_FALSE(key_parts("enter"));
}

}  // namespace
}  // namespace parvisel::browser
