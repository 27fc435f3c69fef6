// The settings panel and the side bar in the window: what they draw, the writes behind their controls
// into a real config.json, and the owner's restrictions reaching a running session at the click.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/util/json.hpp"
#include "desktop/shell/launch.hpp"
#include "desktop/shell/store.hpp"
#include "desktop/views/settings_panel.hpp"
#include "tests/desktop/shell/desk_host.hpp"
#include "tests/desktop/shell/other_copys_lock.hpp"

namespace parvisel::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The browsers a scan finds, and how many scans ran. The scan runs on a detached thread that may outlive
// the test, so it shares this rather than pointing into the test's fixture.
struct FakeBrowsers {
  std::mutex mutex;
  std::vector<browser::Installed> list{{"Fake Browser", "/opt/fake/browser"}};
  std::atomic<int> scans{0};

  std::vector<browser::Installed> scan() {
    ++scans;
    std::lock_guard lock(mutex);
    return list;
  }
  void add(browser::Installed installed) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(installed));
  }
};

// The shell's own writers, the folder the picker answers with, and a browser scan the test counts.
struct SettingsHost {
  std::optional<std::string> picked;
  std::shared_ptr<FakeBrowsers> browsers = std::make_shared<FakeBrowsers>();
  DeskHost host;

  SettingsHost()
      : host([this](DeskOptions& o) {
          const DeskJobs real = application_jobs();
          o.jobs.store_layout = real.store_layout;
          o.jobs.store_theme = real.store_theme;
          o.jobs.store_zoom = real.store_zoom;
          o.jobs.store_share = real.store_share;
          o.jobs.store_unshare = real.store_unshare;
          o.jobs.store_folder_mode = real.store_folder_mode;
          o.jobs.store_browser_path = real.store_browser_path;
          o.jobs.store_point_secs = real.store_point_secs;
          o.jobs.store_browser_enabled = real.store_browser_enabled;
          o.jobs.store_browser_allow = real.store_browser_allow;
          o.jobs.installed_browsers = [browsers = browsers] { return browsers->scan(); };
          o.pick_folder = [this](QWidget*, const std::function<void(std::optional<std::string>)>& done) {
            done(picked);
            return true;
          };
        }) {
    // Tall enough that the whole panel is on screen.
    host.window->resize(1100, 2600);
    host.frame();
  }
  Desk& desk() { return *host.desk; }
  void open() {
    for (auto& k : application_key_bindings()) host.window->focus_state().bindings.push_back(k);
    host.frame();
    QTest::keyClick(host.window.get(), Qt::Key_Comma, Qt::ControlModifier);
    host.frame();
  }
  // Polls until the browser scan has answered.
  void scanned() {
    ASSERT_TRUE(eventually([&] {
      host.desk->poll();
      return !host.desk->settings().scanning();
    }));
    host.frame();
  }
  // Clicks, then waits for the writes the click posted and takes their outcomes (the window itself never
  // waits for config.json).
  void click(const std::string& id) {
    host.click(id);
    host.desk->flush_saves();
    host.frame();
  }
};

std::string reply_text(const test::FakeService& service, std::string_view id) {
  for (const auto& seen : service.seen("/desk/reply")) {
    Json body = seen.json();
    if (json::text_at(body, "id") == id) return json::dump(body);
  }
  return "";
}

// The reply to the agent's request, passing the core's events on meanwhile.
std::string wait_reply(DeskHost& host, const test::FakeService& service, std::string_view id) {
  std::string text;
  (void)eventually([&] {
    host.desk->poll();
    return !(text = reply_text(service, id)).empty();
  });
  return text;
}

// Some pixel inside the element's box is drawn in (nearly) this colour.
bool inked_in(DeskHost& host, const std::string& id, QColor colour) {
  const auto box = host.window->bounds(id);
  if (!box) return false;
  const QImage image = host.window->render_image(1.0);
  const QRect r = box->toRect().intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) <
          40)
        return true;
    }
  return false;
}

