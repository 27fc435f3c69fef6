// The PIN pad's keys and the unlock job's outcome, with the job's channel in the test's hands.
#include "desktop/shell/pin_part.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/chat/phrases.hpp"
#include "core/plane/plane.hpp"
#include "tests/support/fake_service.hpp"

namespace parvisel::shell {
namespace {

struct PinHost {
  Config config;
  DeskJobs jobs;
  PendingJobs pending;
  Wake wake = [] {};
  std::vector<std::string> asked;  // each unlock: the PIN, and "+choose" when it sets a new one
  std::optional<chan::Sender<Status>> outcome;
  int unlocked = 0;
  PinEntry pin{{config, jobs, pending, wake, [] {}, [this] { ++unlocked; }}};

  PinHost() {
    jobs.pin_unlock = [this](const std::string&, const std::string&, const std::string& digits, const Wake&,
                             bool choosing) {
      asked.push_back(digits + (choosing ? "+choose" : ""));
      auto [tx, rx] = chan::channel<Status>();
      outcome = std::move(tx);
      return std::move(rx);
    };
  }
  void keys(const std::string& typed) {
    for (char c : typed) pin.key(c == '<' ? "back" : c == '\n' ? "enter" : std::string(1, c));
  }
  void answer(Status status) {
    ASSERT_TRUE(outcome && outcome->send(std::move(status)));
    outcome.reset();
    pending.drain();
  }
};

TEST(PinEntry, KeysBuildTheEntryAndANewPinIsConfirmedBeforeItIsSent) {
  struct Case {
    bool pin_set;
    std::string typed;
    std::size_t digits;
    views::PinMode mode;
    std::string message;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {true, "12<34", 3, views::PinMode::Unlock, "", {}},
      {true, "123\n", 3, views::PinMode::Unlock, "", {}},  // too short to send
      {true, std::string(views::kPinMaxDigits + 3, '7'), views::kPinMaxDigits, views::PinMode::Unlock, "", {}},
      {false, "1234\n", 0, views::PinMode::Confirm, "", {}},
      {false, "1234\n4321\n", 0, views::PinMode::Choose, "Those did not match. Choose again.", {}},
      {false, "1234\n1234\n", 4, views::PinMode::Confirm, "", {"1234+choose"}},
      {true, "2468\n99", 4, views::PinMode::Unlock, "", {"2468"}},  // keys wait while the job runs
  };
  for (const Case& c : cases) {
    PinHost h;
    h.pin.open(c.pin_set);
    h.keys(c.typed);
    auto m = h.pin.model();
    ASSERT_TRUE(m.has_value()) << c.typed;
    EXPECT_EQ(m->digits, c.digits) << c.typed;
    EXPECT_EQ(m->mode, c.mode) << c.typed;
    EXPECT_EQ(m->message, c.message) << c.typed;
    EXPECT_EQ(m->waiting, !c.asked.empty()) << c.typed;
    EXPECT_EQ(h.asked, c.asked) << c.typed;
  }
}

TEST(PinEntry, TheUnlockOutcomeClosesThePadOrSaysWhyAndLetsTheOwnerTryAgain) {
  {
    PinHost h;
    h.pin.open(true);
    h.keys("2468\n");
    h.answer({});
    EXPECT_FALSE(h.pin.is_open());
    EXPECT_EQ(h.unlocked, 1);
  }
  {
    // A refused new PIN is chosen again from the start.
    PinHost h;
    h.pin.open(false);
    h.keys("1234\n1234\n");
    h.answer(fail("HTTP 403"));
    auto m = h.pin.model();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mode, views::PinMode::Choose);
    EXPECT_EQ(m->digits, 0u);
    EXPECT_FALSE(m->waiting);
    EXPECT_EQ(m->message, chat::plain_net("HTTP 403"));
    EXPECT_EQ(h.unlocked, 0);
    h.keys("5555\n5555\n");
    EXPECT_EQ(h.asked, (std::vector<std::string>{"1234+choose", "5555+choose"}));
  }
  {
    // A job that ends without an answer keeps the digits for another try.
    PinHost h;
    h.pin.open(true);
    h.keys("2468\n");
    h.outcome.reset();
    h.pending.drain();
    auto m = h.pin.model();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->message, "Could not reach Yeb. Try again.");
    EXPECT_EQ(m->digits, 4u);
    EXPECT_FALSE(m->waiting);
    h.keys("\n");
    EXPECT_EQ(h.asked.size(), 2u);
  }
  {
    // Cancelled while the job runs: its late answer finds nobody.
    PinHost h;
    h.pin.open(true);
    h.keys("2468\n");
    h.pin.close();
    EXPECT_FALSE(h.outcome->send({}));
    h.pending.drain();
    EXPECT_EQ(h.unlocked, 0);
  }
}

// The service answers the unlock with bytes that are no JSON: the pad says so in a plain sentence, and the
// reader's words (where and what) go to standard error.
TEST(PinEntry, AnUnreadableUnlockAnswerIsToldPlainlyAndItsDetailLogged) {
  test::FakeService service;
  service.action("privacy.unlock", [](const test::Seen&) {
    return test::Answer::text(std::string("{\"ok\":true,\"abc\0\":1}", 20), 200);
  });
  const Status unlocked = Plane::create(service.base(), "key")->unlock("2468");
  ASSERT_FALSE(unlocked.has_value());
  PinHost h;
  h.pin.open(true);
  h.keys("2468\n");
  testing::internal::CaptureStderr();
  h.answer(unlocked);
  const std::string logged = testing::internal::GetCapturedStderr();
  auto m = h.pin.model();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->message, plane::kUnreadableAnswer);
  EXPECT_EQ(m->digits, 0u);
  EXPECT_NE(logged.find("not valid JSON at byte 16: a NUL byte"), std::string::npos) << logged;
}

}  // namespace
}  // namespace parvisel::shell
