// The root view: its screens by stage, the poll's moves, the approval card's answers and the session's end.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/signin/signin.hpp"
#include "core/util/text.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/shell/launch.hpp"
#include "desktop/shell/store.hpp"
#include "desktop/shell/window_placement.hpp"
#include "desktop/views/fonts.hpp"
#include "tests/desktop/shell/desk_host.hpp"
#include "tests/desktop/shell/other_copys_lock.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/desktop/support/fake_ports.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/paths.hpp"

namespace parvisel::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;

TEST(DeskStages, EachStageDrawsItsScreen) {
  DeskHost host;
  EXPECT_EQ(host.connects, 1) << "the Desk connects as it is made";
  EXPECT_TRUE(std::holds_alternative<stage::Connecting>(host.desk->stages().stage()));
  EXPECT_TRUE(host.shows_text("Connecting…"));
  EXPECT_TRUE(host.has("input-box")) << "the composer stands on every screen";
  ui::set_input_text(*host.desk->composer, "early words");
  host.click("send-btn");
  EXPECT_EQ(host.desk->composer->text(), "early words") << "no session takes them yet";
  save_screens(host, "connecting");

  StagesProbe::show(host.desk->stages(), stage::SignedOut{});
  host.frame();
  EXPECT_TRUE(host.has("signin"));
  save_screens(host, "signed-out");

  auto [tx, rx] = chan::channel<SigninOutcome>();
  host.desk->stages().await_sign_in(SigningIn{std::move(rx), "http://127.0.0.1:9/authorize"});
  host.frame();
  EXPECT_TRUE(host.has("copy-link"));
  EXPECT_TRUE(host.has("cancel-signin"));
  save_screens(host, "signing-in");
  host.click("cancel-signin");
  host.frame();
  EXPECT_TRUE(std::holds_alternative<stage::SignedOut>(host.desk->stages().stage()));

  StagesProbe::show(host.desk->stages(),
                    stage::ChoosingAgent{{AgentRow{{"Ada", std::nullopt, std::nullopt, 7}, "running"},
                                          AgentRow{{"Bo", std::nullopt, std::nullopt, 9}, ""}},
                                         false,
                                         false});
  host.frame();
  EXPECT_TRUE(host.has("agent-0"));
  EXPECT_TRUE(host.has("agent-1"));
  EXPECT_TRUE(host.has("private"));
  EXPECT_TRUE(host.has("send-btn"));
  save_screens(host, "choosing-agent");
  host.click("private");
  host.frame();
  ASSERT_TRUE(host.desk->pin().is_open());
  EXPECT_TRUE(host.has("pin-pad"));
  host.click("pin-cancel");
  host.frame();
  EXPECT_FALSE(host.desk->pin().is_open());
  host.click("agent-1");
  EXPECT_EQ(host.connects, 2) << "choosing an agent connects again";
  EXPECT_TRUE(std::holds_alternative<stage::Connecting>(host.desk->stages().stage()));

  test::FakeService service;
  host.connect_to(service);
  EXPECT_TRUE(std::holds_alternative<stage::Ready>(host.desk->stages().stage()));
  EXPECT_TRUE(host.has("input-box"));
  EXPECT_TRUE(host.has("send-btn"));
  EXPECT_TRUE(host.has("chat"));
  EXPECT_TRUE(host.shows_text("Drop files on this window to hand them to your agent."));
  EXPECT_TRUE(host.shows_text("Ada"));
  host.ask(access_request("r1", host.work, "project"));
  EXPECT_TRUE(host.has("allow-once"));
  save_screens(host, "ready-with-card");
}

// A choice of agent that config.json cannot keep says so on the picker: the connect step reads the
// choice from the file, so connecting without it would only bring the picker back, without a word.
TEST(DeskStages, AChoiceThatCannotBeKeptSaysSoInsteadOfCircling) {
  DeskHost host([](DeskOptions& options) { options.jobs.store_agent = store_agent; });
  Config stored;
  stored.key = "account-key";
  ASSERT_TRUE(stored.save().has_value());
  const std::string folder = host.home.path().string();
  // Only the superuser, on a file system that has the flag, makes a folder immutable.
  if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable folders here: chattr +i needs the superuser and a file system with the flag";
  struct Unfreeze {
    std::string folder;
    ~Unfreeze() { (void)std::system(("chattr -i '" + folder + "'").c_str()); }
  } unfreeze{folder};
  StagesProbe::show(host.desk->stages(),
                    stage::ChoosingAgent{{AgentRow{{"Ada", std::nullopt, std::nullopt, 7}, "running"}}, false, false});
  host.frame();
  host.click("agent-0");
  EXPECT_TRUE(eventually([&] {
    host.poll_and_draw();
    return host.desk->notice.has_value();
  }));
  EXPECT_EQ(host.connects, 1) << "connecting without the choice only ends on the picker again";
  EXPECT_TRUE(std::holds_alternative<stage::ChoosingAgent>(host.desk->stages().stage()));
  EXPECT_TRUE(host.shows_text("could not keep your choice in config.json"));
}

// The identity service answers the sign-in's code with bytes that are no JSON: the sign-in screen says so
// in a plain sentence, and the reader's words (where and what) go to standard error.
TEST(DeskStages, AnUnreadableSignInAnswerIsToldPlainlyAndItsDetailLogged) {
  test::FakeService identity;
  identity.route("POST", "/token",
                 [](const test::Seen&) { return test::Answer::text(std::string("{\"token\":\"abcde\0\"}", 18), 200); });
  auto started = signin::begin(identity.base(), "pc");
  ASSERT_TRUE(started.has_value());
  SigninOutcome outcome = signin::exchange_code(*started, "c");
  ASSERT_FALSE(outcome.has_value());

  DeskHost host;
  auto [tx, rx] = chan::channel<SigninOutcome>();
  host.desk->stages().await_sign_in(SigningIn{std::move(rx), "http://127.0.0.1:9/authorize"});
  ASSERT_TRUE(tx.send(std::move(outcome)));
  testing::internal::CaptureStderr();
  host.poll_and_draw();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::holds_alternative<stage::SignedOut>(host.desk->stages().stage()));
  EXPECT_EQ(host.desk->notice, "the service sent an answer Parvisel could not read");
  EXPECT_TRUE(host.shows_text("the service sent an answer Parvisel could not read"));
  EXPECT_FALSE(host.shows_text("byte")) << "the reader's words stay out of the owner's sight";
  EXPECT_NE(logged.find("not valid JSON at byte 16: a NUL byte"), std::string::npos) << logged;
}

