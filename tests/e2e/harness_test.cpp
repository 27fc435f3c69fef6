// The harness itself, on programs that exist today: a window driven through its robot map in Xvfb, the
// cleanup of process groups, and the sign-in's browser played by the xdg-open stand-in against the fake
// service program.
#include <signal.h>

#include <QImage>

#include "core/signin/signin.hpp"
#include "desktop/views/palette.hpp"
#include "tests/e2e/e2e_fixture.hpp"

using namespace parvisel;
using namespace parvisel::e2e;

namespace {

using HarnessTest = E2eTest;

TEST_F(HarnessTest, ClicksTypesAndQuitsAWindowAtItsRobotMapPositions) {
  Windowed w(*desktop_, logs_, {E2E_ROBOT_WINDOW}, base_env());
  ASSERT_TRUE(w.started()) << w.start_error();
  // The element names come from the program's own map; both must be there before the first click.
  ASSERT_TRUE(w.wait_for("press-me")) << w.err();
  ASSERT_TRUE(w.wait_for("field")) << w.err();

  auto clicked = w.click("press-me");
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_TRUE(w.wait_out("clicked press-me\n")) << w.out() << w.err();

  // type sends keys to whatever has the focus, so the click has to come first.
  auto focused = w.click("field");
  ASSERT_TRUE(focused) << focused.error();
  auto typed = w.type("hello, e2e");
  ASSERT_TRUE(typed) << typed.error();
  ASSERT_TRUE(w.key("Return"));
  EXPECT_TRUE(w.wait_out("entered hello, e2e\n")) << w.out() << w.err();

  // The screenshot shows the window: the button's centre is drawn in the accent.
  shot("window");
  QImage image(QString::fromStdString((logs_ / "window.png").string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1280, 800));
  auto at = w.origin();
  ASSERT_TRUE(at) << at.error();
  // The two numbers differ, so x and y swapped in origin() would show here.
  EXPECT_EQ(*at, std::pair(150L, 100L));
  const auto button = w.element("press-me");
  ASSERT_TRUE(button);
  // Left of the label, inside the rounded box.
  const QPoint probe(static_cast<int>(at->first + button->x + 8),
                     static_cast<int>(at->second + button->y + button->height / 2));
  const QColor accent = kPalettes[0].color(slot::kAccent);
  const QColor seen = image.pixelColor(probe);
  // The differences of the three channels are added up: 4 off in each makes 12 and still passes, 5
  // off in each does not.
  EXPECT_LE(std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                std::abs(seen.blue() - accent.blue()),
            12)
      << seen.name().toStdString() << " against " << accent.name().toStdString();

  ASSERT_TRUE(w.key("ctrl+q"));
  EXPECT_TRUE(w.wait_out("quit\n"));
  // wait_end leaves the leader unreaped, so w still holds a valid pid and reaps it when it is
  // dropped.
  const auto ended = w.proc().wait_end(30s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exit_code, 0);
}

TEST_F(HarnessTest, StoppingEndsTheWholeGroupEvenWhenTheLeaderIgnoresTerm) {
  // An ignored signal stays ignored in child processes, so the background sleep shrugs off SIGTERM
  // like its shell does and only SIGKILL ends either. echo $! hands the helper's pid to the test.
  auto p = Proc::start({"/bin/sh", "-c", "trap '' TERM; sleep 300 & echo $!; wait; sleep 300"}, {}, logs_ / "out.txt",
                       logs_ / "err.txt");
  ASSERT_TRUE(p) << p.error();
  std::string out;
  ASSERT_TRUE(eventually([&] { return !(out = test::slurp(logs_ / "out.txt")).empty(); }, 30s));
  const pid_t helper = static_cast<pid_t>(std::stol(out));
  // Signal 0 delivers nothing and only asks whether the process exists. Without this check a
  // helper that had never run would pass the last line.
  ASSERT_EQ(::kill(helper, 0), 0);
  // The leader ignores SIGTERM, so the whole grace period is spent; 300 ms instead of the default
  // 3 s keeps the test short.
  p->stop(300ms);
  EXPECT_EQ(p->pid(), -1);
  // The helper was killed with its group; once its parent is gone init reaps it.
  EXPECT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }, 30s));
}

