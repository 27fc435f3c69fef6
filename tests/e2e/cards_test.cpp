// The two cards at the smallest window the application allows: the agent asks a question of its own and
// a command waits for the owner at the same time. Each card shows its head and question with its buttons
// inside its border, inside the window; a button shows only while its head does, whatever the rest of the
// card is scrolled to.
#include <thread>

#include "core/config/config.hpp"
#include "desktop/views/card_guard.hpp"
#include "tests/e2e/e2e_fixture.hpp"

using namespace parvisel;
using namespace parvisel::e2e;

namespace {

#define STEP(status) E2E_STEP(status, app.err())

constexpr double kLine = 18;  // a line of the cards' text is about 19 px
constexpr double kSlack = 1;  // bounds are rounded floats

bool inside(const Box& outer, const Box& inner) {
  return inner.x >= outer.x - kSlack && inner.y >= outer.y - kSlack &&
         inner.x + inner.width <= outer.x + outer.width + kSlack &&
         inner.y + inner.height <= outer.y + outer.height + kSlack;
}

std::string show(const Box& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
         std::to_string(b.height);
}

// The first name in the map that starts with prefix.
std::optional<std::pair<std::string, Box>> named(const std::map<std::string, Box>& map, const std::string& prefix) {
  for (const auto& [name, box] : map)
    if (name.starts_with(prefix)) return std::pair{name, box};
  return std::nullopt;
}

class CardsTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    std::filesystem::create_directories(home_);
    dir_.mkdir("asked");
  }
};

// What the map shows of the question card: true when its head and question are in view inside its
// border, inside the window, with all four buttons inside that border; false when the card shows no
// button at all. Anything else fails the test.
bool question_shown(const std::map<std::string, Box>& map) {
  const auto desk = named(map, "desk");
  const auto body = named(map, "ask-body-");
  // The card's bordered box; a build without that name has only the row around it.
  auto card = named(map, "ask-box-");
  if (!card) card = named(map, "ask-in-");
  EXPECT_TRUE(desk.has_value());
  // A card scrolled out of view whole is out of the map, and so are its buttons.
  if (!desk || !body || !card) return false;
  // The head ("Kim asks:") above the question.
  const auto title = named(map, "ask-title-");
  EXPECT_TRUE(title.has_value());
  if (!title) return false;
  const auto view = named(map, "cards");
  const Box shown = view ? view->second : desk->second;
  // The head's first line in view.
  const bool in_view = title->second.y >= shown.y - kSlack && title->second.y < shown.y + shown.height;
  int buttons = 0;
  for (const char* id : {"ask-once", "ask-session", "ask-always", "ask-no"}) {
    auto it = map.find(id);
    if (it == map.end()) continue;
    ++buttons;
    EXPECT_TRUE(inside(card->second, it->second))
        << id << " " << show(it->second) << " outside the card " << show(card->second);
  }
  if (buttons == 0) return false;
  EXPECT_EQ(buttons, 4);
  EXPECT_TRUE(in_view) << "buttons shown without their question";
  EXPECT_TRUE(inside(desk->second, card->second)) << "the card " << show(card->second) << " outside the window";
  EXPECT_TRUE(inside(card->second, body->second)) << "the question outside its card";
  EXPECT_GE(body->second.height, 2 * kLine) << "the question's first lines";
  return true;
}

// The same for the approval card: its head ("Kim wants to run …"), which stays in view above its
// scrolling command, and the buttons that answer it.
bool request_shown(const std::map<std::string, Box>& map) {
  const auto desk = named(map, "desk");
  const auto view = named(map, "cards");
  const auto card = named(map, "card-box-");
  const auto title = named(map, "card-head-");
  const auto body = named(map, "card-body-");
  EXPECT_TRUE(desk && view && card && title && body);
  if (!desk || !view || !card || !title || !body) return false;
  EXPECT_TRUE(inside(card->second, body->second)) << "the request outside its card";
  // The head's first line in view: inside the card's border and the cards' view.
  const bool in_view = title->second.y >= card->second.y - kSlack && title->second.y >= view->second.y - kSlack &&
                       title->second.y + kLine <= view->second.y + view->second.height + kSlack;
  bool any = false;
  for (const char* id : {"allow-once", "allow-folder", "deny"}) {
    auto it = map.find(id);
    if (it == map.end()) continue;
    any = true;
    EXPECT_TRUE(inside(card->second, it->second)) << id << " outside the card";
  }
  if (any) {
    EXPECT_TRUE(in_view) << "buttons shown without the request's head";
    // The map gives what shows of the command: its first lines beside the answers.
    EXPECT_GE(body->second.height, 2 * kLine) << "the command's first lines";
  }
  return any && in_view;
}

