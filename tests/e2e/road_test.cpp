// The application as a person uses it, in a real X server: sign in through the (stand-in) browser, pick
// the private agent behind its PIN, chat, answer the agent's read request on its card, write, quit. And
// the bad roads: a service that is down, slow, refuses or talks nonsense, a config.json that does not
// read, a second start.
#include <QImage>

#include "core/config/config.hpp"
#include "desktop/views/card_guard.hpp"
#include "desktop/views/palette.hpp"
#include "tests/e2e/e2e_fixture.hpp"

using namespace parvisel;
using namespace parvisel::e2e;

namespace {

constexpr std::int64_t kPrivateAgent = 9;

class AppTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    std::filesystem::create_directories(home_);
    dir_.write("asked/a.txt", "alpha");
  }

  // config.json for this test: the fake service as the identity base, the computer "studio", one ask
  // share; signed_in stores an account key as an earlier sign-in would have; window, saved bounds.
  void write_config(const std::string& base, bool signed_in, std::string_view theme = "",
                    std::optional<std::array<float, 4>> window = std::nullopt) const {
    Config c;
    c.id_base = base;
    c.name = "studio";
    c.theme = std::string(theme);
    c.window = window;
    c.roots = {{"asked", (dir_ / "asked").string(), "ask"}};
    if (signed_in) {
      c.key = "account-key";
      c.account_email = "owner@example.test";
    }
    dir_.write("home/config.json", to_text(c));
  }

  // The app is still there and drawing: its window is mapped and its robot map names elements.
  static void drawing(Windowed& app) {
    EXPECT_TRUE(app.proc().running()) << app.err();
    EXPECT_TRUE(app.window(30s).has_value()) << app.err();
    EXPECT_TRUE(eventually([&] { return !app.map().empty(); }, 30s)) << app.err();
  }
};

// ---- the road, once per palette at the window's first size, and once at the smallest window ----

struct Road {
  std::size_t palette;
  bool smallest;
};

void PrintTo(const Road& r, std::ostream* os) { *os << kPalettes[r.palette].name << (r.smallest ? " at 720x460" : ""); }

class RoadTest : public AppTest, public ::testing::WithParamInterface<Road> {};

#define STEP(status) E2E_STEP(status, app->err())