TEST_F(HarnessTest, TheStandInBrowserCompletesASignInAgainstTheServiceProgram) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  auto started = signin::begin(service.base(), "studio");
  ASSERT_TRUE(started) << started.error();
  // Copied out because started is moved into wait below, while the url is compared again after
  // that.
  const std::string url = started->url;
  Env env = base_env();
  auto opener = Proc::start({"xdg-open", url}, env, logs_ / "open-out.txt", logs_ / "open-err.txt");
  // The stand-in is found through PATH as the application finds it.
  ASSERT_TRUE(opener);
  auto grant = signin::Started::wait(std::move(*started), std::chrono::milliseconds(30000));
  ASSERT_TRUE(grant) << grant.error() << test::slurp(logs_ / "open-err.txt");
  EXPECT_EQ(grant->token, "account-key");
  EXPECT_EQ(grant->refresh_token, "refresh-1");
  EXPECT_EQ(grant->account_email, "owner@example.test");
  // Equality with one line, not a search, so a second opening would fail the test.
  EXPECT_EQ(test::slurp(logs_ / "opened.txt"), url + "\n");
  const auto tokens = service.bodies("/token");
  // Exactly one exchange: a repeated request for the token would show up as a second body.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(json::text_at(tokens[0], "code"), "code-1");
}

TEST_F(HarnessTest, TheServiceProgramPlaysThePrivateAgentAndTheAgentsScript) {
  ServiceProc service(logs_, {"--pin", "1357"});
  ASSERT_TRUE(service.ok());
  httplib::Client client(service.base());
  // No response gives status 0 and a null Json, so a lost connection fails the status checks below
  // instead of dereferencing an empty result.
  auto action = [&](const Json& body) {
    auto res = client.Post("/api/parvisel", json::dump(body), "application/json");
    return res ? std::pair{res->status, json::parse_strict(res->body).value_or(Json())} : std::pair{0, Json()};
  };
  auto [status, listed] = action(Json{{"action", "instances"}});
  EXPECT_EQ(status, 200);
  // Without an unlock only Kim is listed. Vex appears further down, once the request carries the
  // token.
  EXPECT_EQ(json::dump(listed["instances"]), R"([{"id":7,"name":"Kim","state":"running"}])");
  EXPECT_EQ(json::dump(listed["privacy"]), R"({"has_pin":true,"unlocked":false})");
  // A wrong PIN is tried first, and the right one must still be accepted after it.
  EXPECT_EQ(action(Json{{"action", "privacy.unlock"}, {"pin", "2468"}}).first, 403);
  auto [ok, unlocked] = action(Json{{"action", "privacy.unlock"}, {"pin", "1357"}});
  ASSERT_EQ(ok, 200);
  const std::string token = json::text_at(unlocked, "unlock");
  // The unlock is carried by the request itself: the same action as before, now with the token,
  // lists two instances.
  auto [again, all] = action(Json{{"action", "instances"}, {"unlock", token}});
  EXPECT_EQ(all["instances"].size(), 2u);
  EXPECT_EQ(json::text_at(all["instances"][1], "name"), "Vex");

  // The agent's message lands in the room; its call goes out on the next stream after the hello.
  ASSERT_TRUE(service.say("hi from the agent"));
  auto page = client.Get("/api/rooms/5/messages?since=1");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("hi from the agent"), std::string::npos);
  // Queued before any stream is open, so the stream opened below has to deliver it.
  ASSERT_TRUE(service.call(Json{{"id", "q1"}, {"tool", "read"}, {"args", {{"root", "asked"}, {"path", "a.txt"}}}}));
  std::string events;
  httplib::Client stream(service.base());
  // Bounds the wait when the stream goes silent before the call arrives.
  stream.set_read_timeout(2, 0);
  (void)stream.Get("/desk/stream", [&](const char* data, size_t n) {
    events.append(data, n);
    // Returning false makes httplib cancel the request. Get then reports an error even when all
    // went well, which is why its result is dropped.
    return events.find("event: call") == std::string::npos;
  });
  // Position 0, not merely present: nothing may come before the hello.
  EXPECT_EQ(events.find("event: hello"), 0u) << events;
  EXPECT_NE(events.find(R"("id":"q1")"), std::string::npos) << events;
}

TEST_F(HarnessTest, BrokenStepsAnswerAsAsked) {
  // Each --break names a step and how it answers: token with a status code, instances with a body
  // that is not JSON.
  ServiceProc service(logs_, {"--break", "token=401", "--break", "instances=garbage"});
  ASSERT_TRUE(service.ok());
  httplib::Client client(service.base());
  auto token = client.Post("/token", "{}", "application/json");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 401);
  auto listed = client.Post("/api/parvisel", R"({"action":"instances"})", "application/json");
  ASSERT_TRUE(listed);
  // The response itself must arrive, as asserted above; it is only the body that does not parse.
  EXPECT_FALSE(json::parse_strict(listed->body).has_value());
}

}  // namespace