pid_t pid_in(const std::filesystem::path& file) {
  pid_t pid = 0;
  (void)eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

// config.json as a write cut short leaves it, and as it was again.
void break_file(const std::filesystem::path& file) { std::ofstream(file, std::ios::binary) << "{\"roots\": [ oops\n"; }
void mend_file(const std::filesystem::path& file, const std::string& good) {
  std::ofstream(file, std::ios::binary) << good;
}

TEST(SettingsPanel, OpensWithTheKeyTheLookActsAtOnceAndDoneCloses) {
  SettingsHost s;
  s.open();
  ASSERT_TRUE(s.desk().settings().is_open());
  for (const char* id : {"settings", "done", "theme-auto", "theme-0", "theme-1", "theme-2", "Bubbles", "Columns",
                         "add-folder", "bpick-0", "power-0", "stay until dismissed"})
    EXPECT_TRUE(s.host.has(id)) << id;
  EXPECT_FALSE(s.host.has("input-box"));

  s.click("theme-2");
  EXPECT_EQ(std::string(s.desk().palette.name), "Ember");
  EXPECT_EQ(Config::load().theme, "Ember");
  s.click("Columns");
  EXPECT_FALSE(s.desk().bubbles);
  EXPECT_EQ(Config::load().layout, "columns");
  s.click("theme-auto");
  EXPECT_TRUE(s.desk().follow_system);
  EXPECT_EQ(Config::load().theme, "");
  save_screens(s.host, "settings");

  s.click("done");
  EXPECT_FALSE(s.desk().settings().is_open());
  EXPECT_FALSE(s.host.has("settings"));
  EXPECT_EQ(s.host.connects, 1) << "nothing shared changed: no reconnect";
}

TEST(SettingsPanel, FoldersAreSharedChangedAndStopped) {
  SettingsHost s;
  s.open();
  EXPECT_TRUE(s.host.shows_text("Nothing is shared yet."));

  s.picked = s.host.work.mkdir("project").string();
  s.click("add-folder");
  ASSERT_EQ(Config::load().roots.size(), 1u);
  EXPECT_EQ(Config::load().roots[0].name, "project");
  EXPECT_EQ(Config::load().roots[0].mode, config::Mode::Ask);
  EXPECT_TRUE(s.host.has("unshare-0"));
  EXPECT_TRUE(s.host.has("mode-3"));

  s.click("mode-2");
  EXPECT_EQ(Config::load().roots[0].mode, config::Mode::Careful);
  EXPECT_EQ(s.desk().config.roots[0].mode, config::Mode::Careful);

  // A folder that is never shared: its refusal in the panel, nothing stored.
  s.picked = "/";
  s.click("add-folder");
  EXPECT_EQ(Config::load().roots.size(), 1u);
  ASSERT_TRUE(s.host.has("share-refused"));
  EXPECT_FALSE(s.desk().settings().share_refusal().empty());
  EXPECT_TRUE(s.host.shows_text(s.desk().settings().share_refusal()));
  EXPECT_TRUE(inked_in(s.host, "share-refused", s.desk().palette.color(slot::kDanger))) << "the refusal is not drawn";
  save_screens(s.host, "settings-refused");

  s.picked.reset();  // the owner cancelled the picker
  s.click("add-folder");
  EXPECT_EQ(Config::load().roots.size(), 1u);

  s.click("unshare-0");
  EXPECT_TRUE(Config::load().roots.empty());
  EXPECT_FALSE(s.host.has("unshare-0"));
  EXPECT_TRUE(s.desk().settings().is_open()) << "the panel stays open";
}

TEST(SettingsPanel, WithoutAPickerTheNoticeSaysHowToShare) {
  DeskHost host([](DeskOptions& o) { o.pick_folder = [](QWidget*, const auto&) { return false; }; });
  host.window->resize(1100, 2600);
  host.desk->toggle_settings();
  host.frame();
  host.click("add-folder");
  host.frame();
  EXPECT_TRUE(host.shows_text("parvisel share <name> <folder> --mode ask"));
}

// The agent's session runs in "work" with mode "all"; the owner lowers it with the panel open. The
// approved command stops at the click and the agent's next requests are decided by the new mode.
TEST(SettingsRestrict, LoweringAModeStopsTheRunAndDecidesTheNextRequestAtTheClick) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}});
  s.host.work.write("notes.txt", "first");
  s.host.event(Event::Call{"c1", "run", Json{{"root", "work"}, {"command", "echo $$ > pid; exec sleep 30"}}},
               [](App& app) { return !app.running.empty(); });
  const pid_t pid = pid_in(s.host.work / "pid");
  ASSERT_GT(pid, 0);

  s.open();
  s.click("mode-1");  // ask
  EXPECT_TRUE(s.desk().settings().is_open());
  EXPECT_EQ(Config::load().roots[0].mode, config::Mode::Ask);
  App& app = s.desk().session->app();
  EXPECT_EQ(app.roots[0].mode, config::Mode::Ask);
  EXPECT_TRUE(app.running.empty());
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the approved command outlived the lower mode";

  // What "all" let through now waits for the owner, while the panel is still open.
  s.host.event(Event::Call{"c2", "run", Json{{"root", "work"}, {"command", "echo ran > ran"}}},
               [](App& a) { return a.position_of("c2").has_value(); });
  s.host.event(Event::Call{"e1", "write", Json{{"root", "work"}, {"path", "notes.txt"}, {"content", "changed"}}},
               [](App& a) { return a.position_of("e1").has_value(); });
  EXPECT_FALSE(std::filesystem::exists(s.host.work / "ran"));

  // Lowered to read while those wait: both are refused at once, no answer needed.
  s.click("mode-0");
  EXPECT_TRUE(app.queue.empty());
  EXPECT_NE(wait_reply(s.host, service, "c2").find("read only"), std::string::npos) << reply_text(service, "c2");
  EXPECT_NE(wait_reply(s.host, service, "e1").find("read only"), std::string::npos) << reply_text(service, "e1");
  EXPECT_EQ(test::slurp(s.host.work / "notes.txt"), "first");
  EXPECT_FALSE(std::filesystem::exists(s.host.work / "ran"));

  // Closing the panel finds nothing more to do: the session already has what is stored.
  s.click("done");
  EXPECT_EQ(s.host.connects, 1);
  EXPECT_TRUE(s.desk().session.has_value());
}