TEST_P(RoadTest, SignInPickThePrivateAgentAnswerAReadChatAndQuit) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  const Road road = GetParam();
  // Saved smaller than the window may be: it opens at its least.
  write_config(service.base(), false, kPalettes[road.palette].name,
               road.smallest ? std::optional(std::array<float, 4>{0, 0, 720, 460}) : std::nullopt);
  auto app = start(service.base());
  ASSERT_TRUE(app->started()) << app->start_error();
  if (road.smallest) {
    ASSERT_TRUE(eventually([&] {
      const auto desk = app->element("desk");
      return desk && desk->width == 720 && desk->height == 460;
    })) << "the window's content is not at its least size";
  }

  // Sign-in: the stand-in browser follows the authorize address back to the application.
  ASSERT_TRUE(app->wait_for("signin", 30s)) << app->err();
  shot("1-signin");
  STEP(app->click("signin"));
  ASSERT_TRUE(app->wait_for("private", 30s)) << app->err();
  EXPECT_EQ(service.bodies("/token").size(), 1u);
  ASSERT_TRUE(app->wait_for("agent-0"));
  EXPECT_FALSE(app->element("agent-1").has_value()) << "the private agent is listed before the PIN";
  shot("2-picker");

  // The private agent behind the PIN.
  STEP(app->click("private"));
  ASSERT_TRUE(app->wait_for("pin-pad")) << app->err();
  for (const char* digit : {"pin-2", "pin-4", "pin-6", "pin-8"}) STEP(app->click(digit));
  // Where the pad runs below the fold, "Unlock" is out of the map until the stage is scrolled.
  if (!app->element("pin-ok")) STEP(app->scroll("transcript", 10));
  shot("3-pin");
  STEP(app->click("pin-ok"));
  ASSERT_TRUE(app->wait_for("agent-1", 30s)) << app->err();
  STEP(app->click("agent-1"));

  // The chat with Vex: the link attaches for that agent and its transcript is there.
  ASSERT_TRUE(app->wait_for("chat", 30s)) << app->err();
  ASSERT_TRUE(eventually(
      [&] {
        for (const Json& b : service.bodies("/api/parvisel"))
          if (json::text_at(b, "action") == "attach" &&
              json::as_i64(json::at_or_null(b, "instance_id")) == kPrivateAgent)
            return true;
        return false;
      },
      30s));
  ASSERT_TRUE(service.say("Hello from Vex."));
  ASSERT_TRUE(app->wait_for("msg-2", 30s)) << "the agent's message is not shown\n" << app->err();
  shot("4-chat");

  // A double click on the message sends the heart; its badge comes back from the room.
  STEP(app->click("rx-msg-2", 30s, 2));
  ASSERT_TRUE(eventually(
      [&] {
        for (const Json& b : service.bodies("/api/rooms/5/reactions"))
          if (json::text_at(b, "emoji") == "❤️") return true;
        return false;
      },
      30s))
      << app->err();
  EXPECT_TRUE(app->wait_for("rx-badge-2", 30s)) << app->err();
  shot("4-reacted");

  // A read in the ask share waits on its card; "once" runs it and the reply reaches the service.
  ASSERT_TRUE(service.call(
      Json{{"id", "q1"}, {"tool", "read"}, {"args", {{"root", "asked"}, {"path", "a.txt"}}}, {"deadline_ms", 900000}}));
  ASSERT_TRUE(app->wait_for("allow-once", 30s)) << app->err();
  // The map holds the card only after a frame drew it, and that frame started the guard's wait.
  const auto card_seen = std::chrono::steady_clock::now();
  shot("5-approval");
  EXPECT_TRUE(
      service.bodies("/desk/reply").empty() ||
      std::ranges::none_of(service.bodies("/desk/reply"), [](const Json& b) { return json::text_at(b, "id") == "q1"; }))
      << "the read ran before the owner answered";
  // The card ignores presses in its first half second.
  std::this_thread::sleep_until(card_seen + views::CardGuard::kArmDelay);
  STEP(app->click("allow-once"));
  std::optional<Json> reply;
  ASSERT_TRUE(eventually(
      [&] {
        for (Json& b : service.bodies("/desk/reply"))
          if (json::text_at(b, "id") == "q1") reply = std::move(b);
        return reply.has_value();
      },
      30s));
  EXPECT_EQ(json::text_at(json::at_or_null(*reply, "result"), "text"), "alpha") << json::dump(*reply);
  EXPECT_TRUE(app->wait_gone("allow-once"));

  // The owner writes; the message is posted to the room.
  STEP(app->click("input-box"));
  STEP(app->type("Thanks, Vex"));
  STEP(app->key("Return"));
  ASSERT_TRUE(eventually(
      [&] {
        for (const Json& b : service.bodies("/api/rooms/5/messages"))
          if (json::text_at(b, "body") == "Thanks, Vex") return true;
        return false;
      },
      30s))
      << app->err();
  EXPECT_TRUE(app->wait_for("msg-3", 30s));
  shot("6-sent");

  // Ctrl+Q quits through the normal shutdown, which says goodbye on the link.
  STEP(app->key("ctrl+q"));
  const auto ended = app->proc().wait_end(30s);
  ASSERT_TRUE(ended.has_value()) << "the application did not quit";
  EXPECT_EQ(ended->exit_code, 0) << app->err();
  EXPECT_TRUE(std::ranges::any_of(service.bodies("/desk/reply"), [](const Json& b) {
    return json::find(b, "bye") != nullptr;
  })) << "no goodbye was posted";
}

INSTANTIATE_TEST_SUITE_P(Windows, RoadTest,
                         ::testing::Values(Road{0, false}, Road{1, false}, Road{2, false}, Road{0, true}),
                         [](const auto& info) {
                           return std::string(kPalettes[info.param.palette].name) +
                                  (info.param.smallest ? "AtTheSmallestWindow" : "");
                         });

// ---- bad input ----