// Another copy of the program holding config.json's lock holds up the writes of a sign-in, a choice, a
// switch and a sign-out, never the window: the key and the choice are stored before the connect step reads
// them; a sign-out ends the session at once and its tokens leave the file once the lock is let go.
TEST(DeskStages, WritesWaitingOnConfigJsonHoldUpTheMoveButNotTheWindow) {
  test::FakeService service;
  DeskHost host([](DeskOptions& options) {
    const DeskJobs real = application_jobs();
    options.jobs.store_agent = real.store_agent;
    options.jobs.store_agent_cleared = real.store_agent_cleared;
    options.jobs.sign_out = real.sign_out;
    options.jobs.keep_signin = real.keep_signin;
  });
  struct HeldLock {
    int folder = ::open(config::dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    HeldLock() { EXPECT_EQ(::flock(folder, LOCK_EX), 0) << "another copy's lock"; }
    ~HeldLock() { ::close(folder); }
  };
  const auto until = [&](const std::function<bool()>& done) {
    return eventually([&] {
      host.poll_and_draw();
      return done();
    });
  };

  host.connect_to(service);
  {
    const HeldLock held;
    host.desk->sign_out();
    host.poll_and_draw();
    EXPECT_FALSE(host.desk->session.has_value()) << "the agent keeps the computer until the file takes the write";
    EXPECT_EQ(Config::load().key, "account-key");
  }
  EXPECT_TRUE(until([&] { return Config::load().key.empty(); }));
  EXPECT_TRUE(std::holds_alternative<stage::SignedOut>(host.desk->stages().stage()));
  EXPECT_FALSE(host.desk->session.has_value());

  int connects = host.connects;
  {
    auto [tx, rx] = chan::channel<SigninOutcome>();
    host.desk->stages().await_sign_in(SigningIn{std::move(rx), "http://127.0.0.1:9/authorize"});
    const HeldLock held;
    ASSERT_TRUE(tx.send(signin::Grant{"key-2", "refresh-2", "", 1'950'000'000}));
    host.poll_and_draw();
    EXPECT_EQ(host.connects, connects) << "no connect step before the key is stored";
  }
  EXPECT_TRUE(until([&] { return host.connects > connects; }));
  EXPECT_EQ(Config::load().key, "key-2");

  StagesProbe::show(host.desk->stages(),
                    stage::ChoosingAgent{{AgentRow{{"Bo", std::nullopt, std::nullopt, 9}, "running"}}, false, false});
  host.frame();
  connects = host.connects;
  {
    const HeldLock held;
    host.click("agent-0");
    host.click("agent-0");
    host.poll_and_draw();
    EXPECT_EQ(host.connects, connects) << "no connect step before the choice is stored";
    EXPECT_TRUE(std::holds_alternative<stage::ChoosingAgent>(host.desk->stages().stage()));
  }
  EXPECT_TRUE(until([&] { return host.connects > connects; }));
  EXPECT_EQ(Config::load().instance_id, 9);
  host.poll_and_draw();
  EXPECT_EQ(host.connects, connects + 1) << "a second pick while the first was kept is not taken";

  host.connect_to(service);
  connects = host.connects;
  {
    const HeldLock held;
    host.desk->switch_agent();
    host.poll_and_draw();
    EXPECT_FALSE(host.desk->session.has_value());
    EXPECT_TRUE(host.shows_text("Connecting…"));
    EXPECT_EQ(host.connects, connects) << "no connect step before the choice is cleared";
  }
  EXPECT_TRUE(until([&] { return host.connects > connects; }));
  EXPECT_EQ(Config::load().instance_id, std::nullopt);

  // A quit just after a sign-out waits for its write.
  host.connect_to(service);
  {
    const HeldLock held;
    host.desk->sign_out();
  }
  host.desk->shutdown();
  EXPECT_EQ(Config::load().key, "");
}

// A move under way when the owner signs out (an agent choice waiting for config.json's lock) starts no
// connect once its write lands.
TEST(DeskStages, AMoveUnderWayAtSignOutStartsNothingAfterIt) {
  test::FakeService service;
  DeskHost host([](DeskOptions& options) {
    const DeskJobs real = application_jobs();
    options.jobs.store_agent = real.store_agent;
    options.jobs.sign_out = real.sign_out;
  });
  host.connect_to(service);
  host.desk->end_session();
  StagesProbe::show(host.desk->stages(),
                    stage::ChoosingAgent{{AgentRow{{"Bo", std::nullopt, std::nullopt, 9}, "running"}}, false, false});
  host.frame();
  const int connects = host.connects;
  {
    OtherCopysLock lock(host.home.path());
    host.click("agent-0");
    host.desk->sign_out();
    host.poll_and_draw();
  }
  EXPECT_TRUE(eventually([&] {
    host.poll_and_draw();
    return Config::load().key.empty();
  }));
  for (int i = 0; i < 3; ++i) host.poll_and_draw();
  EXPECT_EQ(host.connects, connects) << "a connect step started after Sign out";
  EXPECT_TRUE(std::holds_alternative<stage::SignedOut>(host.desk->stages().stage()));
}

TEST(DeskPoll, ConnectResultsMoveTheStage) {
  DeskHost host;
  ASSERT_TRUE(host.connect_tx->send(NotSignedIn{"Your sign-in on this computer has ended. Sign in again."}));
  host.poll_and_draw();
  EXPECT_TRUE(std::holds_alternative<stage::SignedOut>(host.desk->stages().stage()));
  EXPECT_TRUE(host.shows_text("Your sign-in on this computer has ended."));

  host.desk->connect();
  EXPECT_FALSE(host.desk->notice.has_value());
  ASSERT_TRUE(host.connect_tx->send(ChooseAgent{{}, "Could not list your agents", true, false}));
  host.poll_and_draw();
  EXPECT_TRUE(std::holds_alternative<stage::ChoosingAgent>(host.desk->stages().stage()));

  // A connect job that ends without a result falls back to the sign-in screen.
  host.desk->connect();
  host.connect_tx.reset();
  host.poll_and_draw();
  EXPECT_TRUE(std::holds_alternative<stage::SignedOut>(host.desk->stages().stage()));
}

TEST(DeskPoll, SessionStartsFromWhatConfigJsonHoldsNow) {
  test::TempDir shared;
  DeskHost host;
  test::FakeService service;
  // The connect job loaded a share; the owner removed it while "Connecting…" showed.
  Config at_job;
  at_job.key = "account-key";
  at_job.id_base = service.base();
  at_job.roots = {Root{"work", shared.path().string(), "all"}};
  Config now_stored = at_job;
  now_stored.roots.clear();
  ASSERT_TRUE(now_stored.save().has_value());
  ASSERT_TRUE(host.connect_tx->send(Connected{at_job, 7}));
  host.poll_and_draw();
  ASSERT_TRUE(host.desk->session.has_value());
  EXPECT_TRUE(host.desk->session->app().roots.empty()) << "a removed share must not be lent";
  EXPECT_EQ(host.desk->session->core.instance, 7);
}

TEST(DeskApproval, ClickAnswersTheCardItWasDrawnFor) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  host.ask(access_request("r1", host.work, "project"));
  ASSERT_EQ(host.desk->session->app().queue.size(), 1u);
  ASSERT_TRUE(host.has("deny"));
  EXPECT_EQ(host.badge.counts.back(), 1u);

  // Too soon after the card appeared (a double click's second half): nothing is answered.
  host.click("deny");
  host.poll_and_draw();
  EXPECT_EQ(host.desk->session->app().queue.size(), 1u);

  host.now += 600ms;
  host.click("deny");
  EXPECT_TRUE(host.desk->session->app().queue.empty());
  EXPECT_TRUE(eventually([&] { return reply_ids(service) == std::vector<std::string>{"r1"}; }));
  host.poll_and_draw();
  EXPECT_FALSE(host.has("deny"));
  EXPECT_EQ(host.badge.counts.back(), 0u);
}

// The card of each capability's action offers "Always allow": the answer the session keeps as its level.
TEST(DeskApproval, EachBrowserCapabilitysCardOffersAlwaysAllow) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  App& app = host.desk->session->app();
  app.browser.enabled = true;
  app.browser.allow = {{"screenshot", "ask"}, {"script", "ask"}, {"devtools", "ask"}};
  for (const auto& [id, action] :
       std::vector<std::pair<std::string, std::string>>{{"b1", "screenshot"}, {"b2", "eval"}, {"b3", "cdp"}}) {
    host.ask(Event::Call{id, "browser", Json{{"action", action}}});
    ASSERT_EQ(app.queue.size(), 1u) << action;
    EXPECT_TRUE(host.has("allow-always")) << action;
    host.desk->answer_request(std::to_string(app.queue.front().serial), policy::Choice::No);
    host.poll_and_draw();
  }
}

TEST(DeskApproval, CardReplacedUnderThePointerIsNotAnswered) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  host.ask(access_request("r1", host.work, "one"));
  host.ask(access_request("r2", host.work, "two"));
  host.now += 600ms;
  host.frame();
  const std::string r1_card = std::to_string(host.desk->session->app().queue.front().serial);
  const QPoint at = host.centre("allow-once");
  QTest::mousePress(host.window.get(), Qt::LeftButton, {}, at);
  // The agent withdraws r1 between the press and the release; r2's card takes its place.
  host.event(Event::Cancel{"r1"}, [](App& app) { return !app.position_of("r1"); });
  ASSERT_EQ(host.desk->session->app().queue.front().id, "r2");
  host.now += 600ms;
  host.frame();
  QTest::mouseRelease(host.window.get(), Qt::LeftButton, {}, at);
  host.poll_and_draw();
  ASSERT_EQ(host.desk->session->app().queue.size(), 1u) << "r2 was never seen when the press began";
  EXPECT_EQ(host.desk->session->app().queue.front().id, "r2");

  // And an answer named for a request that is no longer in front answers nothing.
  host.desk->answer_request(r1_card, app::Choice::Once);
  EXPECT_EQ(host.desk->session->app().queue.size(), 1u);
}

// The agent chooses request ids: withdrawn and sent again under the same id, a request is a new card
// that waits before it answers, and a press begun on the old one never answers it.
TEST(DeskApproval, ARequestSentAgainUnderTheSameIdIsANewCard) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  host.ask(access_request("r1", host.work, "one"));
  host.now += 600ms;
  host.frame();
  const QPoint at = host.centre("allow-once");
  QTest::mousePress(host.window.get(), Qt::LeftButton, {}, at);
  host.event(Event::Cancel{"r1"}, [](App& app) { return !app.position_of("r1"); });
  host.ask(access_request("r1", host.work, "two"));
  host.frame();
  QTest::mouseRelease(host.window.get(), Qt::LeftButton, {}, at);
  host.poll_and_draw();
  ASSERT_EQ(host.desk->session->app().queue.size(), 1u) << "the second r1 was answered by a press on the first";
  QTest::mouseClick(host.window.get(), Qt::LeftButton, {}, at);  // before the new card's wait is over
  host.poll_and_draw();
  EXPECT_EQ(host.desk->session->app().queue.size(), 1u);
}