TEST(SettingsRestrict, StopSharingRefusesTheNextRequestAtOnce) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "ask"}});
  s.host.work.write("secret.txt", "the owner's words");
  s.host.event(Event::Call{"r1", "read", Json{{"root", "work"}, {"path", "secret.txt"}}},
               [](App& a) { return a.position_of("r1").has_value(); });
  s.open();
  s.click("unshare-0");
  EXPECT_TRUE(s.desk().settings().is_open());
  EXPECT_TRUE(Config::load().roots.empty());
  App& app = s.desk().session->app();
  EXPECT_TRUE(app.roots.empty());
  EXPECT_TRUE(app.queue.empty()) << "the waiting read must not stay answerable";
  EXPECT_NE(wait_reply(s.host, service, "r1").find("no longer shared"), std::string::npos) << reply_text(service, "r1");

  ASSERT_TRUE(
      s.desk().session->core.sender.send(Event::Call{"r2", "read", Json{{"root", "work"}, {"path", "secret.txt"}}}));
  const std::string r2 = wait_reply(s.host, service, "r2");
  EXPECT_NE(r2.find(R"("ok":false)"), std::string::npos) << r2;
  EXPECT_EQ(r2.find("the owner's words"), std::string::npos) << r2;
  EXPECT_TRUE(app.queue.empty());
  // The side bar lists what the agent reaches now.
  s.click("done");
  EXPECT_TRUE(s.host.shows_text("Nothing shared yet"));
}

// Files of this process may grow to a few bytes only while it lives, so a save fails the way a full disk
// makes it fail, while reads go on.
struct TinyFiles {
  TinyFiles() {
    ::getrlimit(RLIMIT_FSIZE, &before);
    old_handler = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    rlimit tiny = before;
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~TinyFiles() {
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
  }
  rlimit before{};
  sighandler_t old_handler{};
};

TEST(SettingsUnwritable, ThePanelSaysTheWriteFailedWhenTheFileReadFine) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service);
  const std::filesystem::path file = s.host.home / "config.json";
  s.open();
  s.scanned();
  const std::string before = test::slurp(file);
  ASSERT_GT(before.size(), 16u);
  {
    TinyFiles tiny;
    s.click("theme-2");
  }
  EXPECT_EQ(std::string(s.desk().palette.name), "Ember") << "held for this run";
  EXPECT_EQ(test::slurp(file), before);
  ASSERT_TRUE(s.host.has("kept-in-memory"));
  EXPECT_FALSE(s.host.shows_text(views::kKeptInMemoryText)) << "the file read fine";
  EXPECT_TRUE(s.host.shows_text("config.json could not be written ("));
  EXPECT_TRUE(s.host.shows_text("too large")) << "what the system said";

  s.click("theme-1");
  EXPECT_FALSE(s.host.has("kept-in-memory")) << "a write that goes in clears it";
}

// The look's writes go through the saver: a failed one says so once its outcome reaches the window's poll,
// with the same words as the panel's own writes.
TEST(SettingsUnwritable, AFailedWriteOfTheLookShowsItsNoticeWhenItsOutcomeArrives) {
  SettingsHost s;
  ASSERT_TRUE(Config{}.save().has_value());  // a file that reads fine
  s.open();
  s.scanned();
  const float before = s.desk().zoom;
  {
    TinyFiles tiny;
    s.desk().step_text_size(1);
    EXPECT_GT(s.desk().zoom, before) << "held for this run at once";
    ASSERT_TRUE(eventually([&] {
      s.desk().poll();  // woken by the outcome; the window never waits for it
      return s.desk().settings().kept_in_memory();
    }));
  }
  s.host.frame();
  ASSERT_TRUE(s.host.has("kept-in-memory"));
  EXPECT_TRUE(s.host.shows_text("config.json could not be written ("));
  EXPECT_TRUE(s.host.shows_text("too large")) << "what the system said";
  EXPECT_FLOAT_EQ(Config::load().zoom, Config{}.zoom);
}

