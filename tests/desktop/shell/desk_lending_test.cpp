// Browser lending from the window: the lent browser started, watched, handed back and closed in real
// headless chromium; the owner's site sign-in in a browser the agent cannot drive, with a small shell
// program standing in for that browser where only its process handling matters.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/util/thread.hpp"
#include "desktop/shell/lending_jobs.hpp"
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/desktop/shell/desk_host.hpp"
#include "tests/support/browser_double.hpp"
#include "tests/support/starts_chromium.hpp"

namespace parvisel::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;

const std::string kKeptOut = std::string(R"j({"ok":false,"error":")j") + std::string(app::kSigningIn) + "\"}";

// The agent's browser request, into the session's channel as the link would put it.
bool send(Desk& desk, const std::string& id, Json args) {
  return desk.session->core.sender.send(Event::Call{id, "browser", std::move(args)});
}

// The answer to request `id` as the service received it, once it came; the poll runs meanwhile.
std::string answer_to(Desk& desk, const test::FakeService& service, const std::string& id) {
  std::string body = "(none)";
  (void)eventually([&] {
    desk.poll();
    for (const auto& seen : service.seen("/desk/reply")) {
      Json j = seen.json();
      if (json::text_at(j, "id") != id) continue;
      j.erase("id");
      j.erase("session");
      body = json::dump(j);
      return true;
    }
    return false;
  });
  if (body != "(none)") return body;
  // What the session was doing instead, for the failure's message.
  const app::App& app = desk.session->app();
  body += " answered:";
  for (const auto& seen : service.seen("/desk/reply")) body += " " + json::text_at(seen.json(), "id");
  body += "; waiting " + std::to_string(app.queue.size()) + ", running " + std::to_string(app.running.size()) +
          ", browser \"" + app.browser_activity + "\", status \"" + app.status + "\"";
  for (const auto& line : app.activity) body += "; " + line;
  for (const auto& item : app.chat.items())
    if (const auto* status = item.as<chat::Item::Status>()) body += "; chat: " + status->text;
  return body;
}

std::string agent_asks(Desk& desk, const test::FakeService& service, const std::string& id, Json args) {
  if (!send(desk, id, std::move(args))) return "(not sent)";
  return answer_to(desk, service, id);
}

// A child of ours that has ended and been reaped, with nothing left of its process group.
bool gone(pid_t pid) {
  const bool reaped = ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
  const bool group_gone = ::kill(-pid, 0) == -1 && errno == ESRCH;
  return reaped && group_gone;
}

// The id a stand-in wrote, or 0 while its line is not all there (the shell makes the file, then writes).
pid_t read_pid(const std::filesystem::path& file) {
  const std::string text = test::slurp(file);
  return text.ends_with('\n') ? static_cast<pid_t>(std::atol(text.c_str())) : 0;
}