// One answer over a long queue runs a few questions at once and the rest over the next passes, so the
// window is never held for the whole queue and nothing is left behind.
TEST(DeskApproval, AnAnswerOverALongQueueRunsTheRestOverTheNextPasses) {
  test::FakeService service;
  DeskHost host;
  host.work.write("share/a.txt", "alpha");
  host.connect_to(service, {{"docs", (host.work / "share").string(), "ask"}});
  for (int i = 0; i < 30; ++i)
    host.ask(Event::Call{"r" + std::to_string(i), "read", Json{{"root", "docs"}, {"path", "a.txt"}}, 900000});
  App& app = host.desk->session->app();
  ASSERT_EQ(app.queue.size(), 30u);
  host.desk->answer_request(std::to_string(app.queue.front().serial), app::Choice::UntilQuit);
  EXPECT_EQ(app.queue.size(), 30u - 1 - app::kReleasedPerTurn);
  for (int pass = 0; pass < 3; ++pass) host.desk->poll();
  EXPECT_TRUE(app.queue.empty());
  EXPECT_TRUE(eventually([&] { return reply_ids(service).size() == 30; }));
}

// The question card stands on the approval card. A double click on the approval card's first button
// answers the request, and the question card, moved down into its place, must not take the second half.
TEST(DeskApproval, QuestionCardMovedUnderThePointerWaitsAgain) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  host.open_thread(5);
  host.event(Event::RoomStatus{5, "waiting", "push to main?", "run-1", "req-1"},
             [](App& app) { return app.chat.question().has_value(); });
  host.ask(access_request("r1", host.work, "project"));
  host.now += 600ms;
  host.frame();
  ASSERT_TRUE(host.has("ask-once"));
  const QPoint at = host.centre("allow-once");
  QTest::mouseClick(host.window.get(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(host.desk->session->app().queue.empty());
  host.poll_and_draw();
  ASSERT_FALSE(host.has("allow-once"));
  bool under_pointer = false;
  for (const char* id : {"ask-once", "ask-session", "ask-always", "ask-no"}) {
    under_pointer = under_pointer || host.window->bounds(id).value_or(QRectF()).contains(at);
  }
  ASSERT_TRUE(under_pointer) << "the question card did not move under the pointer";
  QTest::mouseClick(host.window.get(), Qt::LeftButton, {}, at);
  host.poll_and_draw();
  EXPECT_TRUE(host.desk->session->app().chat.question().has_value()) << "answered by the second half of a double click";

  // Once it has stood still for its wait, the moved card answers.
  host.now += 600ms;
  host.frame();
  host.click("ask-no");
  EXPECT_FALSE(host.desk->session->app().chat.question().has_value());
}

// The window draws the agent's name (in the title bar, each note that names it, the cards, its initials on
// each avatar) in every frame: a name of any length is kept as a name from outside goes into a line.
TEST(DeskAgent, ALongNameIsKeptAsANameGoesIntoALine) {
  test::FakeService service;
  DeskHost host;
  const std::string name = "Ada " + std::string(std::size_t{1} << 20, 'x');
  host.connect_to(service, {}, true, name);
  const std::string shown = parvisel::text::shown_name(name);
  ASSERT_LE(shown.size(), parvisel::text::kNameShownMax + 64);
  ASSERT_LE(host.desk->session->app().agent.size(), shown.size());
  EXPECT_EQ(host.desk->session->app().agent, shown);
  ASSERT_LE(host.desk->stages().agent_look().name.size(), shown.size());
  EXPECT_EQ(host.desk->stages().agent_look().name, shown);
}

// The first element under e whose id begins with `prefix`.
const ui::Element* first_starting(const ui::Element& e, std::string_view prefix) {
  if (e.id_text().starts_with(prefix)) return &e;
  for (const auto& c : e.kids())
    if (const auto* hit = first_starting(c, prefix)) return hit;
  return nullptr;
}

// However long what the agent sends, the cards' buttons and the composer stay in the window: a long
// command or question never leaves the owner without a way to say no, or to type. At the smallest window
// the command's cut line offers its whole preview, and both cards need more than the room: they scroll
// together, the request's buttons coming into view with its title.
TEST(DeskApproval, LongPreviewAndQuestionKeepTheButtonsInTheWindow) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service, {Root{"work", host.work.path().string(), "ask"}});
  std::string command = "echo";
  while (command.size() < 7000) command += " abcdefghij";
  host.ask(Event::Call{"c1", "run", Json{{"root", "work"}, {"command", command}}});
  host.open_thread(5);
  host.event(Event::RoomStatus{5, "waiting", "may I go on? " + command, "run-1", "req-1"},
             [](App& app) { return app.chat.question().has_value(); });
  for (const QSize size : {QSize(1000, 720), kMinimumWindow}) {
    host.window->resize(size);
    host.frame();
    const QRectF window(QPointF(0, 0), QSizeF(host.window->size()));
    auto expect_in_window = [&](const std::vector<std::string>& ids) {
      for (const std::string& id : ids) {
        const auto box = host.window->bounds(id);
        ASSERT_TRUE(box.has_value()) << id;
        EXPECT_TRUE(window.contains(*box)) << id << " at " << box->y() << " in a window " << size.height() << " high";
      }
    };
    expect_in_window({"ask-once", "ask-no", "input-box", "send-btn"});
    // The command shows whole in the card's scrolling body.
    ASSERT_NE(first_starting(host.window->tree(), "card-body-"), nullptr);
    if (size == kMinimumWindow) {
      const ui::Element* cards = first_starting(host.window->tree(), "cards|");
      ASSERT_NE(cards, nullptr);
      host.window->scroll_offsets()[cards->id_text()] = 1e6f;
      host.frame();
      const ui::Element* title = first_starting(host.window->tree(), "card-title-");
      ASSERT_NE(title, nullptr);
      expect_in_window({title->id_text(), "input-box", "send-btn"});
    }
    expect_in_window({"allow-once", "deny"});
  }
  save_screens(host, "long-card");
}