// The owner's config.json stops parsing (a hand edit gone wrong) while the window runs: no control of the
// panel rewrites it, each change holds for this run, and the panel says so.
TEST(SettingsUnreadable, NoWriteReplacesTheFileAndThePanelSaysItHoldsForThisRun) {
  test::FakeService service;
  SettingsHost s;
  const auto other = s.host.work.mkdir("other");
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}, Root{"other", other.string(), "all"}});
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string broken = "{\"key\": \"account-key\", \"roots\": [ oops\n";
  {
    std::ofstream(file, std::ios::binary) << broken;
  }

  s.open();
  s.scanned();
  EXPECT_FALSE(s.host.has("kept-in-memory"));
  s.click("theme-1");
  EXPECT_EQ(std::string(s.desk().palette.name), "Paper");
  ASSERT_TRUE(s.host.has("kept-in-memory"));
  EXPECT_TRUE(s.host.shows_text(views::kKeptInMemoryText));
  s.click("Columns");
  s.click("mode-9");  // "other" to ask
  s.click("unshare-0");
  s.click("fade after 15 s");
  s.click("power-4");  // scripts off
  s.click("bpick-1");
  s.picked = s.host.work.mkdir("third").string();
  s.click("add-folder");

  EXPECT_EQ(test::slurp(file), broken);
  for (const auto& entry : std::filesystem::directory_iterator(s.host.home.path()))
    EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
  // The copy keeps the owner's sign-in and holds each change; the session took the restrictions.
  const Config& copy = s.desk().config;
  EXPECT_EQ(copy.key, "account-key");
  ASSERT_EQ(copy.roots.size(), 2u);
  EXPECT_EQ(copy.roots[0].name, "other");
  EXPECT_EQ(copy.roots[0].mode, config::Mode::Ask);
  EXPECT_EQ(copy.roots[1].name, "third");
  EXPECT_EQ(copy.browser.point_secs, 15u);
  EXPECT_EQ(copy.browser.allow.at("script"), "off");
  EXPECT_EQ(copy.browser.path, "/opt/fake/browser");
  App& app = s.desk().session->app();
  ASSERT_EQ(app.roots.size(), 1u);
  EXPECT_EQ(app.roots[0].mode, config::Mode::Ask);
  EXPECT_EQ(app.browser.allow.at("script"), "off");
  save_screens(s.host, "settings-kept-in-memory");

  // "Done" cannot read the file either: the copy stays and the session is not ended for it.
  s.click("done");
  EXPECT_EQ(test::slurp(file), broken);
  EXPECT_EQ(s.desk().config.key, "account-key");
  EXPECT_EQ(s.host.connects, 1);
  EXPECT_TRUE(s.desk().session.has_value());
}

// The owner mends the broken config.json by hand (it still says "all": nothing could be saved) and closes
// the panel: what was stopped or lowered meanwhile must not come back with the file, at "Done" or at any
// later connect, which reads the file again.
TEST(SettingsUnreadable, RestrictionsKeptInMemoryHoldOnceTheFileReadsAgain) {
  test::FakeService service;
  SettingsHost s;
  const auto other = s.host.work.mkdir("other");
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}, Root{"other", other.string(), "all"}});
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string good = test::slurp(file);
  {
    std::ofstream(file, std::ios::binary) << "{\"key\": \"account-key\", \"roots\": [ oops\n";
  }

  s.open();
  s.click("mode-9");     // "other" to ask
  s.click("unshare-0");  // "work" stopped
  s.click("power-4");    // scripts off
  ASSERT_TRUE(s.host.has("kept-in-memory"));
  mend_file(file, good);
  s.click("done");
  if (s.host.connects > 1) {
    // A connect started by "Done": the session it brings is what the agent gets.
    ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
    s.host.poll_and_draw();
  }
  ASSERT_TRUE(s.desk().session.has_value());
  const App& app = s.desk().session->app();
  ASSERT_EQ(app.roots.size(), 1u);
  EXPECT_EQ(app.roots[0].name, "other");
  EXPECT_EQ(app.roots[0].mode, config::Mode::Ask);
  EXPECT_EQ(app.browser.level("script"), config::Level::Off);
  auto stored = Config::load_checked();
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_EQ(stored->roots.size(), 1u);
  EXPECT_EQ(stored->roots[0].mode, config::Mode::Ask);
  EXPECT_EQ(stored->browser.level("script"), config::Level::Off);
  EXPECT_EQ(stored->key, "account-key");

  // The next connect starts from the file: the same.
  s.desk().connect();
  ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
  s.host.poll_and_draw();
  ASSERT_TRUE(s.desk().session.has_value());
  ASSERT_EQ(s.desk().session->app().roots.size(), 1u);
  EXPECT_EQ(s.desk().session->app().roots[0].mode, config::Mode::Ask);
}