TEST_F(AppTest, AServiceThatIsDownLeavesThePickerWithItsNotice) {
  int port = 0;
  {
    ServiceProc gone(logs_);  // a port that was just free; nothing listens there any more
    ASSERT_TRUE(gone.ok());
    port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
  }
  const std::string down = "http://127.0.0.1:" + std::to_string(port);
  write_config(down, true);
  auto app = start(down);
  ASSERT_TRUE(app->wait_for("private", 30s)) << app->err();
  EXPECT_FALSE(app->element("agent-0").has_value());
  drawing(*app);
  shot("down");
}

// Each broken step ends on a screen of the road, drawn, never a hang or an empty window.
struct Broken {
  const char* name;
  const char* step;  // STEP=KIND for the service program
  bool signed_in;    // an account key is stored before the start
  const char* screen;  // the element that shows where the application ended; "" while it still connects
};

void PrintTo(const Broken& b, std::ostream* os) { *os << b.step; }

class BrokenTest : public AppTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenTest, EndsOnAScreenOfTheRoad) {
  const Broken& c = GetParam();
  ServiceProc service(logs_, {"--break", c.step});
  ASSERT_TRUE(service.ok());
  write_config(service.base(), c.signed_in);
  auto app = start(service.base());
  ASSERT_TRUE(app->started()) << app->start_error();
  if (!c.signed_in) {
    ASSERT_TRUE(app->wait_for("signin", 30s)) << app->err();
    auto clicked = app->click("signin");
    ASSERT_TRUE(clicked) << clicked.error();
    ASSERT_TRUE(eventually([&] { return !service.bodies("/token").empty(); }, 30s));
  }
  if (*c.screen) {
    EXPECT_TRUE(app->wait_for(c.screen, 30s)) << app->err();
  }
  drawing(*app);
  shot(c.name);
  // However the service behaved, Ctrl+Q still quits in bounded time.
  ASSERT_TRUE(app->key("ctrl+q"));
  EXPECT_TRUE(app->proc().wait_end(30s).has_value()) << "the application hangs after " << c.step;
}

INSTANTIATE_TEST_SUITE_P(Steps, BrokenTest,
                         ::testing::Values(Broken{"token_401", "token=401", false, "signin"},
                                           Broken{"token_garbage", "token=garbage", false, "signin"},
                                           Broken{"agents_401", "instances=401", true, "private"},
                                           Broken{"agents_garbage", "instances=garbage", true, "private"},
                                           Broken{"agents_slow", "instances=slow", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, AConfigThatDoesNotReadIsNeverOverwritten) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  const std::string unreadable = "{\"id_base\": \"" + service.base() + "\", \"key\": ";  // cut short
  dir_.write("home/config.json", unreadable);
  auto app = start(service.base());
  ASSERT_TRUE(app->wait_for("signin", 30s)) << app->err();
  auto clicked = app->click("signin");
  ASSERT_TRUE(clicked) << clicked.error();
  // Whatever the sign-in does, the file stays as it was and the window stays drawn: once the window waits
  // for the browser and the browser was sent to the page, the sign-in has done all it can without it.
  ASSERT_TRUE(app->wait_for("copy-link", 30s)) << app->err();
  ASSERT_TRUE(eventually([&] { return !test::slurp(logs_ / "opened.txt").empty(); }, 30s));
  EXPECT_EQ(test::slurp(home_ / "config.json"), unreadable);
  drawing(*app);
  shot("unreadable-config");
}

TEST_F(AppTest, ASecondStartBringsTheFirstWindowBackAndEnds) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  write_config(service.base(), true);
  auto first = start(service.base(), "first");
  ASSERT_TRUE(first->wait_for("private", 30s)) << first->err();
  auto window = first->window();
  ASSERT_TRUE(window);
  // The first window is taken off the screen; the second start must bring it back.
  ASSERT_TRUE(desktop_->xdo({"windowunmap", "--sync", *window}));
  auto second = start(service.base(), "second");
  ASSERT_TRUE(second->started());
  const auto ended = second->proc().wait_end(30s);
  ASSERT_TRUE(ended.has_value()) << "the second instance stays";
  EXPECT_EQ(ended->exit_code, 0) << second->err();
  EXPECT_TRUE(first->proc().running());
  EXPECT_TRUE(eventually(
      [&] {
        auto visible = desktop_->xdo({"search", "--onlyvisible", "--pid", std::to_string(first->proc().pid())});
        return visible && !visible->empty();
      },
      30s));
  shot("second-start");
}

}  // namespace