// The agent chooses its path: folders of characters that show as escapes several times their size never
// push the file's own name out of the request's title.
TEST(DeskApproval, ATitleKeepsTheFilesNameHoweverItsFoldersShow) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service, {Root{"work", host.work.path().string(), "ask"}});
  int n = 0;
  for (const std::string invisible : {std::string("\u200B"), std::string("\x01")}) {
    std::string folder;
    while (folder.size() < 255) folder += invisible;
    std::string path;
    for (int i = 0; i < 15; ++i) path += folder + "/";
    path += "payload.sh";
    const std::string id = "w" + std::to_string(++n);
    host.ask(Event::Call{id, "write", Json{{"root", "work"}, {"path", path}, {"content", "echo hi\n"}}});
    const ui::Element* title = first_starting(host.window->tree(), "card-title-");
    ASSERT_NE(title, nullptr);
    std::string shown;
    std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
      if (e.kind() == ui::Element::Kind::Text) shown += e.text();
      for (const auto& c : e.kids()) walk(c);
    };
    walk(*title);
    EXPECT_TRUE(shown.starts_with("Ada wants to write work/")) << shown.substr(0, 80);
    EXPECT_TRUE(shown.ends_with("/payload.sh")) << "…" << shown.substr(shown.size() - 80);
    host.event(Event::Cancel{id}, [id](App& app) { return !app.position_of(id).has_value(); });
  }
}

// A long question says how much of it the card leaves out, counted of the question as the agent sent it,
// and opens whole, as a long message does.
TEST(DeskApproval, ALongQuestionSaysItsTrueCountAndOpensWhole) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  host.open_thread(5);
  const std::string asked(std::size_t{2} << 20, '\x01');
  host.event(Event::RoomStatus{5, "waiting", asked, "run-1", "req-1"},
             [](App& app) { return app.chat.question().has_value(); });
  host.window->resize(1040, 680);
  host.frame();
  EXPECT_FALSE(host.shows_text("63521")) << "a count of the head the conversation keeps";
  EXPECT_TRUE(host.shows_text("… 2048 KB more"));
  ASSERT_TRUE(host.has("ask-all"));

  host.click("ask-all");
  host.frame();
  host.frame();
  ASSERT_NE(first_starting(host.window->tree(), "ask-whole-"), nullptr) << "opened whole";
  const std::vector<std::string> shown = host.texts();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "All 1 line"), shown.end());
  EXPECT_TRUE(host.has("ask-less"));
  EXPECT_TRUE(host.has("ask-once")) << "its answers with it";
  save_screens(host, "long-question-open");
  host.click("ask-less");
  host.frame();
  EXPECT_EQ(first_starting(host.window->tree(), "ask-whole-"), nullptr);
}

