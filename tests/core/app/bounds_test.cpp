// What an agent that floods the broker cannot make grow: the questions waiting for the owner, the time
// one answer holds the window, and the ids and names that go into lines.
#include "tests/core/app/app_fixture.hpp"

namespace parvisel::test {
namespace {

using app::Choice;

const std::string kTooMany =
    R"({"ok":false,"denied":true,"error":"too many requests are waiting for the owner; try again after the owner answers some"})";

class Bounds : public AppTest {
 protected:
  void SetUp() override { put("a.txt", "alpha"); }
};

TEST_F(Bounds, QuestionsPastTheCountOrTheBytesAreRefusedUntilTheOwnerAnswersSome) {
  struct Case {
    const char* name;
    std::string args;
    std::size_t fits;  // questions that wait before the next is refused
  };
  const std::string mib(1 << 20, 'x');
  const Case cases[] = {
      {"small reads, by count", R"({"root":"docs","path":"a.txt"})", app::kWaitingMax},
      // a 1 MiB write holds its arguments and its new text: about 2 MiB each
      {"1 MiB writes, by bytes", R"({"root":"docs","path":"big.txt","content":")" + mib + R"("})", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("ask", false);
    const std::string tool = c.args.find("content") != std::string::npos ? "write" : "read";
    const std::string id = tool + "-";
    const std::size_t replied = replies_.count();
    for (std::size_t i = 0; i < c.fits; ++i) call(id + std::to_string(i), tool, c.args);
    ASSERT_EQ(app().queue.size(), c.fits);
    EXPECT_EQ(replies_.count(), replied);

    call(id + "over", tool, c.args);
    EXPECT_EQ(app().queue.size(), c.fits);
    EXPECT_EQ(reply_for(id + "over"), kTooMany);
    EXPECT_EQ(
        last_log().substr(last_log().find("\"outcome\"")),
        R"("outcome":"refused: too many requests are waiting for the owner; try again after the owner answers some","by":"limit"})");

    app().answer(id + "0", Choice::No);
    call(id + "again", tool, c.args);
    EXPECT_EQ(app().queue.size(), c.fits);
    EXPECT_EQ(app().queue.back().id, id + "again");
  }
}

// Changes are made ready on workers before they are asked: a burst past the bound is turned away at once,
// not after every change of it was held and made ready.
TEST_F(Bounds, ABurstOfChangesIsTurnedAwayBeforeItIsMadeReady) {
  make("ask");
  const std::size_t burst = app::kWaitingMax + 50;
  for (std::size_t i = 0; i < burst; ++i)
    call("w" + std::to_string(i), "write", R"({"root":"docs","path":"n.txt","content":"x"})");
  EXPECT_EQ(replies_.count(), 50u);  // before any worker's answer is taken
  EXPECT_EQ(reply_for("w" + std::to_string(burst - 1)), kTooMany);
  ASSERT_TRUE(pump_until([&] { return app().queue.size() == app::kWaitingMax; }));
  EXPECT_EQ(replies_.count(), 50u);
}

// A long queue let through by one answer: the answer runs a few, each later turn a few more, in order.
TEST_F(Bounds, AnAnswerOverALongQueueRunsTheReleasedOnesAFewPerTurn) {
  make("ask", false);
  for (int i = 0; i < 40; ++i) call("r" + std::to_string(i), "read", R"({"root":"docs","path":"a.txt"})");
  call("w", "write", R"({"root":"docs","path":"b.txt","content":"b"})");  // not granted by a read's answer
  ASSERT_EQ(app().queue.size(), 41u);

  app().answer("r0", Choice::UntilQuit);
  EXPECT_EQ(replies_.count(), 1 + app::kReleasedPerTurn);
  std::vector<std::size_t> after_turns;
  for (bool more = true; more;) {
    more = app().run_released();
    after_turns.push_back(replies_.count());
  }
  EXPECT_EQ(after_turns, (std::vector<std::size_t>{17, 25, 33, 40}));
  EXPECT_FALSE(app().run_released());

  const auto all = replies_.all();
  ASSERT_EQ(all.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(all[i].id, "r" + std::to_string(i));
  ASSERT_EQ(app().queue.size(), 1u);
  EXPECT_EQ(app().queue.front().id, "w");
}

// While released questions wait for their turn they are still questions: a pause refuses them.
TEST_F(Bounds, ReleasedQuestionsNotYetRunAreRefusedByAPause) {
  make("ask", false);
  for (int i = 0; i < 20; ++i) call("r" + std::to_string(i), "read", R"({"root":"docs","path":"a.txt"})");
  app().answer("r0", Choice::UntilQuit);
  app().toggle_pause();
  EXPECT_FALSE(app().run_released());
  EXPECT_EQ(reply_for("r19"), R"({"ok":false,"denied":true,"error":"the owner has paused their computer"})");
  EXPECT_EQ(replies_.count(), 20u);
}

}  // namespace
}  // namespace parvisel::test

namespace parvisel::test {
namespace {

// An answer must carry its id whole, and every report carries every waiting id: an id past the bound is
// dropped unanswered, and says so, before anything of it is kept.
TEST_F(Bounds, AnIdPastTheBoundIsDroppedUnansweredAndSaysSo) {
  make("ask", false);
  const std::string longest(app::kIdMax, 'i');
  call(longest, "read", R"({"root":"docs","path":"a.txt"})");
  ASSERT_EQ(app().queue.size(), 1u);
  EXPECT_EQ(app().queue.front().id, longest);

  struct Case {
    const char* name;
    std::string tool;
    std::string what;  // as the note and the log name the request
  };
  const Case cases[] = {
      {"a read", "read", "read"},
      {"a change", "write", "write"},
      {"a browser action", "browser", "browser"},
      {"no tool", "", "a request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = longest + "j";
    call(id, c.tool, R"({"root":"docs","path":"a.txt","content":"x","action":"open","url":"https://example.org"})");
    drain();
    EXPECT_EQ(app().queue.size(), 1u);
    EXPECT_EQ(replies_.count(), 0u);
    EXPECT_EQ(last_note(),
              "✗ " + c.what + ": request " + id + " was dropped unanswered: its id is longer than 256 bytes");
    EXPECT_EQ(last_log(), R"({"tool":")" + c.tool + R"(","what":")" + c.what +
                              R"(","outcome":"dropped: its id is longer than 256 bytes","by":"limit"})");
  }
}

// What the report tells of the waiting previews is bounded as they are written in it: the oldest whole, one
// past the room cut with a note, the rest only the note.
TEST_F(Bounds, TheReportTellsThePreviewsWithinItsRoom) {
  make("ask", false);
  std::vector<link::Report> sent;
  app().reporter = [&](const std::string&, link::Report report) { sent.push_back(std::move(report)); };
  // Each byte is written as six in the report: a preview of 40 KiB of them takes 240 KiB there.
  const std::string controls(40 << 10, '\x01');
  for (int i = 0; i < 4; ++i)
    call("w" + std::to_string(i), "write",
         R"({"root":"docs","path":"n)" + std::to_string(i) + R"(.txt","content":)" + json::dump(controls) + "}");
  ASSERT_EQ(app().queue.size(), 4u);
  app().publish();
  ASSERT_FALSE(sent.empty());
  const auto& asks = sent.back().asks;
  ASSERT_EQ(asks.size(), 4u);
  EXPECT_EQ(asks[0].second, app().queue[0].preview);
  EXPECT_EQ(asks[1].second, app().queue[1].preview);
  const std::string& cut = asks[2].second;
  EXPECT_TRUE(app().queue[2].preview.starts_with(cut.substr(0, cut.rfind('\n'))));
  EXPECT_TRUE(cut.ends_with(" more bytes not shown)")) << cut.substr(cut.size() - 100);
  EXPECT_TRUE(asks[3].second.starts_with("… (")) << asks[3].second.substr(0, 100);
  std::size_t written = 0;
  for (const auto& [id, detail] : asks) written += json::dump(detail).size() - 2;
  EXPECT_LE(written, app::kReportDetailsMax + 200);
  EXPECT_GT(written, app::kReportDetailsMax - 200);
}

// An id or a name of megabytes from the agent leaves lines of a few hundred bytes that say they were cut.
TEST_F(Bounds, IdsAndNamesOfAnySizeAreCutInEveryLine) {
  const std::string huge(8 << 20, 'z');
  struct Case {
    const char* name;
    std::string id, tool, args;
    bool twice = false;
  };
  const Case cases[] = {
      {"an id sent twice", huge, "read", R"({"root":"docs","path":"a.txt"})", true},
      {"a tool name", "t", huge, "{}"},
      {"a path", "p", "edit", R"({"root":"docs","path":")" + huge + R"(","old_string":"a","new_string":"b"})"},
      {"a git action", "g", "git_read", R"({"root":"docs","path":".","action":")" + huge + R"("})"},
      {"a browser ref", "b", "browser", R"({"action":"click","ref":")" + huge + R"("})"},
      {"an unknown browser action", "u", "browser", R"({"action":")" + huge + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("ask", false);
    call(c.id, c.tool, c.args);
    if (c.twice) call(c.id, c.tool, c.args);
    ASSERT_FALSE(notes().empty());
    for (const std::string& line : notes()) EXPECT_LT(line.size(), 1500u) << line.substr(0, 200);
    for (const std::string& line : app().activity) EXPECT_LT(line.size(), 1500u) << line.substr(0, 200);
    EXPECT_NE(last_note().find("more bytes not shown"), std::string::npos) << last_note().substr(0, 400);
    for (const std::string& line : log_lines()) EXPECT_LT(line.size(), 3000u) << line.substr(0, 200);
    std::filesystem::remove(log_);
  }
}

}  // namespace
}  // namespace parvisel::test
