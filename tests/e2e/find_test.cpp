// Find in chat in the real application: Ctrl+F opens the bar over the chat, typing lists the hits, Enter
// shows the newest and hides the list, Escape closes the bar.
#include "core/config/config.hpp"
#include "tests/e2e/e2e_fixture.hpp"

using namespace parvisel;
using namespace parvisel::e2e;

namespace {

#define STEP(status) E2E_STEP(status, app.err())

class FindTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    std::filesystem::create_directories(home_);
  }
};

// Counts over one reading of the map file, so the number belongs to a single moment. A file that
// is absent or does not parse counts as 0.
std::size_t messages_drawn(const Windowed& app) {
  std::size_t n = 0;
  for (const auto& [name, box] : app.map()) n += name.starts_with("msg-") ? 1 : 0;
  return n;
}

TEST_F(FindTest, CtrlFFindsAWordEnterShowsItEscapeCloses) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  Config c;
  c.id_base = service.base();
  c.name = "studio";
  c.key = "account-key";
  c.account_email = "owner@example.test";
  dir_.write("home/config.json", to_text(c));
  auto started = start(service.base());
  Windowed& app = *started;
  ASSERT_TRUE(app.started()) << app.start_error();

  ASSERT_TRUE(app.wait_for("agent-0", 30s)) << app.err();
  STEP(app.click("agent-0"));
  ASSERT_TRUE(app.wait_for("chat", 30s)) << app.err();
  for (const char* text : {"The build is green.", "Found the needle in folder two.", "Lunch at noon."}) {
    ASSERT_TRUE(service.say(text));
  }
  // The loop above says only three messages, so reaching four also takes a msg- element that it
  // did not send. With >= further ones do no harm.
  ASSERT_TRUE(eventually([&] { return messages_drawn(app) >= 4; }, 30s)) << app.err();

  STEP(app.key("ctrl+f"));
  ASSERT_TRUE(app.wait_for("find")) << app.err();
  STEP(app.type("needle"));
  ASSERT_TRUE(app.wait_for("hit-0")) << app.err();
  // Keys arrive one at a time, so hits for a shorter piece such as "n" may have been listed first.
  // Waiting lets the list shrink to the full word's single hit.
  EXPECT_TRUE(app.wait_gone("hit-1")) << "one message holds the word";
  shot("1-typed");
  STEP(app.key("Return"));
  EXPECT_TRUE(app.wait_gone("hits")) << "showing a hit hides the list";
  shot("2-shown");
  STEP(app.key("Escape"));
  EXPECT_TRUE(app.wait_gone("find")) << app.err();
  // Read once, without a wait: the chat's input must already be in the map when the bar has gone.
  EXPECT_TRUE(app.element("input-box").has_value());
}

}  // namespace