TEST_F(CardsTest, AtTheSmallestWindowAQuestionAndARequestShowWithTheirButtonsAndAnswerWhereTheyShow) {
  ServiceProc service(logs_, {"--relay"});
  ASSERT_TRUE(service.ok());
  Config c = agent_chosen(service.base());
  c.roots = {{"asked", (dir_ / "asked").string(), "ask"}};
  c.window = std::array<float, 4>{0, 0, 720, 460};  // smaller than the window may be: it opens at its least
  dir_.write("home/config.json", to_text(c));
  auto started = start(service.base());
  Windowed& app = *started;
  ASSERT_TRUE(app.started()) << app.start_error();
  ASSERT_TRUE(app.wait_for("chat")) << app.err();
  ASSERT_TRUE(eventually([&] { return named(app.map(), "desk") && named(app.map(), "desk")->second.height == 460; }))
      << "the window's content is not at its least size";
  // The thread is open once its history shows; a status before that belongs to no open room.
  ASSERT_TRUE(app.wait_for("rx-msg-1")) << app.err();

  // The agent waits for the owner's answer in the room, and a command of it waits on its card.
  ASSERT_TRUE(service.status(Json{{"state", "waiting"},
                                  {"detail",
                                   "May I push the release branch to the shared remote now? It holds the "
                                   "fixes for the importer, the new settings page and the updated "
                                   "translations, and the build on it is green."},
                                  {"run_id", "run-1"},
                                  {"request_id", "req-1"}}));
  std::string command;
  for (int i = 1; i <= 30; ++i) command += "echo step " + std::to_string(i) + "\n";
  ASSERT_TRUE(service.call(Json{
      {"id", "q1"}, {"tool", "run"}, {"args", {{"root", "asked"}, {"command", command}}}, {"deadline_ms", 900000}}));
  // The request card is below the question card: its own answers may be out of view, so out of the map.
  if (!app.wait_for("ask-once") || !app.wait_for_prefix("card-box-")) {
    shot("0-cards-not-shown");
    FAIL() << "the question card or the request card did not come; " << app.err();
  }
  const auto cards_seen = std::chrono::steady_clock::now();
  // Both cards at rest: slid in, the question card on top of the cards.
  EXPECT_TRUE(eventually([&] {
    const auto map = app.map();
    const auto row = named(map, "ask-in-"), view = named(map, "cards");
    return row && view && std::abs(row->second.y - view->second.y) < kSlack;
  })) << "the cards did not come to rest";
  shot("1-both-cards");
  auto map = app.map();
  ASSERT_TRUE(question_shown(map)) << "the question card on top shows its buttons";
  (void)request_shown(map);

  // The wheel beside the cards scrolls them: the request's buttons come into view, and the question,
  // scrolled out at the top, shows no buttons.
  const auto view = named(map, "cards");
  ASSERT_TRUE(view.has_value());
  STEP(app.wheel(view->second.x + 4, view->second.y + view->second.height / 2, 10));
  ASSERT_TRUE(eventually([&] { return !app.element("ask-once").has_value(); }))
      << "the question's buttons stay while it is out of view";
  map = app.map();
  EXPECT_FALSE(question_shown(map));
  EXPECT_TRUE(request_shown(map)) << "the request's title and buttons in view";
  shot("2-scrolled");
  STEP(app.wheel(view->second.x + 4, view->second.y + view->second.height / 2, -10));
  ASSERT_TRUE(app.wait_for("ask-once")) << app.err();
  EXPECT_TRUE(eventually([&] { return question_shown(app.map()); }));

  // "Yes, once" where the question shows answers it, for its run.
  std::this_thread::sleep_until(cards_seen + views::CardGuard::kArmDelay);
  STEP(app.click("ask-once"));
  ASSERT_TRUE(eventually([&] { return !service.bodies("/v1/runs/run-1/approval").empty(); })) << app.err();
  const Json answer = service.bodies("/v1/runs/run-1/approval").front();
  EXPECT_EQ(json::text_at(answer, "choice"), "once");
  EXPECT_EQ(json::text_at(answer, "request_id"), "req-1");
  EXPECT_TRUE(app.wait_gone("ask-once")) << app.err();

  // The request comes up to the top, whole, and its own "Allow once" runs the command.
  ASSERT_TRUE(eventually([&] { return request_shown(app.map()); })) << app.err();
  shot("3-request");

  // The wheel over the command scrolls it to its end; the request's title stays in view above it, with
  // its buttons. The find bar, opened after the wheel, marks a frame drawn after the scrolling.
  const auto body = named(app.map(), "card-body-");
  ASSERT_TRUE(body.has_value());
  STEP(app.wheel(body->second.x + body->second.width / 2, body->second.y + body->second.height / 2, 10));
  STEP(app.key("ctrl+f"));
  ASSERT_TRUE(app.wait_for("find")) << app.err();
  shot("4-command-scrolled");
  EXPECT_TRUE(request_shown(app.map())) << "the request's title and buttons after its command scrolled";
  STEP(app.key("Escape"));
  ASSERT_TRUE(app.wait_gone("find")) << app.err();
  STEP(app.click("allow-once"));
  const std::optional<Json> reply = service.reply("q1");
  ASSERT_TRUE(reply.has_value()) << app.err();
  EXPECT_NE(json::text_at(json::at_or_null(*reply, "result"), "output").find("step 30"), std::string::npos)
      << json::dump(*reply);
}

