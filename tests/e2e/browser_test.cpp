// The browser in the real application: the lent browser (a real headless chromium) opens a page the
// agent asks for and the side bar follows it; the browser panel shows the agent's own browser at the
// service, and the owner takes it over and clicks into the page, which answers.
#include <unistd.h>

#include <QImage>

#include "core/config/config.hpp"
#include "core/util/process.hpp"
#include "desktop/views/card_guard.hpp"
#include "tests/e2e/e2e_fixture.hpp"

using namespace parvisel;
using namespace parvisel::e2e;

namespace {

class BrowserE2e : public E2eTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium"))
        << "chromium is not installed (scripts/install-deps installs it)";
    E2eTest::SetUp();
    std::filesystem::create_directories(home_);
  }
  std::unique_ptr<Windowed> start(const std::string& base) {
    Config c = agent_chosen(base);
    c.browser.enabled = true;
    c.browser.headless = true;
    c.browser.path = "/usr/bin/chromium";
    c.browser.args = {"--disable-gpu"};
    if (geteuid() == 0) c.browser.args.push_back("--no-sandbox");
    dir_.write("home/config.json", to_text(c));
    return E2eTest::start(base);
  }
  // The colour on screen at a point of an element, in window-content coordinates of the robot map.
  std::optional<QColor> colour_at(Windowed& app, const std::string& stage, const Box& box, double fx, double fy) {
    shot(stage);
    auto origin = app.origin();
    if (!origin) return std::nullopt;
    QImage screen(QString::fromStdString((logs_ / (stage + ".png")).string()));
    if (screen.isNull()) return std::nullopt;
    const int x = static_cast<int>(origin->first + box.x + box.width * fx);
    const int y = static_cast<int>(origin->second + box.y + box.height * fy);
    if (!screen.valid(x, y)) return std::nullopt;
    return screen.pixelColor(x, y);
  }
  // No process runs on the application's browser profile any more.
  bool profile_unused() const {
    const std::string profile = (home_ / "browser").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = test::slurp(entry.path() / "cmdline");
      if (cmdline.find(profile) != std::string::npos) return false;
    }
    return true;
  }
};

bool reddish(const QColor& c) { return c.red() > 150 && c.green() < 100; }
bool greenish(const QColor& c) { return c.green() > 130 && c.red() < 100; }

TEST_F(BrowserE2e, TheLentBrowserOpensTheAgentsPageAndThePanelIsDrivenByTheOwner) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  auto app = start(service.base());
  ASSERT_TRUE(app->started()) << app->start_error();
  ASSERT_TRUE(app->wait_for("chat", 30s)) << app->err();
  ASSERT_TRUE(app->wait_for("b-open-chrome", 30s)) << app->err();

  // The agent opens the fixture page in the lent browser.
  ASSERT_TRUE(service.call(Json{{"id", "b1"},
                                {"tool", "browser"},
                                {"args", {{"action", "open"}, {"url", service.base() + "/fixture"}}},
                                {"deadline_ms", 900000}}));
  // The owner may be asked first: the card is pressed once it takes presses (it ignores them at first).
  std::optional<Json> b1;
  std::optional<std::chrono::steady_clock::time_point> card_seen;
  ASSERT_TRUE(eventually(
      [&] {
        if (app->element("allow-once")) {
          const auto now = std::chrono::steady_clock::now();
          if (!card_seen) card_seen = now;
          if (now - *card_seen >= views::CardGuard::kArmDelay) (void)app->click("allow-once");
        }
        return (b1 = service.reply("b1", 0ms)).has_value();
      },
      180s))
      << app->err();  // the browser starts meanwhile, as slowly as a busy machine makes it
  EXPECT_NE(json::dump(*b1).find(R"("ok":true)"), std::string::npos) << json::dump(*b1);
  // The browser watch sees the lent browser: the side bar no longer offers to open it.
  EXPECT_TRUE(app->wait_gone("b-open-chrome", 30s));
  shot("lent");

  // The panel shows the agent's own browser: the service's page, red around a white square.
  ASSERT_TRUE(app->click("browser-btn"));
  ASSERT_TRUE(app->wait_for("b-take", 30s)) << app->err();
  ASSERT_TRUE(app->wait_for("page", 30s));
  const Box page = *app->element("page");
  std::optional<QColor> before;
  ASSERT_TRUE(eventually([&] { return (before = colour_at(*app, "panel", page, 0.25, 0.5)) && reddish(*before); }, 30s))
      << (before ? before->name().toStdString() : "no screenshot");

  // Clicks go to the page only once the owner has taken over.
  ASSERT_TRUE(app->click("b-take"));
  ASSERT_TRUE(app->wait_for("b-hand", 30s));
  ASSERT_TRUE(app->click("page"));
  std::optional<QColor> after;
  ASSERT_TRUE(
      eventually([&] { return (after = colour_at(*app, "clicked", page, 0.25, 0.5)) && greenish(*after); }, 30s))
      << (after ? after->name().toStdString() : "no screenshot");
  bool clicked_middle = false;
  for (const Json& b : service.bodies("/browser/input")) clicked_middle |= json::text_at(b, "type") == "click";
  EXPECT_TRUE(clicked_middle);

  ASSERT_TRUE(app->key("ctrl+q"));
  EXPECT_TRUE(app->proc().wait_end(30s).has_value());
  EXPECT_TRUE(eventually([&] { return profile_unused(); }, 30s)) << "a browser still runs on the profile";
}

}  // namespace