// A restriction held while the file did not read, then the owner's newer choice of the same folder once it
// reads again: "Done" writes what is still held, and the newer choice is not undone by the older one.
TEST(SettingsUnreadable, TheOwnersNewerChoiceIsNotUndoneByTheRestrictionHeldBeforeIt) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}});
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string good = test::slurp(file);
  break_file(file);
  s.open();
  s.click("mode-1");  // ask: held
  ASSERT_TRUE(s.host.has("kept-in-memory"));
  mend_file(file, good);
  s.click("mode-2");  // careful, written
  EXPECT_FALSE(s.host.has("kept-in-memory"));
  s.click("done");
  auto stored = Config::load_checked();
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_EQ(stored->roots.size(), 1u);
  EXPECT_EQ(stored->roots[0].mode, config::Mode::Careful);
  EXPECT_EQ(s.host.connects, 2) << "the higher mode reaches the agent by connecting again";
}

// An answer to the agent's request while config.json does not read: the copy keeps the owner's sign-in
// and shares (the defaults in its place would stop every share at "Done" and show the owner signed out).
TEST(SettingsUnreadable, AnAnswerMeanwhileKeepsTheCopy) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "ask"}});
  s.host.work.write("notes.txt", "words");
  break_file(s.host.home / "config.json");
  s.host.ask(Event::Call{"r1", "read", Json{{"root", "work"}, {"path", "notes.txt"}}});
  App& app = s.desk().session->app();
  ASSERT_EQ(app.queue.size(), 1u);
  s.desk().answer_request(std::to_string(app.queue.front().serial), app::Choice::Once);
  EXPECT_EQ(s.desk().config.key, "account-key");
  ASSERT_EQ(s.desk().config.roots.size(), 1u);
  s.open();
  s.click("done");
  ASSERT_EQ(app.roots.size(), 1u);
  EXPECT_EQ(app.roots[0].mode, config::Mode::Ask);
}

TEST(SettingsBrowser, ChoicesAreScannedOffTheFrameAtMostOnceASecondAndChoicesReachTheSession) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service);
  EXPECT_EQ(s.browsers->scans, 0) << "nothing is scanned before the panel opens";
  s.open();
  s.scanned();
  EXPECT_EQ(s.browsers->scans, 1);
  ASSERT_TRUE(s.host.has("bpick-1"));
  EXPECT_TRUE(s.host.shows_text("Fake Browser"));
  for (int i = 0; i < 5; ++i) s.host.poll_and_draw();
  EXPECT_EQ(s.browsers->scans, 1) << "frames and passes within a second scan nothing";
  s.browsers->add({"Second", "/opt/second/browser"});  // installed while the panel is open
  s.host.now += 1001ms;
  s.host.desk->poll();
  s.scanned();
  EXPECT_EQ(s.browsers->scans, 2);
  EXPECT_TRUE(s.host.has("bpick-2"));

  // The lent browser's slot is held by a worker for as long as the test wants: the choice never waits.
  App& app = s.desk().session->app();
  std::atomic<bool> let_go{false};
  std::atomic<bool> holding{false};
  std::thread holder([&, slot = app.browser_slot] {
    {
      auto held = slot->hold();
      holding = true;
      // Held until the test lets go; a choice that waited for the slot is let through after a generous time.
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (!let_go && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    }
    holding = false;
  });
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  s.click("bpick-2");
  EXPECT_TRUE(holding.load()) << "choosing a browser waited for the worker that holds the slot";
  EXPECT_EQ(Config::load().browser.path, "/opt/second/browser");
  EXPECT_EQ(app.browser.path, "/opt/second/browser");
  let_go = true;
  holder.join();

  s.click("fade after 15 s");
  EXPECT_EQ(Config::load().browser.point_secs, 15u);
  EXPECT_EQ(app.browser.point_secs, 15u);
  s.click("power-8");  // full DevTools off
  EXPECT_EQ(Config::load().browser.allow.at("devtools"), "off");
  EXPECT_EQ(app.browser.allow.at("devtools"), "off");

  // Closed, the panel scans no more.
  s.click("done");
  s.host.now += 5s;
  s.host.poll_and_draw();
  EXPECT_EQ(s.browsers->scans, 2);
}