// Reading a request's long title never takes its answers away: its head stays, the title scrolled two
// notches within it, and "Allow once" where it shows writes the file.
TEST_F(CardsTest, ARequestsTitleScrolledKeepsItsAnswers) {
  ServiceProc service(logs_, {"--relay"});
  ASSERT_TRUE(service.ok());
  Config c = agent_chosen(service.base());
  c.roots = {{"asked", (dir_ / "asked").string(), "ask"}};
  c.window = std::array<float, 4>{0, 0, 720, 484};
  dir_.write("home/config.json", to_text(c));
  auto started = start(service.base());
  Windowed& app = *started;
  ASSERT_TRUE(app.started()) << app.start_error();
  ASSERT_TRUE(app.wait_for("chat")) << app.err();

  // A path of a dozen lines or so at this width, into folders that do not exist yet.
  std::string path;
  for (int i = 1; path.size() < 900; ++i) path += "folder-" + std::to_string(i) + "-of-the-release-notes/";
  path += "notes.txt";
  std::string content;
  for (int i = 1; i <= 20; ++i) content += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(
      service.call(Json{{"id", "w1"},
                        {"tool", "write"},
                        {"args", {{"root", "asked"}, {"path", path}, {"content", content}, {"create_dirs", true}}},
                        {"deadline_ms", 900000}}));
  ASSERT_TRUE(app.wait_for("allow-once")) << app.err();
  const auto cards_seen = std::chrono::steady_clock::now();
  // The head: its line naming what is asked, and under it the rest of the title in its scroller.
  const auto head = named(app.map(), "card-head-");
  ASSERT_TRUE(head.has_value());
  STEP(app.wheel(head->second.x + head->second.width / 2, head->second.y + head->second.height - kLine, 2));
  // The find bar, opened after the wheel, marks a frame drawn after the scrolling.
  STEP(app.key("ctrl+f"));
  ASSERT_TRUE(app.wait_for("find")) << app.err();
  shot("5-title-scrolled");
  const auto map = app.map();
  for (const char* id : {"allow-once", "allow-folder", "deny", "preview-all"}) {
    EXPECT_TRUE(map.contains(id)) << id << " gone while the title is read";
  }
  EXPECT_TRUE(request_shown(map));
  STEP(app.key("Escape"));
  ASSERT_TRUE(app.wait_gone("find")) << app.err();
  std::this_thread::sleep_until(cards_seen + views::CardGuard::kArmDelay);
  STEP(app.click("allow-once"));
  const std::optional<Json> reply = service.reply("w1");
  ASSERT_TRUE(reply.has_value()) << app.err();
  EXPECT_EQ(json::dump(json::at_or_null(*reply, "ok")), "true") << json::dump(*reply);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "asked" / path));
}

}  // namespace
