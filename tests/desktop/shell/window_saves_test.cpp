// The window's own saves: its bounds or a change of the look never wait for config.json's lock on the window's thread,
// is kept in memory at once and reaches the file once the lock is let go.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "desktop/shell/store.hpp"
#include "tests/desktop/shell/desk_host.hpp"
#include "tests/desktop/shell/other_copys_lock.hpp"

namespace parvisel::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;


TEST(WindowSaves, TheBoundsAndTheLookAreKeptAtOnceWhileAnotherCopyHoldsTheLockAndReachTheFileWhenItLetsGo) {
  DeskHost host([](DeskOptions& o) {
    o.jobs.store_layout = store_layout;
    o.jobs.store_theme = store_theme;
    o.jobs.store_zoom = store_zoom;
    o.jobs.store_window = store_window;
  });
  Config before;
  before.key = "kept";
  ASSERT_TRUE(before.save().has_value());
  const std::filesystem::path file = host.home / "config.json";
  const std::string unchanged = test::slurp(file);
  Desk& desk = *host.desk;

  OtherCopysLock other(host.home.path());
  desk.set_layout(false);
  desk.step_text_size(1);
  desk.step_text_size(1);  // the newest size replaces the one still waiting
  desk.set_theme(2);
  // The window moved a while ago: the poll saves its bounds.
  track_bounds(desk.window_watch, QRect(10, 20, 900, 700), host.now);
  host.now += 2s;
  desk.poll();
  EXPECT_EQ(desk.config.window, (std::array<float, 4>{10, 20, 900, 700}));
  host.frame();
  EXPECT_FALSE(desk.bubbles);
  EXPECT_GT(desk.zoom, 1.0f);
  EXPECT_EQ(std::string(desk.palette.name), "Ember");
  EXPECT_EQ(test::slurp(file), unchanged) << "nothing can be written while the lock is held";
  ASSERT_TRUE(other.release()) << "a write waited for config.json's lock on the window's thread";

  desk.flush_saves();
  const Config after = Config::load();
  EXPECT_EQ(after.layout, "columns");
  EXPECT_EQ(after.theme, "Ember");
  EXPECT_FLOAT_EQ(after.zoom, desk.zoom);
  EXPECT_EQ(after.window, (std::array<float, 4>{10, 20, 900, 700}));
  EXPECT_EQ(after.key, "kept");
  EXPECT_FALSE(desk.settings().kept_in_memory());
}

// "Done" reads config.json back to see whether the shared folders changed: it waits for the share posted
// before it, which waits for the lock, and the window goes on meanwhile.
TEST(WindowSaves, DoneReadsTheFileBackOnlyAfterTheWritesPostedBeforeIt) {
  test::FakeService service;
  test::TempDir picked;
  DeskHost host([&](DeskOptions& o) {
    o.jobs.store_share = store_share;
    o.pick_folder = [&](QWidget*, const std::function<void(std::optional<std::string>)>& done) {
      done(picked.mkdir("more").string());
      return true;
    };
  });
  host.connect_to(service, {Root{"work", host.work.path().string(), "ask"}});
  Desk& desk = *host.desk;
  desk.open_settings();

  OtherCopysLock other(host.home.path());
  desk.share_folder_dialog();
  desk.toggle_settings();  // "Done"
  desk.poll();
  EXPECT_FALSE(desk.settings().is_open());
  EXPECT_EQ(host.connects, 1) << "the file was read back before the share was in it";
  EXPECT_EQ(desk.config.roots.size(), 2u) << "the copy has the share at once";
  ASSERT_TRUE(other.release()) << "a write waited for config.json's lock on the window's thread";

  EXPECT_TRUE(eventually([&] {
    desk.poll();  // woken by the outcomes
    return host.connects == 2;
  })) << "the new share reaches the session by connecting again";
  EXPECT_EQ(Config::load().roots.size(), 2u);
}