// Only the panel's rows call this, but a key is checked where it enters: a level kept under a name no
// capability has would sit in the owner's file, read by nothing.
TEST(SettingsBrowser, AKeyThatNamesNoCapabilityIsRefusedAndAKnownOneGoesThrough) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service);
  s.desk().set_browser_capability("script", config::Level::Allowed);
  s.desk().flush_saves();
  ASSERT_EQ(Config::load().browser.level("script"), config::Level::Allowed);
  const auto bytes = [] {
    std::ifstream in(config::dir() / "config.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  for (const char* key : {"camera", "Script", "eval", ""}) {
    SCOPED_TRACE(key);
    s.desk().set_browser_capability(key, config::Level::Allowed);
    s.desk().flush_saves();
    EXPECT_EQ(bytes(), before);
    EXPECT_FALSE(s.desk().config.browser.allow.contains(key));
    EXPECT_FALSE(s.desk().session->app().browser.allow.contains(key));
  }
}

TEST(SideBar, ShowsTheSessionAndItsEntriesAct) {
  test::FakeService service;
  SettingsHost s;
  EXPECT_TRUE(s.host.has("side"));
  EXPECT_TRUE(s.host.shows_text("not connected"));
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "careful"}});
  for (const char* id : {"side", "pause", "add-folder-side", "switch", "signout", "b-lend"})
    EXPECT_TRUE(s.host.has(id)) << id;
  EXPECT_TRUE(s.host.shows_text("work"));
  EXPECT_TRUE(s.host.shows_text("careful"));
  save_screens(s.host, "side-bar");

  s.click("pause");
  EXPECT_TRUE(s.desk().session->app().policy.paused);
  EXPECT_TRUE(s.host.shows_text("paused: nothing passes"));
  s.click("pause");

  // Shared from the side bar with the panel closed: stored, and the session connects again to take it.
  s.picked = s.host.work.mkdir("more").string();
  s.click("add-folder-side");
  ASSERT_EQ(Config::load().roots.size(), 2u);
  EXPECT_EQ(Config::load().roots[1].name, "more");
  EXPECT_EQ(s.host.connects, 2);
  EXPECT_TRUE(std::holds_alternative<stage::Connecting>(s.desk().stages().stage()));

  s.host.connect_to(service, Config::load().roots);
  s.click("switch");
  EXPECT_EQ(s.host.connects, 3);
  EXPECT_FALSE(s.desk().session.has_value());

  // The lending switch stores its choice; without a link running, the session connects again to lend.
  s.host.connect_to(service, Config::load().roots);
  s.click("b-lend");
  EXPECT_TRUE(Config::load().browser.enabled);
  EXPECT_EQ(s.host.connects, 4);

  s.host.connect_to(service, Config::load().roots);
  s.click("signout");
  EXPECT_FALSE(s.desk().session.has_value());
  EXPECT_TRUE(std::holds_alternative<stage::SignedOut>(s.desk().stages().stage()));
}

// An unshare made while a connect runs, whose write waits for the lock or is refused by the file, is in the
// session the connect starts and in the panel's copy: the file the session starts from still has the folder.
TEST(SettingsWhileConnecting, AnUnshareTheFileHasNotTakenNeverReachesTheNewSession) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "waiting");
    test::FakeService service;
    SettingsHost s;
    s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}});
    const std::filesystem::path file = s.host.home / "config.json";
    const std::string good = test::slurp(file);
    s.desk().connect();
    {
      OtherCopysLock lock(s.host.home.path());
      s.desk().unshare_folder("work");
      ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
      s.host.poll_and_draw();
      ASSERT_TRUE(s.desk().session.has_value());
      EXPECT_TRUE(s.desk().session->app().roots.empty()) << "the unshared folder is in the new session";
      EXPECT_TRUE(s.desk().config.roots.empty()) << "the panel shows the folder shared";
      if (refused) break_file(file);
      EXPECT_TRUE(lock.release()) << "the window waited for the lock";
    }
    s.desk().flush_saves();
    if (refused) mend_file(file, good);
    for (int i = 0; i < 3; ++i) s.desk().poll();
    EXPECT_TRUE(s.desk().session->app().roots.empty());
    EXPECT_TRUE(s.desk().config.roots.empty());
    s.open();
    s.click("done");
    s.desk().flush_saves();
    EXPECT_TRUE(Config::load().roots.empty()) << "the unshare reached the file once it read again";
  }
}

// The owner lowers a folder, then raises it again, while the file does not read: the first write, already
// running, fails after the second was posted. Once the file reads, "Done" keeps the newer choice.
TEST(SettingsUnreadable, AnOlderRefusedRestrictionNeverUndoesTheNewerChoice) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}});
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string good = test::slurp(file);
  s.open();
  break_file(file);
  {
    OtherCopysLock lock(s.host.home.path());
    s.desk().set_folder_mode("work", config::Mode::Ask);
    ASSERT_TRUE(eventually([&] { return lock.waited_for(); })) << "the worker took the first write";
    s.desk().set_folder_mode("work", config::Mode::All);
  }
  s.desk().flush_saves();
  EXPECT_EQ(s.desk().config.roots[0].mode, config::Mode::All);
  mend_file(file, good);
  s.click("done");
  s.desk().flush_saves();
  auto stored = Config::load_checked();
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->roots[0].mode, config::Mode::All) << "the older refused restriction undid the newer choice";
  EXPECT_EQ(s.desk().config.roots[0].mode, config::Mode::All);
}