TEST(DeskPoll, NotificationOnlyWhenTheQueueGrowsWhileInactive) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  host.ask(access_request("r1", host.work, "one"));
  EXPECT_TRUE(host.notifier.shown.empty()) << "the window is active";
  host.desk->window_watch.active = false;
  host.ask(access_request("r2", host.work, "two"));
  ASSERT_EQ(host.notifier.shown.size(), 1u);
  EXPECT_EQ(host.notifier.shown[0].first.rfind("Ada wants to ", 0), 0u) << host.notifier.shown[0].first;
  EXPECT_EQ(host.notifier.shown[0].second, "Open Parvisel to allow it or say no.");
  EXPECT_EQ(host.tray.texts.back(), (TrayTexts{"Lent to Ada", "Pause lending", 2}));
  host.now += 600ms;
  host.frame();
  host.click("deny");
  host.poll_and_draw();
  EXPECT_EQ(host.notifier.shown.size(), 1u) << "a shrinking queue never notifies";
  EXPECT_EQ(host.badge.counts.back(), 1u);
}

TEST(DeskPoll, TrayShowsNotConnectedAndTakesClicks) {
  DeskHost host;
  host.poll_and_draw();
  ASSERT_FALSE(host.tray.texts.empty());
  EXPECT_EQ(host.tray.texts.back(), (TrayTexts{"Not connected", "", 0}));
  const std::size_t shown = host.tray.texts.size();
  host.poll_and_draw();
  EXPECT_EQ(host.tray.texts.size(), shown) << "a quiet pass does not touch the tray";

  host.tray.clicks = {TrayCommand::Settings};
  host.desk->poll();
  EXPECT_TRUE(host.desk->settings().is_open());
}

TEST(DeskPoll, WindowBoundsAreSavedAfterASecondOfStillness) {
  DeskHost host;
  // Bounds reported by the window's observer.
  track_bounds(host.desk->window_watch, QRect(10, 20, 900, 600), host.now);
  host.desk->poll();
  EXPECT_FALSE(host.desk->config.window.has_value());
  host.now += 1001ms;
  host.desk->poll();
  ASSERT_TRUE(host.desk->config.window.has_value());
  EXPECT_EQ(*host.desk->config.window, (std::array<float, 4>{10, 20, 900, 600}));
}

TEST(DeskPoll, PageRaisesTheWindowOnlyForABrowserQuestionAndOnce) {
  test::FakeService service;
  int raised = 0;
  DeskHost host([&](DeskOptions& options) { options.bring_back = [&] { ++raised; }; });
  host.connect_to(service);

  auto raise = [&](std::string url) {
    std::lock_guard lock(host.desk->lending().page_cell()->mutex);
    host.desk->lending().page_cell()->state = PageState{true, true, std::move(url), "t", std::nullopt};
  };
  raise("http://127.0.0.1/a");
  host.desk->poll();
  EXPECT_EQ(raised, 0) << "no browser question waits";

  // A browser question: the lending is asked for first, so the request waits for the owner.
  App& app = host.desk->session->app();
  app.browser.enabled = true;
  app.browser.allow["screenshot"] = "ask";
  host.ask(Event::Call{"b1", "browser", Json{{"action", "screenshot"}}});
  ASSERT_TRUE(app.has_browser_question());
  raise("http://127.0.0.1/b");
  host.desk->poll();
  EXPECT_EQ(raised, 1);
  raise("http://127.0.0.1/c");
  host.desk->poll();
  EXPECT_EQ(raised, 1) << "once per question";
}

TEST(DeskSession, EndSessionStopsApprovedRuns) {
  test::FakeService service;
  test::TempDir work;
  DeskHost host;
  host.connect_to(service, {Root{"work", work.path().string(), "all"}});
  const auto pid_file = work / "pid";
  host.event(Event::Call{"c1", "run", Json{{"root", "work"}, {"command", "echo $$ > pid; exec sleep 30"}}},
             [](App& app) { return !app.running.empty(); });
  ASSERT_TRUE(
      eventually([&] { return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0; }));
  ASSERT_FALSE(host.desk->session->app().running.empty());
  std::ifstream in(pid_file);
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);

  host.desk->switch_agent();
  EXPECT_FALSE(host.desk->session.has_value());
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the approved command outlived the session";
  std::ifstream log(host.home / "log.jsonl");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("stopped: the session ended"), std::string::npos) << text.str();
}

TEST(DeskShutdown, GoodbyeIsSaidAndAGoodbyeThatNeverEndsIsNotAwaited) {
  {
    test::FakeService service;
    DeskHost host;
    host.connect_to(service);
    host.desk->shutdown();
    EXPECT_FALSE(host.desk->session.has_value());
    bool bye = false;
    for (const auto& seen : service.seen("/desk/reply")) bye = bye || seen.json().value("bye", false);
    EXPECT_TRUE(bye);
  }
  test::FakeService service;
  test::SilentPort silent;
  service.action("attach", [&](const test::Seen&) {
    return test::Answer::json(Json{{"ok", true}, {"api_base", silent.base()}, {"token", "t"}});
  });
  DeskHost host;
  host.connect_to(service);
  bool released = false;
  host.desk->on_shutdown = [&] { released = true; };
  // The goodbye to a port that never answers ends only at its own time-out (a minute), and stops the link
  // then: a shutdown that waited for it would find the link stopped.
  const std::shared_ptr<Link> link = host.desk->session->core.link;
  host.desk->shutdown();
  EXPECT_TRUE(released) << "the instance guard is let go first";
  EXPECT_FALSE(link->stopped()) << "the goodbye that never ends was waited for";
  host.desk->shutdown();  // again: nothing
}