// A connect that ends while a lower mode and a capability switched off still wait for the lock starts its
// session from the file, which says neither: the session starts with them all the same, and the file has
// them once the lock is let go.
TEST(WindowSaves, ARestrictionStillWaitingReachesASessionThatStartsMeanwhile) {
  test::FakeService service;
  DeskHost host([](DeskOptions& o) {
    o.jobs.store_folder_mode = store_folder_mode;
    o.jobs.store_browser_allow = store_browser_allow;
  });
  host.connect_to(service, {Root{"work", host.work.path().string(), "all"}});
  Desk& desk = *host.desk;

  OtherCopysLock other(host.home.path());
  desk.set_folder_mode("work", config::Mode::Ask);
  desk.set_browser_capability("script", config::Level::Off);
  EXPECT_EQ(desk.session->app().roots[0].mode, config::Mode::Ask) << "at the click";
  EXPECT_EQ(desk.session->app().browser.level("script"), config::Level::Off);
  desk.connect();
  ASSERT_TRUE(host.connect_tx->send(Connected{Config::load(), 7}));
  host.poll_and_draw();
  ASSERT_TRUE(desk.session.has_value());
  EXPECT_EQ(desk.session->app().roots[0].mode, config::Mode::Ask) << "the file still says all";
  EXPECT_EQ(desk.session->app().browser.level("script"), config::Level::Off);
  EXPECT_EQ(desk.config.roots[0].mode, config::Mode::Ask) << "the panel's copy";
  ASSERT_TRUE(other.release()) << "a write waited for config.json's lock on the window's thread";

  desk.flush_saves();
  desk.poll();
  EXPECT_EQ(desk.session->app().roots[0].mode, config::Mode::Ask);
  EXPECT_EQ(desk.session->app().browser.level("script"), config::Level::Off);
  EXPECT_EQ(Config::load().roots[0].mode, config::Mode::Ask);
  EXPECT_EQ(Config::load().browser.level("script"), config::Level::Off);
}

// The owner's answer that shares a folder writes config.json on the saver: while another copy holds the
// lock the window goes on and the agent hears nothing yet; once the file has the share the agent hears,
// and the copy has it. A session that ends before the write is in is left alone when it lands.
TEST(WindowSaves, AnAnswerThatSharesAFolderWaitsForTheFileNotTheWindow) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  host.ask(access_request("r1", host.work, "project"));
  App& app = host.desk->session->app();
  ASSERT_EQ(app.queue.size(), 1u);
  {
    OtherCopysLock other(host.home.path());
    host.desk->answer_request(std::to_string(app.queue.front().serial), policy::Choice::Once);
    host.poll_and_draw();
    EXPECT_TRUE(reply_ids(service).empty()) << "the agent heard before the file had the share";
    ASSERT_TRUE(other.release()) << "the answer waited for config.json's lock on the window's thread";
  }
  EXPECT_TRUE(eventually([&] {
    host.desk->poll();
    return reply_ids(service) == std::vector<std::string>{"r1"};
  }));
  EXPECT_EQ(host.desk->session->app().roots.size(), 1u);
  // Once the saver is idle: a copy taken with a write still on its way would miss that write.
  EXPECT_TRUE(eventually([&] {
    host.desk->poll();
    return host.desk->config.roots.size() == 1u;
  })) << "the copy follows the file";
  EXPECT_EQ(Config::load().roots.size(), 1u);

  host.ask(access_request("r2", host.work, "other"));
  ASSERT_EQ(host.desk->session->app().queue.size(), 1u);
  {
    OtherCopysLock other(host.home.path());
    host.desk->answer_request(std::to_string(host.desk->session->app().queue.front().serial), policy::Choice::Once);
    host.desk->end_session();
    ASSERT_TRUE(other.release());
  }
  host.desk->flush_saves();  // the outcome finds the session gone
  EXPECT_EQ(Config::load().roots.size(), 2u) << "the owner's yes is kept";
}

// A yes to raise a share, with its write waiting, then the owner's lower choice in the settings: the file
// takes the choice after the yes, and so does the session; the agent hears the share was not raised.
TEST(WindowSaves, ALowerModeChosenWhileARaiseWaitsHoldsInTheFileAndTheSession) {
  test::FakeService service;
  DeskHost host([](DeskOptions& o) { o.jobs.store_folder_mode = store_folder_mode; });
  const auto project = host.work.mkdir("project");
  host.connect_to(service, {{"project", project.string(), "careful"}});
  host.ask(Event::Call{"r1", "request_access", Json{{"path", project.string()}, {"mode", "all"}}});
  App& app = host.desk->session->app();
  ASSERT_EQ(app.queue.size(), 1u);
  {
    OtherCopysLock other(host.home.path());
    host.desk->answer_request(std::to_string(app.queue.front().serial), policy::Choice::Once);
    host.desk->set_folder_mode("project", config::Mode::Ask);
    ASSERT_TRUE(other.release());
  }
  host.desk->flush_saves();
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return reply_ids(service) == std::vector<std::string>{"r1"};
  }));
  for (const auto& seen : service.seen("/desk/reply")) {
    if (seen.json().value("id", "") == "r1") {
      EXPECT_EQ(seen.json().value("error", ""), "the owner made project ask meanwhile");
    }
  }
  EXPECT_EQ(app.roots.front().mode.get(), config::Mode::Ask);
  EXPECT_EQ(Config::load().roots.front().mode.get(), config::Mode::Ask);
  host.desk->poll();
  EXPECT_EQ(host.desk->config.roots.front().mode.get(), config::Mode::Ask);
}