// A lower mode the file refused belongs to the share it was for: once the folder is unshared and shared
// again under the same name, "Done" does not give the new share that mode.
TEST(SettingsUnreadable, AHeldModeStaysWithTheShareItWasFor) {
  test::FakeService service;
  SettingsHost s;
  const auto folder = s.host.work.mkdir("work");
  s.host.connect_to(service, {Root{"work", folder.string(), "all"}});
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string good = test::slurp(file);
  s.open();
  break_file(file);
  s.desk().set_folder_mode("work", config::Mode::Careful);
  s.desk().flush_saves();
  mend_file(file, good);
  s.desk().unshare_folder("work");
  s.desk().flush_saves();
  s.picked = folder.string();
  s.desk().share_folder_dialog();
  s.desk().flush_saves();
  s.click("done");
  s.desk().flush_saves();
  auto stored = Config::load_checked();
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_EQ(stored->roots.size(), 1u);
  EXPECT_EQ(stored->roots[0].name, "work");
  EXPECT_EQ(stored->roots[0].mode, config::Mode::Ask) << "the old share's held mode went to the new one";
}

// Restrictions the file refused are written again when a connect's session starts: on the saver, never on
// the window's thread, and the session has them either way.
TEST(SettingsUnreadable, HeldRestrictionsAtAConnectNeverWaitForTheLock) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}});
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string good = test::slurp(file);
  break_file(file);
  s.desk().unshare_folder("work");
  s.desk().flush_saves();
  mend_file(file, good);
  s.desk().connect();
  {
    OtherCopysLock lock(s.host.home.path());
    ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
    s.desk().poll();
    EXPECT_TRUE(lock.release()) << "the window's thread waited for the lock";
  }
  ASSERT_TRUE(s.desk().session.has_value());
  EXPECT_TRUE(s.desk().session->app().roots.empty());
  s.desk().flush_saves();
  EXPECT_TRUE(Config::load().roots.empty());
}


// A share the file refused and unshared since never comes back at a later load or connect.
TEST(SettingsUnreadable, AFolderSharedWhileTheFileWasRefusedAndUnsharedStaysUnshared) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {});
  const auto folder = s.host.work.mkdir("proj");
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string good = test::slurp(file);
  s.open();
  break_file(file);
  s.picked = folder.string();
  s.desk().share_folder_dialog();
  s.desk().flush_saves();
  ASSERT_EQ(s.desk().config.roots.size(), 1u);
  const std::string name = s.desk().config.roots[0].name;
  mend_file(file, good);
  s.desk().unshare_folder(name);
  s.click("done");
  s.desk().flush_saves();
  for (int i = 0; i < 3; ++i) s.desk().poll();
  EXPECT_TRUE(Config::load().roots.empty());
  EXPECT_TRUE(s.desk().config.roots.empty());
  s.desk().connect();
  ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
  s.host.poll_and_draw();
  ASSERT_TRUE(s.desk().session.has_value());
  EXPECT_TRUE(s.desk().session->app().roots.empty()) << "the agent has the folder the owner unshared";
}

// An unshare the file refused stays held when another folder of the same name is shared meanwhile: the old
// folder leaves the file at "Done", the new one stays.
TEST(SettingsUnreadable, AHeldUnshareOutlivesAShareOfTheSameName) {
  test::FakeService service;
  SettingsHost s;
  const auto old = s.host.work.mkdir("a/work");
  const auto fresh = s.host.work.mkdir("b/work");
  s.host.connect_to(service, {Root{"work", old.string(), "all"}});
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string good = test::slurp(file);
  s.open();
  break_file(file);
  s.desk().unshare_folder("work");
  s.desk().flush_saves();
  mend_file(file, good);
  s.picked = fresh.string();
  s.desk().share_folder_dialog();
  s.click("done");
  s.desk().flush_saves();
  for (int i = 0; i < 3; ++i) s.desk().poll();
  const std::string old_path = std::filesystem::canonical(old).string();
  for (const auto& roots : {Config::load().roots, s.desk().config.roots}) {
    EXPECT_EQ(roots.size(), 1u);
    for (const Root& r : roots) EXPECT_NE(r.path, old_path) << "the unshared folder is back as " << r.name;
  }
}