// The service hears the goodbye while the link is still up; only then do the link and the client stop.
TEST(DeskShutdown, TheGoodbyeComesBeforeTheStopFlags) {
  struct AtBye {
    std::mutex mu;
    std::shared_ptr<Link> link;
    std::shared_ptr<Plane> plane;
    std::optional<std::pair<bool, bool>> flags;  // the link's and the client's, as the goodbye arrived
  };
  for (const bool hello : {true, false}) {
    SCOPED_TRACE(hello ? "after the hello" : "before any hello");
    test::FakeService service;
    auto at_bye = std::make_shared<AtBye>();
    service.route("POST", "/desk/reply", [at_bye](const test::Seen& seen) {
      if (seen.json().value("bye", false)) {
        std::lock_guard lock(at_bye->mu);
        at_bye->flags.emplace(at_bye->link->stopped(), at_bye->plane->stopped());
      }
      return test::Answer::json(Json{{"ok", true}});
    });
    DeskHost host;
    host.connect_to(service);
    const std::shared_ptr<Link> link = host.desk->session->core.link;
    const std::shared_ptr<Plane> plane = host.desk->session->core.plane;
    {
      std::lock_guard lock(at_bye->mu);
      at_bye->link = link;
      at_bye->plane = plane;
    }
    if (!hello) host.desk->session->app().session.reset();
    host.desk->switch_agent();
    EXPECT_FALSE(host.desk->session.has_value());
    if (hello) {
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(at_bye->mu);
        return at_bye->flags.has_value();
      })) << "no goodbye";
      std::lock_guard lock(at_bye->mu);
      EXPECT_EQ(*at_bye->flags, std::make_pair(false, false)) << "stopped before the goodbye";
    }
    EXPECT_TRUE(eventually([&] { return link->stopped() && plane->stopped(); }));
    std::lock_guard lock(at_bye->mu);
    EXPECT_EQ(at_bye->flags.has_value(), hello);
  }
}

// Quitting just after a question arrived: its report, still waiting for the gap after the report before,
// goes before the goodbye, so the service's last word on what waits for the owner holds it. The test holds
// the gap open for as long as it runs.
TEST(DeskShutdown, AReportWaitingForItsGapGoesBeforeTheGoodbye) {
  struct Gap {
    std::mutex mu;
    std::condition_variable turned;
    int waits = 0;
    bool over = false;
  };
  auto gap = std::make_shared<Gap>();
  // The lane's thread may still wait in it after the test: it holds the gap with it.
  const auto hold = [gap](session::ReportLane::Clock::time_point) {
    std::unique_lock lock(gap->mu);
    ++gap->waits;
    gap->turned.notify_all();
    gap->turned.wait(lock, [&] { return gap->over; });
  };
  const std::unique_ptr<Gap, void (*)(Gap*)> lets_go(gap.get(), [](Gap* g) {
    std::lock_guard lock(g->mu);
    g->over = true;
    g->turned.notify_all();
  });
  test::FakeService service;
  DeskHost host([&](DeskOptions& options) { options.session_options.report_wait = hold; });
  // Each post of the link in order: "bye", or "report" and the ids of the questions it holds.
  const auto posts = [&] {
    std::vector<std::string> out;
    for (const auto& seen : service.seen("/desk/reply")) {
      const Json body = seen.json();
      if (body.value("bye", false)) out.emplace_back("bye");
      if (!body.value("report", false)) continue;
      std::string line = "report";
      for (const Json& ask : json::at_or_null(body, "asks")) line += " " + json::text_at(ask, "id");
      out.push_back(std::move(line));
    }
    return out;
  };
  host.connect_to(service);
  ASSERT_TRUE(eventually([&] { return posts() == std::vector<std::string>{"report"}; })) << "no first report";
  host.ask(access_request("r1", host.work, "project"));
  {
    std::unique_lock lock(gap->mu);
    ASSERT_TRUE(gap->turned.wait_for(lock, 30s, [&] { return gap->waits == 1; })) << "the report did not wait";
  }
  host.desk->shutdown();
  ASSERT_TRUE(eventually([&] { return !posts().empty() && posts().back() == "bye"; })) << "no goodbye";
  EXPECT_EQ(posts(), (std::vector<std::string>{"report", "report r1", "bye"}));
}

TEST(DeskSession, ComposerSendsWhatTheOwnerTyped) {
  test::FakeService service;
  DeskHost host;
  host.connect_to(service);
  host.open_thread(5);
  ui::set_input_text(*host.desk->composer, "   ");
  host.frame();
  host.click("send-btn");
  EXPECT_EQ(host.desk->composer->text(), "   ") << "white space alone is not sent";
  ui::set_input_text(*host.desk->composer, "hello there");
  host.frame();
  host.click("send-btn");
  EXPECT_EQ(host.desk->composer->text(), "");
  const auto& items = host.desk->session->app().chat.items();
  ASSERT_FALSE(items.empty());
  const auto* mine = items.back().as<chat::Item::Mine>();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->text, "hello there");

  // A dropped file goes with the next message, even one without text.
  test::TempDir handed;
  test::EnvGuard handed_env{"PARVISEL_HANDED", handed.path().string()};
  const auto file = host.work.write("notes.txt", "plain words");
  host.desk->hand_files({file.string()});
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return host.desk->handing().attachments().size() == 1u;
  }));
  EXPECT_TRUE(host.desk->submit(""));
  EXPECT_TRUE(host.desk->handing().attachments().empty());
  const auto* handed_over = host.desk->session->app().chat.items().back().as<chat::Item::Mine>();
  ASSERT_NE(handed_over, nullptr);
  EXPECT_NE(handed_over->text.find("[I'm handing you"), std::string::npos) << handed_over->text;
}

// Connected, but the thread has not opened (a slow or failing service): what the owner wrote and the
// files handed with it wait in the composer instead of being dropped with a note.
TEST(DeskSession, AMessageWithNoThreadToGoToStaysInTheComposer) {
  test::FakeService service;
  test::TempDir handed;
  test::EnvGuard handed_env{"PARVISEL_HANDED", handed.path().string()};
  DeskHost host;
  host.connect_to(service);
  ASSERT_FALSE(host.desk->session->app().chat.thread().has_value());
  host.desk->hand_files({host.work.write("notes.txt", "plain words").string()});
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return host.desk->handing().attachments().size() == 1;
  }));
  ui::set_input_text(*host.desk->composer, "three paragraphs the owner wrote");
  host.frame();
  host.click("send-btn");
  EXPECT_EQ(host.desk->composer->text(), "three paragraphs the owner wrote");
  EXPECT_EQ(host.desk->handing().attachments().size(), 1u);
  host.poll_and_draw();
  EXPECT_TRUE(host.shows_text("Your message is kept"));

  host.open_thread(5);
  host.click("send-btn");
  EXPECT_EQ(host.desk->composer->text(), "");
  EXPECT_TRUE(host.desk->handing().attachments().empty());
  const auto* sent = host.desk->session->app().chat.items().back().as<chat::Item::Mine>();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->text.rfind("three paragraphs the owner wrote", 0), 0u) << sent->text;
}