config::Mode mode_of(const std::vector<Root>& roots, std::string_view name) {
  const auto it = std::ranges::find(roots, name, &Root::name);
  EXPECT_NE(it, roots.end()) << name;
  return it == roots.end() ? config::Mode::Read : it->mode.get();
}

// A raise whose write is in while another write still waits on the saver: the copy has the raise at once,
// so a click on another share, which brings the copy's shares to the session, takes nothing back.
TEST(WindowSaves, AYesInTheFileIsInTheCopyWhileLaterWritesWait) {
  test::FakeService service;
  auto open = std::make_shared<std::atomic<bool>>(false);
  DeskHost host([open](DeskOptions& o) {
    o.jobs.store_folder_mode = store_folder_mode;
    o.jobs.store_point_secs = [open](std::uint32_t seconds) {
      (void)eventually([&] { return open->load(); }, 60s);  // held until the test lets it go
      return store_point_secs(seconds);
    };
  });
  const auto project = host.work.mkdir("project");
  const auto other = host.work.mkdir("other");
  host.connect_to(service, {{"project", project.string(), "careful"}, {"other", other.string(), "careful"}});
  host.ask(Event::Call{"r1", "request_access", Json{{"path", project.string()}, {"mode", "all"}}});
  App& app = host.desk->session->app();
  host.desk->answer_request(std::to_string(app.queue.front().serial), policy::Choice::Once);
  host.desk->set_point_secs(5);
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return mode_of(app.roots, "project") == config::Mode::All;
  }));
  EXPECT_EQ(mode_of(host.desk->config.roots, "project"), config::Mode::All);
  host.desk->set_folder_mode("other", config::Mode::Read);
  EXPECT_EQ(mode_of(app.roots, "project"), config::Mode::All) << "a click on another share took the yes back";
  EXPECT_EQ(mode_of(app.roots, "other"), config::Mode::Read);
  *open = true;
  host.desk->flush_saves();
  host.desk->poll();
  EXPECT_EQ(mode_of(app.roots, "project"), config::Mode::All);
  EXPECT_EQ(mode_of(Config::load().roots, "project"), config::Mode::All);
  EXPECT_EQ(mode_of(Config::load().roots, "other"), config::Mode::Read);
}

// A lowering the file refused is held over every load, until the owner's newer yes to raise the share:
// the raise holds in the session, the copy and the file, at the mode the yes gave (the file's own higher
// mode was the restriction it refused).
TEST(WindowSaves, AYesOutranksAnOlderLoweringTheFileRefused) {
  test::FakeService service;
  DeskHost host([](DeskOptions& o) {
    o.jobs.store_folder_mode = [](std::string_view, config::Mode) -> Status { return fail("the disk is full"); };
  });
  const auto project = host.work.mkdir("project");
  host.connect_to(service, {{"project", project.string(), "all"}});
  host.desk->set_folder_mode("project", config::Mode::Read);
  host.desk->flush_saves();
  App& app = host.desk->session->app();
  ASSERT_EQ(mode_of(app.roots, "project"), config::Mode::Read);

  host.ask(Event::Call{"r1", "request_access", Json{{"path", project.string()}, {"mode", "careful"}}});
  host.desk->answer_request(std::to_string(app.queue.front().serial), policy::Choice::Once);
  host.desk->flush_saves();
  host.desk->poll();
  EXPECT_EQ(mode_of(app.roots, "project"), config::Mode::Careful);
  EXPECT_EQ(mode_of(host.desk->config.roots, "project"), config::Mode::Careful);
  EXPECT_EQ(mode_of(Config::load().roots, "project"), config::Mode::Careful);
  host.desk->open_settings();
  host.desk->toggle_settings();  // "Done" writes what is held again and reads the file back
  host.desk->flush_saves();
  host.desk->poll();
  EXPECT_EQ(mode_of(host.desk->session->app().roots, "project"), config::Mode::Careful);
  EXPECT_EQ(mode_of(host.desk->config.roots, "project"), config::Mode::Careful);
  EXPECT_EQ(mode_of(Config::load().roots, "project"), config::Mode::Careful);
}

