// The settings in the real application: opened with the key, a folder's mode lowered and the folder
// stopped while the agent's session runs, each reaching config.json and the agent before "Done".
#include "core/config/config.hpp"
#include "tests/e2e/e2e_fixture.hpp"

using namespace parvisel;
using namespace parvisel::e2e;

namespace {

class SettingsE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    std::filesystem::create_directories(home_);
    dir_.write("asked/a.txt", "alpha");
  }
  std::unique_ptr<Windowed> start(const std::string& base) {
    Config c = agent_chosen(base);
    c.roots = {{"asked", (dir_ / "asked").string(), "all"}};
    dir_.write("home/config.json", to_text(c));
    return E2eTest::start(base);
  }
};

TEST_F(SettingsE2e, AModeLoweredAndAFolderStoppedReachTheAgentAtTheClick) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  auto app = start(service.base());
  ASSERT_TRUE(app->started()) << app->start_error();
  ASSERT_TRUE(app->wait_for("chat", 30s)) << app->err();

  ASSERT_TRUE(app->key("ctrl+comma"));
  ASSERT_TRUE(app->wait_for("mode-1", 30s)) << app->err();
  shot("settings");
  ASSERT_TRUE(app->click("mode-1"));  // ask
  ASSERT_TRUE(eventually([&] { return Config::load_from(home_ / "config.json").roots.at(0).mode == "ask"; }, 30s));

  ASSERT_TRUE(app->click("unshare-0"));
  ASSERT_TRUE(eventually([&] { return Config::load_from(home_ / "config.json").roots.empty(); }, 30s));
  shot("settings-stopped");

  // With the panel still open, the agent's next edit there is turned away at once, no card shown.
  ASSERT_TRUE(service.call(Json{{"id", "w1"},
                                {"tool", "write"},
                                {"args", {{"root", "asked"}, {"path", "a.txt"}, {"content", "changed"}}},
                                {"deadline_ms", 900000}}));
  auto w1 = service.reply("w1");
  ASSERT_TRUE(w1.has_value()) << app->err();
  EXPECT_NE(json::dump(*w1).find(R"("ok":false)"), std::string::npos) << json::dump(*w1);
  EXPECT_FALSE(app->element("allow-once").has_value());
  EXPECT_EQ(test::slurp(dir_ / "asked" / "a.txt"), "alpha");

  ASSERT_TRUE(app->click("done"));
  EXPECT_TRUE(app->wait_gone("settings"));
  EXPECT_TRUE(app->wait_for("input-box", 30s));
}

}  // namespace