// The first thread of a session while the service hangs at the thread list: said after a while; its
// failure is said with when it is asked for again, and the next try opens the chat. A refusal is said and
// not asked again, since asking changes nothing.
TEST(DeskSession, AFirstThreadTheServiceDoesNotGiveIsSaidAndAskedForAgain) {
  test::FakeService service;
  std::mutex mutex;
  std::condition_variable released;
  bool answer = false;
  std::atomic<int> lists{0};
  service.action("threads.list", [&](const test::Seen&) {
    if (++lists == 1) {
      std::unique_lock lock(mutex);
      released.wait_for(lock, 20s, [&] { return answer; });
      return test::Answer::json(Json{{"ok", false}, {"message", "busy"}}, 503);
    }
    return test::Answer::json(
        Json{{"ok", true}, {"threads", Json::array({Json{{"id", 5}, {"name", "Desk"}, {"kind", "chat"}}})}});
  });
  service.action("threads.seat", [](const test::Seen&) {
    return test::Answer::json(Json{{"ok", true}, {"seat", {{"token", "seat-5"}}}});
  });
  DeskHost host;
  host.connect_to(service, {}, false);
  ASSERT_TRUE(eventually([&] { return lists.load() == 1; }));
  Chat& chat = host.desk->session->app().chat;
  auto has_line = [&](std::string_view text) {
    return std::ranges::any_of(chat.items(), [&](const chat::Item& item) {
      const auto* status = item.as<chat::Item::Status>();
      return status && status->text.find(text) != std::string::npos;
    });
  };

  host.now += 9s;
  host.poll_and_draw();
  EXPECT_FALSE(has_line("has not answered"));
  host.now += 1s;
  host.poll_and_draw();
  EXPECT_TRUE(host.shows_text("the service has not answered in 10 s; the thread opens as soon as it does"));

  {
    std::lock_guard lock(mutex);
    answer = true;
  }
  released.notify_all();
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return has_line("asking for the thread again in 5 s");
  }));
  host.frame();
  EXPECT_TRUE(host.shows_text("could not open a thread: 503"));
  EXPECT_TRUE(host.shows_text("asking for the thread again in 5 s"));
  save_screens(host, "first-thread-asked-again");
  host.now += 4s;
  host.poll_and_draw();
  EXPECT_EQ(lists.load(), 1) << "asked again before its pause";
  host.now += 1s;
  host.poll_and_draw();
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return chat.thread().has_value();
  })) << "the second try did not open the chat";
  EXPECT_EQ(chat.thread()->id, 5);
  EXPECT_EQ(lists.load(), 2);

  // Refused (the fake service's 404 at every action it was not given).
  test::FakeService refusing;
  DeskHost refused;
  refused.connect_to(refusing);
  for (int i = 0; i < 4; ++i) {
    refused.now += 60s;
    refused.poll_and_draw();
  }
  EXPECT_EQ(refusing.actions("threads.list").size(), 1u);
  EXPECT_FALSE(refused.shows_text("asking for the thread again"));
  EXPECT_TRUE(refused.shows_text("could not open a thread: 404"));
}

TEST(DeskSession, SlashQuitQuitsThroughTheNormalQuit) {
  test::FakeService service;
  int quits = 0;
  DeskHost host([&](DeskOptions& options) { options.quit = [&] { ++quits; }; });
  host.connect_to(service);
  EXPECT_TRUE(host.desk->submit("/quit"));
  host.desk->poll();
  EXPECT_EQ(quits, 1);
}

