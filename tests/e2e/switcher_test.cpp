// The switcher in the running application: Ctrl+K over the chat, a query, Enter on a shared folder,
// which reaches the system's opener as that folder.
#include "core/config/config.hpp"
#include "tests/e2e/e2e_fixture.hpp"

using namespace parvisel;
using namespace parvisel::e2e;

namespace {

class SwitcherTest : public E2eTest {};

TEST_F(SwitcherTest, CtrlKThenEnterOpensTheSharedFolder) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  std::filesystem::create_directories(home_);
  // The space in the folder's name has to survive the trip to the opener, since the path expected
  // below holds it whole.
  const auto shared = dir_.mkdir("Quarterly reports");
  Config c = agent_chosen(service.base());
  c.roots = {{"reports", std::filesystem::canonical(shared).string(), "read"}};
  dir_.write("home/config.json", to_text(c));
  auto started = start(service.base());
  Windowed& app = *started;
  ASSERT_TRUE(app.started()) << app.start_error();

  ASSERT_TRUE(app.wait_for("chat", 30s)) << app.err();
  // The chat's text field takes the focus first, so Ctrl+K is pressed while an input holds the
  // keyboard.
  ASSERT_TRUE(app.click("input-box"));
  ASSERT_TRUE(app.key("ctrl+k"));
  ASSERT_TRUE(app.wait_for("switcher")) << app.err();
  ASSERT_TRUE(app.wait_for("pick-0")) << app.err();
  ASSERT_TRUE(app.type("reports"));
  shot("switcher");
  ASSERT_TRUE(app.key("Return"));
  ASSERT_TRUE(app.wait_gone("switcher")) << app.err();
  // The closing newline makes the match end at the folder itself: a logged path that runs on to
  // something inside it does not pass.
  const std::string expected = std::filesystem::canonical(shared).string() + "/\n";
  // Polled, as the opener's line may reach the log after the switcher is gone.
  EXPECT_TRUE(eventually([&] { return test::slurp(logs_ / "opened.txt").find(expected) != std::string::npos; }, 30s))
      << test::slurp(logs_ / "opened.txt");
}

}  // namespace