// A stand-in for the browser started for sign-ins: notes its arguments and id, keeps a helper in its
// group, and ends `term_delay` after the terminate signal (never, with "ignore").
std::filesystem::path stand_in(const test::TempDir& dir, const std::string& term) {
  const std::filesystem::path program = dir / "browser.sh";
  // The trap is set before the id is written: a terminate signal sent once the id is known finds it.
  dir.write("browser.sh", "#!/bin/sh\ntrap " + term + " TERM\necho \"$@\" > '" + (dir / "args").string() +
                              "'\necho $$ > '" + (dir / "pid").string() + "'\nsleep 600 &\nwait\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

void store_browser(const std::function<void(BrowserCfg&)>& change) {
  Config c = Config::load();
  c.browser.enabled = true;
  change(c.browser);
  ASSERT_TRUE(c.save().has_value());
}

// The lent browser is a real chromium.
class DeskLendingChromium : public test::StartsChromium<> {};

TEST_F(DeskLendingChromium, StartLendHandBackNoticeAClosedBrowserAndQuitWithNothingLeft) {
  test::FakeService service;
  browser::test::Pages pages;
  DeskHost host;
  store_browser([](BrowserCfg& b) {
    b.headless = true;
    b.args = browser::test::kHeadlessFlags;
  });
  host.connect_to(service);
  Desk& desk = *host.desk;
  const auto lent = [&](bool want) {
    return eventually(
        [&] {
          desk.poll();
          return desk.lending().last_page().lent == want && !desk.lending().starting();
        },
        180s);  // as long as a start on a busy machine may take
  };
  const auto own_pid = [&] {
    auto held = desk.lending().slot()->hold();
    return static_cast<browser::Browser&>(*held.browser()).own_pid().value_or(-1);
  };

  host.click("b-open-chrome");
  ASSERT_TRUE(lent(true));
  EXPECT_FALSE(desk.notice) << *desk.notice;
  const pid_t first = own_pid();

  // The agent's action through the broker's worker; the watch brings its page to the lending line.
  const std::string page = pages.add("/shop", "<title>Shop</title><p>hello</p>");
  EXPECT_TRUE(agent_asks(desk, service, "b1", Json{{"action", "open"}, {"url", page}}).starts_with(R"j({"ok":true,)j"));
  ASSERT_TRUE(eventually(
      [&] {
        desk.poll();
        return desk.lending().last_page().title == "Shop";
      },
      20s));
  host.frame();
  EXPECT_TRUE(host.shows_text("Shop"));

  // The owner pauses from the page's bar; "Resume" in the side bar hands it back.
  {
    auto held = desk.lending().slot()->hold();
    auto& b = static_cast<browser::Browser&>(*held.browser());
    b.show("idle", "");
    for (int attempt = 0; attempt < 5 && !b.held_mode(); ++attempt) {
      ASSERT_TRUE(browser::test::click_bar_button(b, "Pause"));
      for (int i = 0; i < 40 && !b.held_mode(); ++i) b.poll();
    }
    ASSERT_EQ(b.held_mode(), "paused");
  }
  ASSERT_TRUE(eventually(
      [&] {
        desk.poll();
        return desk.lending().last_page().held == "paused";
      },
      20s));
  host.frame();
  EXPECT_TRUE(host.shows_text("Resume"));
  host.click("b-handback");
  ASSERT_TRUE(eventually(
      [&] {
        desk.poll();
        return !desk.lending().last_page().held;
      },
      20s));
  host.frame();
  EXPECT_FALSE(host.has("b-handback"));

  // The owner closes the browser: the watch notices, and the line offers to open it again.
  ASSERT_GT(first, 0);
  ::kill(-first, SIGTERM);
  ASSERT_TRUE(lent(false));
  host.frame();
  EXPECT_TRUE(host.has("b-open-chrome"));

  host.click("b-open-chrome");
  ASSERT_TRUE(lent(true));
  const pid_t second = own_pid();
  EXPECT_TRUE(eventually([&] { return gone(first); })) << "the closed browser was left behind";
  desk.shutdown();
  EXPECT_TRUE(eventually([&] { return gone(second); })) << "the lent browser outlived the quit";
}

// Choosing another browser ends the one lent now, with or without a session: otherwise the next session
// would go on driving the browser the owner moved away from.
TEST_F(DeskLendingChromium, ChoosingAnotherBrowserClosesTheLentOneWithoutASession) {
  DeskHost host;
  Desk& desk = *host.desk;
  ASSERT_FALSE(desk.session.has_value());
  desk.config.browser.enabled = true;
  desk.config.browser.headless = true;
  desk.config.browser.args = browser::test::kHeadlessFlags;
  desk.start_browser();
  ASSERT_TRUE(eventually(
      [&] {
        desk.poll();
        return desk.lending().last_page().lent && !desk.lending().starting();
      },
      180s));
  EXPECT_FALSE(desk.notice) << *desk.notice;
  pid_t lent = -1;
  {
    auto held = desk.lending().slot()->hold();
    lent = static_cast<browser::Browser&>(*held.browser()).own_pid().value_or(-1);
  }
  ASSERT_GT(lent, 0);

  desk.pick_browser("/usr/bin/chromium");
  EXPECT_EQ(desk.config.browser.path, "/usr/bin/chromium");
  EXPECT_TRUE(eventually([&] { return gone(lent); })) << "the browser chosen away from is still lent";
  EXPECT_FALSE(desk.lending().slot()->hold().browser());
}

// A failed start reaches the owner on the notice line and ends the start, so the next press tries again.
TEST(DeskLending, AFailedStartIsShownAndTheNextPressTriesAgain) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  Desk& desk = *host.desk;
  auto fake = std::make_shared<test::FakeBrowser>();
  fake->found = false;
  desk.session->app().launcher = std::make_shared<test::FakeLauncher>(fake);
  host.click("b-open-chrome");
  ASSERT_TRUE(eventually([&] {
    desk.poll();
    return !desk.lending().starting();
  }));
  EXPECT_EQ(desk.notice, "no Chrome or Chromium found on this computer");
  host.frame();
  EXPECT_TRUE(host.shows_text("no Chrome or Chromium found on this computer"));

  fake->found = true;
  host.click("b-open-chrome");
  ASSERT_TRUE(eventually([&] {
    desk.poll();
    return desk.lending().last_page().lent;
  }));
  EXPECT_EQ(fake->count("launch"), 1u);
}

// The watch only tries the slot: a holder keeps the last record in place, and the watch never waits.
TEST(BrowserWatch, FollowsThePageSkipsAHeldSlotAndEnds) {
  auto fake = std::make_shared<test::FakeBrowser>();
  auto slot = std::make_shared<browser::Slot>();
  slot->hold().browser() = std::make_unique<test::FakeDriver>(fake);
  {
    std::lock_guard lock(fake->mu);
    fake->page = "https://shop.example/a";
    fake->title = "A";
  }
  auto name = std::make_shared<NameCell>();
  name->name = "Ada";
  auto wakes = std::make_shared<std::atomic<int>>(0);
  std::optional<StopOnRelease> stop(std::in_place);
  std::weak_ptr<NameCell> watching = name;  // the watch holds the name cell until it ends
  auto page = spawn_browser_watch(slot, name, [wakes] { ++*wakes; }, stop->signal(), LendingTimes{.watch_every = 20ms});
  name.reset();
  const auto state = [&] {
    std::lock_guard lock(page->mutex);
    return page->state;
  };
  ASSERT_TRUE(eventually([&] { return state().lent; }));
  EXPECT_EQ(state(), (PageState{true, false, "https://shop.example/a", "A", std::nullopt}));
  EXPECT_EQ(fake->count("bar Ada"), 1u);
  EXPECT_EQ(fake->count("show idle"), 1u);
  const int woken = wakes->load();
  const int passes = fake->pages();
  ASSERT_TRUE(eventually([&] { return fake->pages() >= passes + 2; }));
  EXPECT_EQ(wakes->load(), woken) << "an unchanged page wakes nobody";

  // The slot is held while the page changes; the watch, stopped meanwhile, ends without waiting for the
  // slot, and its last record stays in place.
  {
    auto held = slot->hold();
    {
      std::lock_guard lock(fake->mu);
      fake->page = "https://shop.example/b";
      fake->held = "yours";
      fake->focus_asked = true;
    }
    stop.reset();
    EXPECT_TRUE(eventually([&] { return watching.expired(); })) << "the watch waited for the held slot";
    EXPECT_EQ(state().url, "https://shop.example/a");
  }

  // A watch of the slot, free again, sees the change; the owner's call to the window raises it once. A
  // raise lasts one pass, so each record is taken as its wake comes, not looked for later.
  struct Records {
    std::mutex mutex;
    std::vector<PageState> states;
  };
  auto records = std::make_shared<Records>();
  page = std::make_shared<PageCell>();
  const auto note = [records, cell = page] {
    std::scoped_lock lock(records->mutex, cell->mutex);
    records->states.push_back(cell->state);
  };
  const auto noted = [&] {
    std::lock_guard lock(records->mutex);
    return records->states;
  };
  stop.emplace();
  start_detached(browser_watch_loop, slot, std::make_shared<NameCell>(), page, note, stop->signal(),
                 LendingTimes{.watch_every = 20ms});
  ASSERT_TRUE(eventually([&] { return !noted().empty(); }));
  ASSERT_EQ(noted()[0], (PageState{true, true, "https://shop.example/b", "A", "yours"}));
  ASSERT_TRUE(eventually([&] { return noted().size() >= 2; })) << "raised for one pass only";
  EXPECT_EQ(noted()[1], (PageState{true, false, "https://shop.example/b", "A", "yours"}));

  {
    std::lock_guard lock(fake->mu);
    fake->alive = false;
  }
  ASSERT_TRUE(eventually([&] { return noted().size() >= 3; }));
  EXPECT_EQ(noted()[2], PageState{});

  std::weak_ptr<browser::Slot> watched = slot;
  slot.reset();
  stop.reset();
  EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "the stopped watch kept the slot";
}

// A stop wakes the watch from its pause: it lets go of the slot and the browser with its owner, not a pause
// later (a process ending meanwhile would find the thread still holding them).
TEST(BrowserWatch, AStopEndsTheWatchInItsPause) {
  auto slot = std::make_shared<browser::Slot>();
  std::weak_ptr<browser::Slot> watched = slot;
  {
    StopOnRelease stop;
    (void)spawn_browser_watch(std::move(slot), std::make_shared<NameCell>(), {}, stop.signal(),
                              LendingTimes{.watch_every = 1h});
  }
  EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "the watch slept out its pause";
}

// A sign-in browser that ignores the terminate signal is killed after the grace, reaped, and its group is
// gone; the agent is let in only after that, and the browser is lent again.
TEST(SigninJobs, RestartEndsAStubbornPlainBrowserBeforeLettingTheAgentIn) {
  test::TempDir dir;
  test::EnvGuard home("PARVISEL_HOME", dir.path().string());
  // It notes the terminate signal and carries on, and so does the helper it keeps in its group.
  const auto term = dir / "term";
  const auto program = dir.write("browser.sh", "#!/bin/sh\ntrap 'echo term >> \"" + term.string() +
                                                   "\"' TERM\necho $$ > '" + (dir / "pid").string() +
                                                   "'\n(trap '' TERM; exec sleep 600) &\nwhile :; do wait; done\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto plain = std::make_shared<PlainBrowser>();
  auto slot = std::make_shared<browser::Slot>();
  auto signin = std::make_shared<app::SiteSignin>();
  signin->begin(*slot);
  auto child = browser::launch_plain(program, dir / "profile", "about:blank", {});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "pid") && read_pid(dir / "pid") == *child; }));
  plain->child = PlainBrowser::Child{*child, 1};
  auto fake = std::make_shared<test::FakeBrowser>();

  std::atomic<bool> done{false};
  std::thread job([&] {
    browser_restart_job(
        BrowserCfg{}, slot, std::make_shared<test::FakeLauncher>(fake), plain, signin, true, plain->turns.draw(),
        [&] { done = true; }, LendingTimes{.end_grace = 600ms, .end_check = 50ms, .lend_again_after = 10ms});
  });
  // Looked at until the job ends: whenever the agent is let in, the browser has ended and been reaped (the
  // look reaps nothing: that is the job's; the helper left in its group goes to init).
  bool let_in_early = false;
  const bool ended = eventually([&] {
    const bool reaped = ::kill(*child, 0) == -1 && errno == ESRCH;
    if (!signin->on() && !reaped) let_in_early = true;
    return done.load();
  });
  job.join();
  EXPECT_TRUE(ended) << "the job never came to its end";
  EXPECT_FALSE(let_in_early) << "the agent was let in while the sign-in browser still ran";
  EXPECT_NE(test::slurp(term).find("term"), std::string::npos) << "the browser was killed without being asked to end";
  EXPECT_TRUE(eventually([&] { return gone(*child); }));
  EXPECT_FALSE(signin->on());
  EXPECT_FALSE(plain->child);
  EXPECT_EQ(fake->count("launch"), 1u);
}