// A lowering the file refused holds until a yes that replaces it is in the file: when the yes's write
// fails too, the lowering still holds, and "Done" writes it again.
TEST(WindowSaves, ALoweringHoldsWhenTheYesThatWasToReplaceItFails) {
  test::FakeService service;
  auto full = std::make_shared<std::atomic<bool>>(true);
  DeskHost host([full](DeskOptions& o) {
    o.jobs.store_folder_mode = [full](std::string_view share, config::Mode mode) -> Status {
      if (*full) return fail("the disk is full");
      return store_folder_mode(share, mode);
    };
  });
  const auto project = host.work.mkdir("project");
  host.connect_to(service, {{"project", project.string(), "all"}});
  Desk& desk = *host.desk;
  desk.set_folder_mode("project", config::Mode::Read);
  desk.flush_saves();
  App& app = desk.session->app();
  host.ask(Event::Call{"r1", "request_access", Json{{"path", project.string()}, {"mode", "careful"}}});
  {
    OtherCopysLock other(host.home.path());
    desk.answer_request(std::to_string(app.queue.front().serial), policy::Choice::Once);
    std::filesystem::remove(project);  // the file refuses a share of a folder that is gone
    ASSERT_TRUE(other.release());
  }
  desk.flush_saves();
  desk.poll();
  ASSERT_EQ(Config::load().roots.front().mode.get(), config::Mode::All);
  *full = false;
  desk.open_settings();
  desk.toggle_settings();  // "Done" writes what is held again and reads the file back
  desk.flush_saves();
  desk.poll();
  EXPECT_EQ(mode_of(desk.config.roots, "project"), config::Mode::Read);
  EXPECT_EQ(mode_of(desk.session->app().roots, "project"), config::Mode::Read);
  EXPECT_EQ(mode_of(Config::load().roots, "project"), config::Mode::Read) << "the lowering was not written again";
}

// The Desk goes right after a change: the write lands before it is gone.
TEST(WindowSaves, AWriteStillWaitingLandsBeforeTheDeskIsGone) {
  DeskHost host([](DeskOptions& o) { o.jobs.store_layout = store_layout; });
  host.desk->set_layout(false);
  host.desk.reset();
  EXPECT_EQ(Config::load().layout, "columns");
}

// Quitting while another copy holds config.json's lock: the Desk goes without waiting for it, and the
// changes it could not write are named on standard error. The write already waiting for the lock goes on
// by itself and lands once the lock is let go; the one behind it was given up.
TEST(WindowSaves, TheEndWaitsForNoLockAndNamesTheChangesNotWritten) {
  auto written = std::make_shared<std::atomic<int>>(0);
  DeskHost host([written](DeskOptions& o) {
    o.jobs.store_layout = [written](bool bubbles) {
      const Status stored = store_layout(bubbles);
      ++*written;
      return stored;
    };
    o.jobs.store_zoom = [written](float factor) {
      const Status stored = store_zoom(factor);
      ++*written;
      return stored;
    };
  });
  Config before;
  before.key = "kept";
  ASSERT_TRUE(before.save().has_value());
  {
    OtherCopysLock other(host.home.path());
    host.desk->set_layout(false);
    host.desk->step_text_size(1);
    ASSERT_TRUE(eventually([&] { return other.waited_for(); })) << "the layout's write never reached the lock";
    ::testing::internal::CaptureStderr();
    host.desk->shutdown();
    host.desk.reset();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "parvisel: not written to config.json (it was still locked or busy when Parvisel quit): layout, zoom\n");
    EXPECT_EQ(*written, 0);
    ASSERT_TRUE(other.release()) << "the end waited for config.json's lock";
  }
  EXPECT_TRUE(eventually([&] { return *written == 1; }));
  EXPECT_EQ(Config::load().layout, "columns");
  EXPECT_EQ(Config::load().zoom, 0.0f) << "a change given up at the end was written after all";
  EXPECT_EQ(Config::load().key, "kept");
}

}  // namespace
}  // namespace parvisel::shell
