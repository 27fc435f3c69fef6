// The broker's browser worker driving a real headless chromium: what the owner does in the window
// reaches an action the page keeps waiting.
#include "core/browser/browser.hpp"
#include "core/browser/discovery.hpp"
#include "tests/core/app/app_fixture.hpp"
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::test {
namespace {

using namespace std::chrono_literals;

// The real browser, with a page script's wait longer than any test: an action the page holds ends by
// what the owner does, never by that deadline.
class PatientLauncher final : public browser::Launcher {
 public:
  std::optional<std::filesystem::path> find_executable(std::string_view configured) override {
    return browser::find_executable(configured);
  }
  Result<std::unique_ptr<browser::Driver>> launch(const std::filesystem::path& executable,
                                                  const std::filesystem::path& profile, bool headless,
                                                  const std::vector<std::string>& args) override {
    auto launched = PARVISEL_TRY(browser::Browser::launch(executable, profile, headless, args, {.script_wait = 600s}));
    return std::unique_ptr<browser::Driver>(std::move(launched));
  }
};

class ChromiumWorker : public StartsChromium<AppTest> {
 protected:
  // One browser for every broker of the test, as the window's slot outlives its sessions.
  std::shared_ptr<browser::Slot> slot_ = std::make_shared<browser::Slot>();

  // A broker that lends the browser and lets the agent run scripts.
  void lending() {
    make("read");
    app().browser_slot = slot_;
    app().launcher = std::make_shared<PatientLauncher>();
    app().browser.enabled = true;
    app().browser.headless = true;
    app().browser.args = browser::test::kHeadlessFlags;
    app().capabilities.insert("script");
  }
  // The answer the worker sent, with or without a broker to hand its events to.
  std::string answer(std::string_view id) {
    (void)eventually([&] { return replies_.find(id).has_value(); });
    auto r = replies_.find(id);
    return r ? json::dump(r->body) : "(none)";
  }
};

// The page tells the test that the agent's script runs, then awaits a promise nobody resolves: only the
// owner ends the action, and at once, with the reason the window gives.
TEST_F(ChromiumWorker, ThePauseTheQuitAndTheUnlendingEndARunningAction) {
  struct Case {
    const char* name;
    std::function<void()> stop;
    const char* why;
  };
  const Case cases[] = {
      {"the window's Pause", [this] { app().toggle_pause(); }, "the owner has paused their computer"},
      {"stopping the lending", [this] { app().set_browser_lent(false); }, "the owner stopped sharing the browser"},
      // As the window ends its session at the quit: the broker goes.
      {"the quit", [this] { app_.reset(); }, "Parvisel is quitting"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lending();
    browser::test::Holder holder;
    const std::string id = "b" + std::to_string(++n);
    call(id, "browser",
         json::dump(Json{{"action", "eval"},
                         {"expression", "fetch('" + holder.url() + "').catch(() => 0), new Promise(() => {})"}}));
    // The first start of the browser may be slow on a busy machine.
    ASSERT_TRUE(eventually([&] { return holder.arrived(); }, 180s)) << answer(id);
    c.stop();
    EXPECT_EQ(answer(id), std::string(R"j({"ok":false,"denied":true,"error":")j") + c.why + "\"}");
  }
}

}  // namespace
}  // namespace parvisel::test