// "Sign in to a site…": the agent is out at once, also in a session started meanwhile and for an action
// that was already waiting for the browser; the plain browser opens only an https page, whose host the
// side bar names; "Done signing in" lets the agent in only once that browser has ended; the quit ends it.
TEST(DeskLending, SigninKeepsTheAgentOutUntilThePlainBrowserHasEnded) {
  // The agent's first answer after the sign-in comes about a second after the one before (the end's checks
  // and the pause before lending again): longer than the usual keep-alive would keep the connection.
  test::FakeService service(test::FakeService::Delivery::Buffered, 60s);
  DeskHost host;
  // The plain browser ends once the test lets it after the terminate signal (on its own after half a
  // minute, so that a quit that waited for it fails instead of hanging).
  const auto let_end = host.work / "let-end";
  const auto program = stand_in(host.work, "'i=0; while [ ! -e \"" + let_end.string() +
                                               "\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; exit 0'");
  store_browser([&](BrowserCfg& b) { b.path = program.string(); });
  host.connect_to(service);
  Desk& desk = *host.desk;
  auto fake = std::make_shared<test::FakeBrowser>();
  desk.session->app().launcher = std::make_shared<test::FakeLauncher>(fake);
  const auto on_page = [&](const std::string& address) {
    {
      std::lock_guard lock(fake->mu);
      fake->page = address;
    }
    ASSERT_TRUE(eventually([&] {
      desk.poll();
      return desk.lending().last_page().url == address;
    }));
    host.frame();
  };

  ASSERT_EQ(agent_asks(desk, service, "b1", Json{{"action", "snapshot"}}),
            R"j({"ok":true,"result":{"acted":"snapshot"}})j");
  on_page("http://shop.example/cart");

  // A worker holds the browser; the agent's next action waits for the slot.
  fake->latch();
  ASSERT_TRUE(send(desk, "b2", Json{{"action", "snapshot"}}));
  ASSERT_TRUE(eventually([&] {
    desk.poll();
    std::lock_guard lock(fake->mu);
    return fake->acting > 0;
  }));
  ASSERT_TRUE(send(desk, "b3", Json{{"action", "click"}, {"ref", "e1"}}));
  ASSERT_TRUE(eventually([&] {
    desk.poll();
    return desk.session->app().browser_activity == "click e1 in the browser";
  }));

  host.click("b-signin");
  EXPECT_TRUE(desk.lending().site_signin());
  host.frame();
  EXPECT_TRUE(host.has("b-signed"));
  EXPECT_FALSE(host.has("b-signin-host")) << "a plain http page is not opened";
  EXPECT_EQ(agent_asks(desk, service, "b4", Json{{"action", "snapshot"}}), kKeptOut);
  fake->release();
  EXPECT_EQ(answer_to(desk, service, "b3"), kKeptOut);
  EXPECT_EQ(fake->count(R"j(act {"action":"click")j"), 0u);

  // The lent browser is closed, then the plain one opens on a blank page.
  ASSERT_TRUE(eventually([&] { return read_pid(host.work / "pid") > 0; }));
  EXPECT_EQ(fake->count("close"), 1u);
  ASSERT_TRUE(eventually([&] { return test::slurp(host.work / "args").ends_with(" about:blank\n"); }));
  const pid_t first = read_pid(host.work / "pid");

  // Connected again meanwhile: the new session keeps the agent out too.
  desk.connect();
  host.connect_to(service);
  desk.session->app().launcher = std::make_shared<test::FakeLauncher>(fake);
  EXPECT_EQ(agent_asks(desk, service, "b5", Json{{"action", "snapshot"}}), kKeptOut);

  // "Done signing in": the line is back at once, the agent only once the plain browser has ended.
  host.click("b-signed");
  EXPECT_FALSE(desk.lending().site_signin());
  host.frame();
  EXPECT_TRUE(host.has("b-signin"));
  EXPECT_EQ(agent_asks(desk, service, "b6", Json{{"action", "snapshot"}}), kKeptOut);
  (void)host.work.write("let-end", "");
  EXPECT_TRUE(eventually([&] { return gone(first); })) << "the plain browser was not reaped, or left its group";
  ASSERT_TRUE(eventually([&] { return fake->count("launch") == 2; }));
  EXPECT_EQ(agent_asks(desk, service, "b7", Json{{"action", "snapshot"}}),
            R"j({"ok":true,"result":{"acted":"snapshot"}})j");

  // An https page opens, and the side bar names it before the browser is up; the quit ends the browser.
  on_page("https://shop.example/cart");
  std::filesystem::remove(host.work / "pid");
  std::filesystem::remove(let_end);
  host.click("b-signin");
  host.frame();
  EXPECT_TRUE(host.has("b-signin-host"));
  EXPECT_TRUE(host.shows_text("Opens shop.example"));
  save_screens(host, "lending-signin");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(desk.lending().plain_browser()->mutex);
    return desk.lending().plain_browser()->child.has_value();
  }));
  ASSERT_TRUE(eventually([&] { return read_pid(host.work / "pid") > 0; }));
  ASSERT_TRUE(eventually([&] { return test::slurp(host.work / "args").ends_with(" https://shop.example/cart\n"); }));
  const pid_t second = read_pid(host.work / "pid");
  desk.shutdown();
  EXPECT_FALSE(gone(second)) << "the quit waited for the plain browser";
  (void)host.work.write("let-end", "");
  EXPECT_TRUE(eventually([&] { return gone(second); }));
}

