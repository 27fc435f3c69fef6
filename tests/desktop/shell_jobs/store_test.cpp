/*
 * Runs the shell's config.json writers against a temporary home and judges each by what
 * Config::load() or the raw bytes show afterwards. A table pairs a writer with the edit it should
 * make, and comparing whole Config values catches a change to any other setting too. The remaining
 * tests put the same writers up against files that do not parse, three threads saving at once, and
 * a home folder that cannot exist. Writers answer with a Status, while keep_signin and sign_out
 * answer with an optional notice for the owner, where nullopt means success.
 */
#include "desktop/shell/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "core/handed/handed.hpp"
#include "desktop/shell/connect.hpp"
#include "desktop/shell/signin_jobs.hpp"
#include "tests/desktop/shell_jobs/home.hpp"

using parvisel::Config;
using parvisel::Root;
using parvisel::Status;
using parvisel::test::Home;
using parvisel::test::slurp;
namespace shell = parvisel::shell;
namespace stdfs = std::filesystem;

namespace {

// Sorted because directory_iterator gives entries in no fixed order. Listing the whole folder also
// shows a temporary or backup file that a writer left beside config.json.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One row of the table: write calls the store, and expect makes the same change by hand to a copy
// of the starting Config. An empty expect means that the call must succeed and yet leave
// everything as it was.
struct Case {
  const char* name;
  std::function<Status()> write;
  std::function<void(Config&)> expect;
};

}  // namespace