// A raise the file refused holds for this run in the panel, and no longer than the next load: it never
// overrides a later lowering in the file (by another copy of the program) at "Done" or at a connect.
TEST(SettingsUnreadable, ARefusedRaiseNeverOverridesALaterLowering) {
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {});
  const std::filesystem::path file = s.host.home / "config.json";
  ASSERT_TRUE(store_browser_allow("script", config::Level::Ask).has_value());
  const std::string good = test::slurp(file);
  s.open();
  break_file(file);
  s.desk().set_browser_capability("script", config::Level::Allowed);
  s.desk().flush_saves();
  EXPECT_TRUE(s.desk().settings().kept_in_memory());
  mend_file(file, good);
  ASSERT_TRUE(store_browser_allow("script", config::Level::Off).has_value());  // another copy
  s.click("done");
  s.desk().flush_saves();
  for (int i = 0; i < 3; ++i) s.desk().poll();
  EXPECT_EQ(s.desk().config.browser.level("script"), config::Level::Off);
  s.desk().connect();
  ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
  s.host.poll_and_draw();
  ASSERT_TRUE(s.desk().session.has_value());
  EXPECT_EQ(s.desk().session->app().browser.level("script"), config::Level::Off);
}


// A choice in place of a lowering the file has not taken is above that lowering but below the file: it is a
// restriction all the same, whether its write waits for the lock at a connect or the file refuses it.
TEST(SettingsUnreadable, AChoiceBelowTheFileAfterALoweringStaysARestriction) {
  test::FakeService service;
  {
    SCOPED_TRACE("refused");
    SettingsHost s;
    s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}});
    const std::filesystem::path file = s.host.home / "config.json";
    const std::string good = test::slurp(file);
    s.open();
    break_file(file);
    s.desk().set_folder_mode("work", config::Mode::Read);
    s.desk().set_folder_mode("work", config::Mode::Careful);
    s.desk().flush_saves();
    mend_file(file, good);
    s.click("done");
    s.desk().flush_saves();
    if (s.host.connects > 1) {
      // A connect started by "Done": the session it brings is what the agent gets.
      ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
      s.host.poll_and_draw();
    }
    ASSERT_TRUE(s.desk().session.has_value());
    EXPECT_EQ(s.desk().session->app().roots[0].mode, config::Mode::Careful);
    EXPECT_EQ(Config::load().roots[0].mode, config::Mode::Careful);
  }
  {
    SCOPED_TRACE("waiting at a connect");
    SettingsHost s;
    s.host.connect_to(service, {Root{"work", s.host.work.path().string(), "all"}});
    s.desk().connect();
    {
      OtherCopysLock lock(s.host.home.path());
      s.desk().set_point_secs(5);
      ASSERT_TRUE(eventually([&] { return lock.waited_for(); })) << "the worker waits with an earlier write";
      s.desk().set_folder_mode("work", config::Mode::Read);
      s.desk().set_folder_mode("work", config::Mode::Careful);
      ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
      s.host.poll_and_draw();
      ASSERT_TRUE(s.desk().session.has_value());
      EXPECT_EQ(s.desk().session->app().roots[0].mode, config::Mode::Careful) << "the file still says all";
      EXPECT_TRUE(lock.release());
    }
    s.desk().flush_saves();
    EXPECT_EQ(Config::load().roots[0].mode, config::Mode::Careful);
  }
}

// Handing files shares the handed folder again: a stop of it the file refused no longer holds, at the next
// connect or in config.json.
TEST(SettingsUnreadable, HandingFilesAfterARefusedStopKeepsTheHandedFolderShared) {
  test::TempDir handed_dir;
  test::EnvGuard handed_env{"PARVISEL_HANDED", handed_dir.path().string()};
  test::FakeService service;
  SettingsHost s;
  s.host.connect_to(service, {Root{"handed", handed_dir.path().string(), "careful"}});
  const auto handed_shares = [&] {
    return std::ranges::count_if(s.desk().session->app().roots, [](const Root& r) { return r.name == "handed"; });
  };
  const std::filesystem::path file = s.host.home / "config.json";
  const std::string good = test::slurp(file);
  break_file(file);
  s.desk().unshare_folder("handed");
  s.desk().flush_saves();
  mend_file(file, good);
  s.desk().hand_files({s.host.work.write("notes.txt", "plain words").string()});
  ASSERT_TRUE(eventually([&] {
    s.desk().poll();
    return !s.desk().handing().copying();
  }));
  s.desk().flush_saves();
  s.desk().connect();
  ASSERT_TRUE(s.host.connect_tx->send(Connected{Config::load(), 7}));
  s.host.poll_and_draw();
  ASSERT_TRUE(s.desk().session.has_value());
  EXPECT_EQ(handed_shares(), 1) << "the folder shared again by handing files left the session";
  s.desk().flush_saves();
  EXPECT_TRUE(std::ranges::any_of(Config::load().roots, [](const Root& r) { return r.name == "handed"; }));
}

}  // namespace
}  // namespace parvisel::shell