// Sign-in jobs still waiting their turn at the quit: none lends the browser again or opens a sign-in
// browser after it, and every sign-in browser started is ended and reaped.
TEST(DeskLending, JobsInTurnAtTheQuitStartNothingAfterIt) {
  struct Case {
    const char* what;
    bool signs_in_again;
  } cases[] = {{"done signing in, then the quit", false}, {"done, signing in again, then the quit", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeService service;
    DeskHost host;
    const std::filesystem::path program = host.work / "browser.sh";
    host.work.write("browser.sh", "#!/bin/sh\necho $$ >> '" + (host.work / "starts").string() +
                                      "'\ntrap 'exit 0' TERM\nsleep 600 &\nwait\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    store_browser([&](BrowserCfg& b) { b.path = program.string(); });
    host.connect_to(service);
    Desk& desk = *host.desk;
    auto fake = std::make_shared<test::FakeBrowser>();
    desk.session->app().launcher = std::make_shared<test::FakeLauncher>(fake);

    std::shared_ptr<PlainBrowser> plain = desk.lending().plain_browser();
    desk.launch_browser();
    desk.restart_browser();
    if (c.signs_in_again) desk.launch_browser();
    desk.shutdown();
    // A ticket drawn after the quit comes up once every job before it has had its whole turn, the lending
    // again included.
    auto all_done = std::make_shared<std::atomic<bool>>(false);
    std::thread([plain, all_done] {
      const SigninTurns::Turn last = plain->turns.wait(plain->turns.draw());
      all_done->store(true);
    }).detach();
    ASSERT_TRUE(eventually([&] { return all_done->load(); })) << "the jobs never came to their end";
    EXPECT_EQ(fake->count("launch"), 0u) << "the browser was lent again after the quit";
    std::ifstream starts(host.work / "starts");
    for (pid_t pid = 0; starts >> pid;) {
      EXPECT_TRUE(eventually([&] { return gone(pid); })) << "a sign-in browser outlived the quit";
    }
  }
}

}  // namespace
}  // namespace parvisel::shell