TEST(ShellStore, EachWriterChangesItsSettingAndNothingElse) {
  Home home;
  const stdfs::path docs = home.tmp.mkdir("Docs");
  const stdfs::path photos = home.tmp.mkdir("My Photos");
  Config start;
  start.key = "key-0";
  start.refresh_token = "refresh-0";
  start.key_expires_at = 1'900'000'000;
  start.account_email = "ada@example.test";
  start.instance_id = 7;
  start.agent_name = "Ada";
  start.thread_id = 70;
  // "docs" is listed twice with "other" between them, so unsharing must drop both entries and a
  // mode change must reach indexes 0 and 2 but not 1. The photos folder is already shared as
  // "other", and sharing it again still adds a second root, named "my-photos" after the folder "My
  // Photos".
  start.roots = {Root{"docs", docs.string(), "read"}, Root{"other", photos.string(), "ask"},
                 Root{"docs", docs.string(), "all"}};
  start.browser.allow = {{"script", "allowed"}};
  start.theme = "Ember";

  // Filled by store_share when it turns a folder down. That is an answer and not a failed write,
  // so the Status still holds a value. It is declared before the table because the lambdas keep a
  // reference to it.
  std::optional<std::string> refusal;
  const std::vector<Case> cases = {
      {"share", [&] { return shell::store_share(photos, refusal); },
       [&](Config& c) { c.roots.push_back(Root{"my-photos", photos.string(), "ask"}); }},
      {"share refused", [&] { return shell::store_share("/", refusal); }, [](Config&) {}},
      {"unshare", [] { return shell::store_unshare("docs"); },
       [&](Config& c) { c.roots = {Root{"other", photos.string(), "ask"}}; }},
      {"unshare unknown", [] { return shell::store_unshare("nope"); }, [](Config&) {}},
      {"folder mode", [] { return shell::store_folder_mode("docs", parvisel::config::Mode::Careful); },
       [](Config& c) { c.roots[0].mode = c.roots[2].mode = "careful"; }},
      {"handed root", [] { return shell::store_handed_root(); },
       [&](Config& c) { c.roots.push_back(Root{"handed", parvisel::handed::dir().string(), "careful"}); }},
      {"agent", [] { return shell::store_agent(9, "Bo"); },
       [](Config& c) {
         // The thread belongs to the agent chosen before, so choosing another one must forget
         // thread 70 along with instance 7.
         c.instance_id = 9;
         c.agent_name = "Bo";
         c.thread_id.reset();
       }},
      {"agent cleared", [] { return shell::store_agent_cleared(); },
       [](Config& c) {
         // Only the two ids go; agent_name stays "Ada".
         c.instance_id.reset();
         c.thread_id.reset();
       }},
      {"agent cleared if still chosen", [] { return shell::store_agent_cleared_if(7); },
       [](Config& c) {
         // The start has instance_id 7, so asking to clear 7 matches and acts like the plain
         // clear, while 8 in the next row does not match.
         c.instance_id.reset();
         c.thread_id.reset();
       }},
      // A connect that checked an agent the owner has since replaced leaves the new choice alone.
      {"agent cleared if another", [] { return shell::store_agent_cleared_if(8); }, [](Config&) {}},
      {"sign-in", [] { return shell::store_signin({"key-1", "refresh-1", "", 1'950'000'000}); },
       [](Config& c) {
         c.key = "key-1";
         c.refresh_token = "refresh-1";
         c.key_expires_at = 1'950'000'000;
       }},
      {"tokens cleared", [] { return shell::store_tokens_cleared().saved; },
       [](Config& c) {
         // The account email and the chosen agent stay, so only the three token fields may differ.
         c.key.clear();
         c.refresh_token.clear();
         c.key_expires_at = 0;
       }},
      {"layout", [] { return shell::store_layout(false); }, [](Config& c) { c.layout = "columns"; }},
      {"window", [] { return shell::store_window({10.5f, 20, 800, 600}); },
       [](Config& c) { c.window = std::array<float, 4>{10.5f, 20, 800, 600}; }},
      {"zoom", [] { return shell::store_zoom(1.35f); }, [](Config& c) { c.zoom = 1.35f; }},
      {"theme", [] { return shell::store_theme(""); }, [](Config& c) { c.theme = ""; }},
      {"browser path", [] { return shell::store_browser_path("/opt/b/chrome"); },
       [](Config& c) { c.browser.path = "/opt/b/chrome"; }},
      {"point secs", [] { return shell::store_point_secs(15); }, [](Config& c) { c.browser.point_secs = 15; }},
      {"browser enabled", [] { return shell::store_browser_enabled(true); },
       [](Config& c) { c.browser.enabled = true; }},
      {"browser allow", [] { return shell::store_browser_allow("devtools", parvisel::config::Level::Off); },
       [](Config& c) { c.browser.allow["devtools"] = "off"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from the same file, so no row depends on the one before it and they can be
    // reordered.
    home.put(start);
    Config want = start;
    c.expect(want);
    EXPECT_TRUE(c.write().has_value());
    EXPECT_EQ(Config::load(), want);
  }
  // The table compares only the stored Config, so the refusal text is checked here: sharing "/"
  // must succeed as a call and still give the owner a reason that is not empty.
  home.put(start);
  ASSERT_TRUE(shell::store_share("/", refusal).has_value());
  ASSERT_TRUE(refusal.has_value());
  EXPECT_FALSE(refusal->empty());
}

// The owner's file that the reader refuses must survive every writer byte for byte: a writer that
// started from the defaults would drop the keys and shares in it.
TEST(ShellStore, AFileThatDoesNotReadIsNeverRewritten) {
  // Three ways to be unreadable: broken JSON syntax, bytes that are not UTF-8, and a repeated key.
  // Many parsers accept the last one and keep one of the values, which would silently lose the
  // other on the next save.
  for (const std::string& bytes : {std::string("{\"key\": \"k\", \"roots\": [}"), std::string("\xFF\xFE"),
                                   std::string(R"({"key":"k","key":"twice"})")}) {
    Home home;
    home.tmp.write("parvisel/config.json", bytes);
    std::optional<std::string> refusal;
    const std::vector<std::function<Status()>> writers = {
        [&] { return shell::store_share(home.tmp.mkdir("f"), refusal); },
        [] { return shell::store_unshare("a"); },
        [] { return shell::store_folder_mode("a", parvisel::config::Mode::All); },
        [] { return shell::store_handed_root(); },
        [] { return shell::store_agent(1, "A"); },
        [] { return shell::store_agent_cleared(); },
        [] { return shell::store_signin({"k", "r", "", 1}); },
        []() -> Status {
          // store_tokens returns a value of its own on success, so only its error is carried over
          // to fit the common Status signature.
          auto kept = shell::store_tokens("r", "k", "r2", 1);
          if (!kept) return parvisel::fail(kept.error());
          return {};
        },
        [] { return shell::store_tokens_cleared().saved; },
        [] { return shell::store_layout(true); },
        [] { return shell::store_window({0, 0, 1, 1}); },
        [] { return shell::store_zoom(2.0f); },
        [] { return shell::store_theme("Paper"); },
        [] { return shell::store_browser_path("/b"); },
        [] { return shell::store_point_secs(15); },
        [] { return shell::store_browser_enabled(true); },
        [] { return shell::store_browser_allow("script", parvisel::config::Level::Allowed); },
    };
    for (size_t i = 0; i < writers.size(); ++i) {
      SCOPED_TRACE(i);
      auto status = writers[i]();
      // ASSERT and not EXPECT, because the next line reads error(), which must not be called on a
      // result that holds a value.
      ASSERT_FALSE(status.has_value());
      EXPECT_NE(status.error().find("config.json"), std::string::npos) << status.error();
    }
    // Checked once after all the writers have run, since a rewrite by any of them would still show
    // in the bytes.
    EXPECT_EQ(slurp(home.file()), bytes);
    EXPECT_EQ(names_in(home.dir), std::vector<std::string>{"config.json"});

    // The connect step says so instead of showing an owner with a key a plain sign-in screen, and
    // the sign-in and sign-out say that nothing was kept.
    auto result = shell::connect_plane(false);
    ASSERT_TRUE(std::holds_alternative<shell::NotSignedIn>(result));
    const auto& message = std::get<shell::NotSignedIn>(result).message;
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("config.json"), std::string::npos) << *message;
    // On success these two return nullopt, which value_or turns into an empty text; the search
    // then finds nothing and the check fails, so one line covers both a missing notice and a wrong
    // one.
    EXPECT_NE(shell::keep_signin({"k", "r", "", 1}).value_or("").find("config.json"), std::string::npos);
    EXPECT_NE(shell::sign_out().value_or("").find("config.json"), std::string::npos);
    EXPECT_EQ(slurp(home.file()), bytes);
    EXPECT_EQ(names_in(home.dir), std::vector<std::string>{"config.json"});
  }
}

// Each thread changes a different setting in the same file. If loading, changing and saving were
// not one step under a lock, a thread could save an older copy over another's change.
TEST(ShellStore, WritersOnManyThreadsLoseNoChange) {
  Home home;
  // Being constexpr, it can be read inside the lambdas without a capture.
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  // Every round adds a new map key, so a single lost save leaves fewer than 20 entries at the end.
  // The other two threads overwrite one value, so for them only the last round can be checked.
  threads.emplace_back([] {
    for (int i = 0; i < kEach; ++i)
      ASSERT_TRUE(shell::store_browser_allow("cap" + std::to_string(i), parvisel::config::Level::Off));
  });
  threads.emplace_back([] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(shell::store_zoom(1.0f + i / 100.0f));
  });
  threads.emplace_back([] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(shell::store_agent(i, "A"));
  });
  for (auto& t : threads) t.join();
  const Config saved = Config::load();
  EXPECT_EQ(saved.browser.allow.size(), static_cast<size_t>(kEach));
  // Computed by the same float expression as the last round, i = 19, so exact equality holds if
  // the file keeps the float unchanged.
  EXPECT_EQ(saved.zoom, 1.0f + (kEach - 1) / 100.0f);
  EXPECT_EQ(saved.instance_id, kEach - 1);
}

// A sign-in or sign-out that config.json cannot keep is said, so the window neither asks the owner to
// sign in again and again nor looks signed out while the key stays on disk.
TEST(ShellStore, AFailedSaveOfTheSignInOrSignOutGivesANotice) {
  // A home that works comes first, to show that the same call gives no notice when the save
  // succeeds.
  Home working;
  EXPECT_EQ(shell::keep_signin({"key-1", "refresh-1", "ada@example.test", 1'950'000'000}), std::nullopt);
  EXPECT_EQ(Config::load().key, "key-1");

  parvisel::test::TempDir tmp;
  // A regular file stands where a parent folder is needed, so creating anything below it fails for
  // every user, even root, which a folder without write permission would not ensure.
  const stdfs::path blocker = tmp.write("blocker", "a file where the folder would be");
  parvisel::test::EnvGuard home("PARVISEL_HOME", (blocker / "parvisel").string());
  auto notice = shell::keep_signin({"key-1", "refresh-1", "", 1'950'000'000});
  ASSERT_TRUE(notice.has_value());
  EXPECT_NE(notice->find("config.json"), std::string::npos) << *notice;
  notice = shell::sign_out();
  ASSERT_TRUE(notice.has_value());
  EXPECT_NE(notice->find("config.json"), std::string::npos) << *notice;
}