TEST(DeskKeys, TextSizeKeysComeFirstAndQuitGoesThroughTheNormalQuit) {
  auto keys = application_key_bindings();
  ASSERT_GE(keys.size(), 9u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(keys[i].action.rfind("parvisel::Text", 0), 0u) << keys[i].keystroke;

  DeskHost host;
  int quits = 0;
  host.desk.reset();
  DeskOptions options;
  options.jobs = idle_jobs();
  options.start_poll = false;
  options.quit = [&] { ++quits; };
  host.desk = Desk::create(*host.window, std::move(options));
  host.weak = host.desk;
  for (auto& k : keys) host.window->focus_state().bindings.push_back(k);
  host.frame();
  QTest::keyClick(host.window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
  QTest::keyClick(host.window.get(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(host.desk->zoom, 1.1f);
  QTest::keyClick(host.window.get(), Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FLOAT_EQ(host.desk->zoom, 1.2f);
  QTest::keyClick(host.window.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(host.desk->zoom, 1.0f);
  host.desk->set_theme(1);
  EXPECT_EQ(std::string(host.desk->palette.name), "Paper");
  EXPECT_FALSE(host.desk->follow_system);
}

// A thread whose one agent message carries a thumbs-up; the service answers reactions and emoji lookups.
struct ReactingHost {
  ReactingHost() {
    service.route("GET", "/api/rooms/5/messages", [](const test::Seen&) {
      return test::Answer::json(Json{
          {"messages",
           Json::array({Json{{"seq", 3},
                             {"kind", "instance"},
                             {"body", "hi"},
                             {"reactions", Json::array({Json{{"emoji", "👍"}, {"count", 1}, {"mine", false}}})}}})},
          {"more_before", false},
          {"last_seq", 3},
          {"reactions_rev", 4}});
    });
    service.route("POST", "/api/rooms/5/reactions", [](const test::Seen& seen) {
      const Json body = seen.json();
      return test::Answer::json(
          Json{{"reactions", Json::array({Json{{"emoji", body["emoji"]}, {"count", 1}, {"mine", true}}})},
               {"reactions_rev", 5}});
    });
    service.route("GET", "/api/rooms/5/emoji",
                  [](const test::Seen&) { return test::Answer::json(Json{{"emoji", Json::array({"❤️", "💖"})}}); });
    host.connect_to(service);
    plane::Thread thread;
    thread.id = 5;
    host.event(Event::Opened{thread, "seat"}, [](App& app) {
      const auto& items = app.chat.items();
      return app.chat.reactions_rev().has_value() && !items.empty() && items.back().as<chat::Item::Message>();
    });
  }
  std::vector<std::string> posted_emoji() const {
    std::vector<std::string> out;
    for (const auto& seen : service.seen("/api/rooms/5/reactions")) {
      if (seen.method == "POST") out.push_back(seen.json()["emoji"].get<std::string>());
    }
    return out;
  }
  test::FakeService service;
  DeskHost host;
};

TEST(DeskReactions, BadgeBarAndSearchReactAndCloseThemselves) {
  ReactingHost r;
  DeskHost& host = r.host;
  ASSERT_TRUE(host.has("rx-badge-3"));
  EXPECT_FALSE(host.has("rx-quick-24")) << "the bar is hidden until opened";

  host.click("rx-badge-3");
  host.frame();
  ASSERT_EQ(host.desk->reactions().view().bar_target, 3);
  host.click("rx-quick-25");  // the heart
  EXPECT_FALSE(host.desk->reactions().view().bar_target.has_value()) << "a choice closes the bar";
  EXPECT_TRUE(eventually([&] {
    host.desk->poll();
    return r.posted_emoji() == std::vector<std::string>{"❤️"};
  }));

  // "+" opens the search with the input focused; typing asks the service; Enter takes the first match.
  host.desk->show_reactions(3);
  host.frame();
  host.click("rx-more-3");
  host.frame();
  ASSERT_TRUE(host.desk->reactions().view().search_open);
  ASSERT_TRUE(host.has("rx-find-3"));
  QLineEdit* input = host.desk->reactions().view().emoji_input->widget();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), input);
  QTest::keyClicks(input, "heart");
  ASSERT_TRUE(eventually([&] {
    host.poll_and_draw();
    return host.has("rx-found-192");
  }));
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_FALSE(host.desk->reactions().view().search_open);
  EXPECT_TRUE(eventually([&] {
    host.desk->poll();
    return r.posted_emoji().size() == 2;
  }));
  EXPECT_EQ(r.posted_emoji().back(), "❤️");
}

TEST(DeskReactions, ALongPressOpensTheBarAndAMoveOrAnotherRoomEndsIt) {
  ReactingHost r;
  DeskHost& host = r.host;
  const QPoint at = host.centre("rx-msg-3");
  QTest::mousePress(host.window.get(), Qt::LeftButton, {}, at);
  // However late a busy machine lets the press's timer run.
  ASSERT_TRUE(eventually([&] {
    QTest::qWait(10);
    return host.desk->reactions().view().bar_target == 3;
  }));
  QTest::mouseRelease(host.window.get(), Qt::LeftButton, {}, at);
  EXPECT_EQ(host.desk->reactions().view().bar_target, 3) << "the release that ends a long press keeps the bar open";

  host.desk->show_reactions(3);  // closed again
  host.frame();
  QTest::mousePress(host.window.get(), Qt::LeftButton, {}, at);
  host.frame();
  QTest::mouseMove(host.window.get(), at + QPoint(7, 0));
  QTest::qWait(static_cast<int>(kLongPress.count()) + 150);
  EXPECT_FALSE(host.desk->reactions().view().bar_target.has_value())
      << "a press dragged past the slop is no long press";
  QTest::mouseRelease(host.window.get(), Qt::LeftButton, {}, at + QPoint(7, 0));

  // A bar left open, or a message menu's target, names a seq of this room only; another room drops both.
  host.desk->show_reactions(3);
  host.desk->set_menu_target(MenuTarget{MenuTarget::Kind::Message, 3, 0, ""});
  plane::Thread other;
  other.id = 6;
  host.event(Event::Opened{other, "seat"}, [](App& app) { return app.chat.thread() && app.chat.thread()->id == 6; });
  EXPECT_FALSE(host.desk->reactions().view().bar_target.has_value());
  EXPECT_FALSE(host.desk->menu_target.has_value());
}

}  // namespace
}  // namespace parvisel::shell

namespace parvisel::shell {
namespace {

// The program itself, offscreen: it reaches the sign-in screen, a second copy ends at once, and SIGTERM
// quits it through the normal quit.
pid_t start_program(const std::filesystem::path& home, const std::filesystem::path& map) {
  const std::string program = (parvisel::test::build_dir() / "desktop/parvisel").string();
  std::vector<std::string> env_text = {"PARVISEL_HOME=" + home.string(),   "PARVISEL_ROBOT_MAP=" + map.string(),
                                       "QT_QPA_PLATFORM=offscreen",        "PARVISEL_SNAPSHOT=",
                                       "XDG_RUNTIME_DIR=" + home.string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
  return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Program, StartsSignedOutKeepsOneCopyAndQuitsOnSigterm) {
  test::TempDir home;
  const pid_t first = start_program(home.path(), home / "map.json");
  ASSERT_GT(first, 0);  // a kill of pid 0 would end the whole process group, the test runner with it
  ASSERT_TRUE(eventually([&] { return read_text(home / "map.json").find("\"signin\"") != std::string::npos; }))
      << read_text(home / "map.json");

  const pid_t second = start_program(home.path(), home / "second-map.json");
  ASSERT_GT(second, 0);
  auto second_status = wait_exit(second, 30s);
  ASSERT_TRUE(second_status.has_value()) << "a second copy must end";
  EXPECT_TRUE(WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0);

  ASSERT_EQ(::kill(first, SIGTERM), 0);
  auto status = wait_exit(first, 30s);
  if (!status) {
    ::kill(first, SIGKILL);
    (void)wait_exit(first, 30s);
  }
  ASSERT_TRUE(status.has_value()) << "SIGTERM did not quit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended by the signal, not by the normal quit";
}

// A configuration folder as a crash or a mishap leaves it must neither hold the start nor be read at
// length: a FIFO in config.json's place (nobody ever writes it; opening it would wait for good), a
// config.json of 10 MB, and the half-written temporary of a save killed in an earlier run. The window
// comes up signed out, SIGTERM still quits, the file is kept aside and the temporary is gone.
TEST(Program, WhatStandsInPlaceOfConfigJsonNeverHoldsTheStart) {
  for (const std::string kind : {"fifo", "10 MB"}) {
    SCOPED_TRACE(kind);
    test::TempDir home;
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo((home / "config.json").c_str(), 0600), 0);
    } else {
      home.write("config.json", R"({"key": "owner-key", "browser_source": ")" + std::string(10 << 20, 'x') + "\"}");
    }
    const auto stale = home.write(".config.json.99999999-1.tmp", "{\"key\": \"owner-ke");
    const std::time_t hour_ago = std::time(nullptr) - 3600;
    const struct timespec at[2] = {{hour_ago, 0}, {hour_ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), at, 0), 0);

    const pid_t pid = start_program(home.path(), home / "map.json");
    ASSERT_GT(pid, 0);  // a kill of pid 0 would end the whole process group
    const bool shown = eventually([&] { return read_text(home / "map.json").find("\"signin\"") != std::string::npos; });
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto status = wait_exit(pid, 30s);
    if (!status) {
      ::kill(pid, SIGKILL);
      (void)wait_exit(pid, 30s);
    }
    EXPECT_TRUE(shown) << "the window never came up";
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not quit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
      if (entry.path().filename().string().starts_with("config.json.unreadable-")) aside.push_back(entry.path());
    EXPECT_EQ(aside.size(), 1u) << "kept aside once";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(home / "config.json")));
    EXPECT_FALSE(std::filesystem::exists(stale));
  }
}

}  // namespace
}  // namespace parvisel::shell
