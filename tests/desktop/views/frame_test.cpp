// The main view frame: the title bar by session, the status line's rules, which region goes where (side
// bar docking, browser panel, settings panel, notice), files dropped on the body, and the root's actions.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>

#include "desktop/views/approval_cards.hpp"
#include "desktop/views/chat_column.hpp"
#include "desktop/views/composer.hpp"
#include "desktop/views/frame.hpp"
#include "desktop/views/switcher.hpp"
#include "desktop/views/theme.hpp"
#include "tests/desktop/views/road_support.hpp"
#include "tests/desktop/views/tree_probe.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


ui::Element region(const std::string& id) { return ui::div().id(id).flex_1().min_h(ui::px(20)); }
ui::Element fixed(const std::string& id, float width) { return ui::div().id(id).w(ui::px(width)).flex_none(); }

SessionTitle ada() { return {"Ada", {"A", std::nullopt, std::nullopt}, "", false, "", false}; }

// Every region present, so the rules alone decide what shows.
FrameModel full_model(float width) {
  FrameModel m;
  m.session = ada();
  m.side_open = true;
  m.viewport_width = width;
  m.ui_font = "Atkinson Hyperlegible";
  m.stage_screen = region("stage-screen");
  m.settings_panel = region("settings-panel");
  m.chat_column = region("chat-column");
  m.composer = ui::div().id("composer").h(ui::px(40));
  m.side_bar = fixed("side-bar", 280);
  m.browser_panel = region("browser-panel");
  return m;
}

std::vector<std::string> ids_of_children(const ui::Element& e) {
  std::vector<std::string> out;
  for (const auto& c : e.kids()) out.push_back(c.id_text());
  return out;
}

TEST(Frame, WithoutASessionTheTitleBarShowsYourAgentAndOnlySettings) {
  auto actions = test::recorded_actions();
  FrameModel m;
  m.stage_screen = region("stage-screen");
  ui::Element desk = render_frame(std::move(m), umbrane, *actions);
  EXPECT_EQ(desk.id_text(), "desk");
  const ui::Element& bar = desk.kids()[0];
  EXPECT_EQ(test::texts_of(bar), std::vector<std::string>{"your agent"});
  EXPECT_EQ(ui::find(desk, "browser-btn"), nullptr);
  EXPECT_EQ(ui::find(desk, "side-btn"), nullptr);
  EXPECT_NE(ui::find(desk, "settings-btn"), nullptr);
  EXPECT_EQ(bar.kids()[0].kids().size(), 1u);  // no avatar
  EXPECT_NE(ui::find(*ui::find(desk, "transcript"), "stage-screen"), nullptr);
}

// The agent names itself and describes what it runs: an override there must not turn "running" into
// something else on the title bar.
TEST(Frame, TheTitleBarShowsTheAgentsTextsWithTheirHiddenCharacters) {
  auto actions = test::recorded_actions();
  FrameModel m;
  m.stage_screen = region("stage-screen");
  m.session = ada();
  m.session->agent_name = "Ada\u200B";
  m.session->phrase = "running \u202Esessap gnihton";
  ui::Element desk = render_frame(std::move(m), umbrane, *actions);
  std::string shown;
  for (const std::string& t : test::texts_of(desk.kids()[0])) shown += t + "|";
  EXPECT_NE(shown.find("Ada\\u{200b}"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\\u{202e}sessap"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\u202E"), std::string::npos) << shown;
}

TEST(Frame, TheRootCarriesTheFontsAndColoursEveryRegionInherits) {
  auto actions = test::recorded_actions();
  FrameModel m = full_model(900);
  ui::Element desk = render_frame(std::move(m), umbrane, *actions);
  const ui::Style& st = desk.style();
  EXPECT_EQ(st.background, umbrane.color(slot::kBackdrop));
  EXPECT_EQ(st.text.color, umbrane.color(slot::kText));
  EXPECT_EQ(st.text.family, QString("Atkinson Hyperlegible"));
  EXPECT_EQ(st.text.fallbacks, (QStringList{"Noto Color Emoji", "Apple Color Emoji", "Noto Sans CJK JP"}));
  EXPECT_EQ(st.text.weight, 400);
  EXPECT_FLOAT_EQ(*st.text.size->resolve(0), 0.875f * 15);
  EXPECT_FLOAT_EQ(*st.text.line_height, 1.45f);
}

TEST(Frame, TheStatusLineTakesTheFirstRuleThatHolds) {
  struct Case {
    std::string phrase;
    bool waiting;
    std::string activity;
    bool paused;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"stopping", true, "git status", true, "Ada is stopping"},
      {"", true, "git status", true, "Ada is working…"},
      {"", false, "git status", true, "Ada: git status"},
      {"", false, "", true, "paused: nothing passes"},
      {"", false, "", false, "on this computer"},
  };
  for (const auto& c : cases) {
    SessionTitle s = ada();
    s.phrase = c.phrase;
    s.waiting = c.waiting;
    s.activity = c.activity;
    s.paused = c.paused;
    EXPECT_EQ(status_line(s), c.line);
  }
}

TEST(Frame, TitleButtonsToggleTheirPanelsAndShowWhichAreOpen) {
  auto actions = test::recorded_actions();
  FrameModel state = full_model(900);
  state.browser_open = true;
  test::ViewHost host(
      [&] {
        FrameModel m = full_model(900);
        m.browser_open = state.browser_open;
        return render_frame(std::move(m), umbrane, *actions);
      },
      {900, 600});
  const auto& bar = host.window.tree().kids()[0];
  EXPECT_EQ(test::texts_of(bar), (std::vector<std::string>{"A", "Ada", "on this computer"}));
  EXPECT_EQ(ui::find(bar, "browser-btn")->style().background, umbrane.color(slot::kRaised));
  EXPECT_FALSE(ui::find(bar, "settings-btn")->style().background.has_value());
  EXPECT_LT(host.bounds("browser-btn").right(), host.bounds("side-btn").left());
  EXPECT_LT(host.bounds("side-btn").right(), host.bounds("settings-btn").left());
  EXPECT_DOUBLE_EQ(host.bounds("desk").height(), 600);
  host.click("browser-btn");
  host.click("side-btn");
  host.click("settings-btn");
  EXPECT_EQ(actions->take(), (std::vector<std::string>{"toggle_browser_panel", "toggle_side_bar", "toggle_settings"}));
}

TEST(Frame, ALongNameOrStatusIsCutAndNeverPushesTheButtonsAway) {
  auto actions = test::recorded_actions();
  test::ViewHost host(
      [&] {
        FrameModel m = full_model(500);
        m.session->agent_name = std::string(40, 'W') + " the agent with the longest name";
        m.session->activity = "git commit -m " + std::string(200, 'x');
        return render_frame(std::move(m), umbrane, *actions);
      },
      {500, 400});
  EXPECT_NEAR(host.bounds("settings-btn").right(), 500 - 15, 0.01);
  EXPECT_LT(host.bounds("browser-btn").left(), host.bounds("side-btn").left());
  const auto& lines = host.window.tree().kids()[0].kids()[0].kids()[1];
  for (const auto& line : lines.kids()) {
    EXPECT_LT(line.laid.rect.right(), host.bounds("browser-btn").left());
    EXPECT_LT(line.laid.rect.height(), 30);  // one line
  }
}

TEST(Frame, TheSideBarDocksFrom760PixelsAndNeverBesideTheBrowserPanel) {
  auto actions = test::recorded_actions();
  struct Case {
    float width;
    bool browser_open, settings_open, side_open;
    std::vector<std::string> body;
  };
  const std::vector<Case> cases = {
      {760, false, false, true, {"", "side-bar"}},
      {759.5f, false, false, true, {""}},
      {1200, false, false, false, {""}},
      {1200, true, false, true, {"", "browser-panel"}},
      // Settings hide the browser panel without closing it, and the side bar comes back.
      {1200, true, true, true, {"", "side-bar"}},
  };
  for (const auto& c : cases) {
    FrameModel m = full_model(c.width);
    m.browser_open = c.browser_open;
    m.settings_open = c.settings_open;
    m.side_open = c.side_open;
    ui::Element desk = render_frame(std::move(m), umbrane, *actions);
    EXPECT_EQ(ids_of_children(desk.kids()[1]), c.body) << c.width << c.browser_open << c.settings_open;
  }
}

TEST(Frame, TheMainColumnNarrowsBesideTheBrowserPanelAndSettingsHideTheComposer) {
  auto actions = test::recorded_actions();
  FrameModel state;
  test::ViewHost host(
      [&] {
        FrameModel m = full_model(1200);
        m.browser_open = state.browser_open;
        m.settings_open = state.settings_open;
        return render_frame(std::move(m), umbrane, *actions);
      },
      {1200, 700});
  EXPECT_GT(host.bounds("chat-column").width(), 800);
  EXPECT_TRUE(host.has("composer"));
  EXPECT_TRUE(host.has("side-bar"));

  state.browser_open = true;
  host.window.frame_now();
  EXPECT_DOUBLE_EQ(host.bounds("chat-column").width(), 400);
  EXPECT_FALSE(host.has("side-bar"));
  EXPECT_NEAR(host.bounds("browser-panel").left(), 400, 0.01);

  state.settings_open = true;
  host.window.frame_now();
  EXPECT_FALSE(host.has("browser-panel"));
  EXPECT_FALSE(host.has("composer"));
  EXPECT_FALSE(host.has("chat-column"));
  EXPECT_TRUE(host.has("settings-panel"));
  EXPECT_TRUE(host.has("side-bar"));
}

// The side bar and the browser panel reach the window's edges and the title bar: no strip of backdrop
// shows around them.
TEST(Frame, PanelsMeetTheWindowsEdgesWithoutSeams) {
  auto actions = test::recorded_actions();
  bool browser = false;
  test::ViewHost host(
      [&] {
        FrameModel m = full_model(1200);
        m.side_bar = fixed("side-bar", 280).bg(umbrane.color(slot::kPane));
        m.browser_panel = region("browser-panel").bg(umbrane.color(slot::kPane));
        m.browser_open = browser;
        return render_frame(std::move(m), umbrane, *actions);
      },
      {1200, 700});
  for (const char* id : {"side-bar", "browser-panel"}) {
    browser = std::string(id) == "browser-panel";
    host.window.frame_now();
    const QRectF r = host.bounds(id);
    EXPECT_NEAR(r.right(), 1200, 0.01) << id;
    EXPECT_NEAR(r.bottom(), 700, 0.01) << id;
    EXPECT_NEAR(r.top(), 56, 0.01) << id << ": right under the title bar";
    const QImage shot = host.window.render_image();
    for (QPoint at : {QPoint(1199, 300), QPoint(int(r.center().x()), 699), QPoint(int(r.center().x()), 56)}) {
      EXPECT_EQ(shot.pixelColor(at).rgb(), umbrane.color(slot::kPane).rgb()) << id << " at " << at.x() << "," << at.y();
    }
  }
}

TEST(Frame, SettingsLeaveOutTheTypingRowWithTheComposer) {
  auto actions = test::recorded_actions();
  for (bool settings : {false, true}) {
    FrameModel m = full_model(1200);
    m.settings_open = settings;
    m.typing_row = ui::div().id("typing-row").h(ui::px(30));
    ui::Element desk = render_frame(std::move(m), umbrane, *actions);
    EXPECT_EQ(ui::find(desk, "typing-row") != nullptr, !settings);
  }
}

TEST(Frame, SettingsTakeTheStagesPlaceAndTheNoticeEndsTheStage) {
  auto actions = test::recorded_actions();
  FrameModel m = full_model(900);
  m.session.reset();
  m.notice = "cannot listen for the sign-in: address in use";
  m.question_card = ui::div().id("question-card");
  m.approval_card = ui::div().id("approval-card");
  ui::Element desk = render_frame(std::move(m), umbrane, *actions);
  // Above the composer, the stage and the cards share what room it leaves.
  const ui::Element& main_column = desk.kids()[1].kids()[0];
  EXPECT_EQ(ids_of_children(main_column), (std::vector<std::string>{"", "composer"}));
  const ui::Element& column = main_column.kids()[0];
  EXPECT_EQ(ids_of_children(column), (std::vector<std::string>{"transcript", "cards|question-card|approval-card"}));
  EXPECT_EQ(ids_of_children(column.kids()[1]), (std::vector<std::string>{"question-card", "approval-card"}));
  const ui::Element& stage = column.kids()[0];
  EXPECT_EQ(stage.kids()[0].id_text(), "stage-screen");
  EXPECT_EQ(test::texts_of(stage.kids().back()),
            std::vector<std::string>{"cannot listen for the sign-in: address in use"});
  EXPECT_EQ(*test::colour_of(stage, test::text_element(stage, "cannot listen for the sign-in: address in use")),
            umbrane.color(slot::kDanger));
  EXPECT_EQ(stage.style().overflow_y, ui::Overflow::Scroll);

  FrameModel open = full_model(900);
  open.session.reset();
  open.settings_open = true;
  open.notice = "saved";
  ui::Element with_settings = render_frame(std::move(open), umbrane, *actions);
  EXPECT_EQ(ui::find(with_settings, "stage-screen"), nullptr);
  const ui::Element* panel = ui::find(with_settings, "settings-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(test::text_element(*panel, "saved"), nullptr) << "not at the end of the long page";

  // With a session the chat column places the notice itself.
  FrameModel chat = full_model(900);
  chat.notice = "not shown by the frame";
  ui::Element chatting = render_frame(std::move(chat), umbrane, *actions);
  EXPECT_EQ(ui::find(chatting, "transcript"), nullptr);
  EXPECT_TRUE(ui::find(chatting, "chat-column")->kids().empty());
}

// A notice shows where the owner is looking: over a settings page taller than the window, and lined up
// with the centred screen of a stage.
TEST(Frame, TheNoticeShowsOverTheSettingsAndUnderTheCentredScreen) {
  auto actions = test::recorded_actions();
  bool settings = true;
  test::ViewHost host(
      [&] {
        FrameModel m = full_model(1000);
        m.session.reset();
        m.side_open = false;
        m.settings_open = settings;
        m.settings_panel =
            ui::div().id("settings").flex_1().min_h(ui::px(0)).overflow_y_scroll().child(ui::div().h(ui::px(3000)));
        m.stage_screen = ui::div()
                             .w(ui::percent(100))
                             .flex_row()
                             .justify_center()
                             .child(ui::div().id("text-block").w(ui::percent(100)).max_w(ui::px(460)).h(ui::px(100)));
        m.notice = "could not reach the service";
        return render_frame(std::move(m), umbrane, *actions);
      },
      {1000, 600});
  auto notice = [&] {
    const ui::Element* t = test::text_element(host.window.tree(), "could not reach the service");
    EXPECT_NE(t, nullptr);
    return t ? t->laid.rect : QRectF();
  };
  EXPECT_GT(notice().top(), 56);
  EXPECT_LT(notice().bottom(), host.bounds("settings").top() + 1) << "over the panel, in sight";

  settings = false;
  host.window.frame_now();
  EXPECT_NEAR(notice().left(), host.bounds("text-block").left(), 0.5) << "lined up with the centred screen";
  EXPECT_GT(notice().top(), host.bounds("text-block").bottom() - 0.5);
}

TEST(Frame, FilesDroppedOnTheBodyAreHandedAndTheBodyShowsTheDrag) {
  auto actions = test::recorded_actions();
  test::ViewHost host([&] { return render_frame(full_model(900), umbrane, *actions); }, {900, 600});
  QPoint at = host.bounds("chat-column").center().toPoint();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl::fromLocalFile("/tmp/c.png")});

  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&host.window, &enter);
  QImage dragging = host.window.render_image();
  const QRectF body = host.window.tree().kids()[1].laid.rect;
  EXPECT_EQ(dragging.pixelColor(QPoint(int(body.left()) + 1, int(body.center().y()))).rgb(),
            umbrane.color(slot::kAccent).rgb());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&host.window, &drop);
  EXPECT_EQ(actions->take(), std::vector<std::string>{"hand_files /tmp/a b.txt /tmp/c.png"});
  QImage after = host.window.render_image();
  EXPECT_EQ(after.pixelColor(QPoint(int(body.left()) + 1, int(body.center().y()))).rgb(),
            umbrane.color(slot::kBackdrop).rgb());
}

TEST(Frame, TheRootAnswersItsFourActionsWhereverTheFocusIsInside) {
  auto actions = test::recorded_actions();
  std::optional<ui::FocusHandle> root, inner;
  test::ViewHost host(
      [&] {
        FrameModel m = full_model(900);
        m.focus = root;
        m.chat_column = ui::div().id("chat-column").flex_1().when(inner.has_value(), [&](ui::Element e) {
          return std::move(e).track_focus(*inner);
        });
        return render_frame(std::move(m), umbrane, *actions);
      },
      {900, 600});
  root.emplace(host.window);
  inner.emplace(host.window);
  host.window.frame_now();

  std::vector<std::string> names;
  for (const auto& [name, run] : host.window.tree().attachments()->actions) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"parvisel::CopyMessage", "parvisel::FindInChat", "parvisel::OpenSwitcher",
                                             "parvisel::QuoteMessage"}));
  root->focus();
  for (const auto& name : names) EXPECT_TRUE(host.window.dispatch_action(name)) << name;
  EXPECT_EQ(actions->take(), (std::vector<std::string>{"copy_message", "open_find", "open_switcher", "quote_message"}));

  // A key bound to an action reaches the root from an element focused deep inside it.
  host.window.focus_state().bindings.push_back({"ctrl-k", "parvisel::OpenSwitcher", ""});
  inner->focus();
  host.window.frame_now();
  QTest::keyClick(&host.window, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(actions->take(), std::vector<std::string>{"open_switcher"});
}

TEST(Frame, OnTheSmallestWindowTheTranscriptKeepsAFewLinesAboveBothCards) {
  auto actions = test::recorded_actions();
  std::string preview;
  for (int i = 0; i < 14; ++i) preview += "+ line " + std::to_string(i) + "\n";
  std::string question;
  for (int i = 0; i < 40; ++i) question += "May I push the branch with its many commits? ";
  test::ViewHost host(
      [&] {
        FrameModel m = full_model(720);
        m.side_open = false;
        ChatColumnModel column;
        column.message_list = ui::div().id("chat").flex_col();
        m.chat_column = render_chat_column(std::move(column), umbrane, *actions);
        ApprovalCardModel approval;
        approval.key = "r1";
        approval.tool = policy::Tool::Edit;
        approval.what = "edit notes.txt";
        approval.preview = preview;
        approval.agent_name = "Ada";
        m.approval_card = render_approval_card(approval, umbrane, *actions);
        if (!question.empty())
          m.question_card = render_question_card({"q1", question, "Ada", nullptr}, umbrane, *actions);
        return render_frame(std::move(m), umbrane, *actions);
      },
      {720, 460});
  EXPECT_GE(host.bounds("chat").height(), 4 * 15 * 1.45) << "about four lines of the transcript";
  EXPECT_LE(host.bounds("chat").bottom(), host.bounds("ask-once").top());
  for (const char* id : {"ask-once", "ask-no", "allow-once", "deny", "composer"}) {
    EXPECT_LE(host.bounds(id).bottom(), 460.5) << id;  // laid out in floats: a sum may pass 460 by a hair
  }
}


// Where an element can be seen: the window cut by every box around it that clips (nothing when the
// element is not in the tree).
std::optional<QRectF> view_of(const ui::Element& e, const ui::Element* target, QRectF clip) {
  if (&e == target) return clip;
  const ui::Style& st = e.style();
  if (st.overflow_x != ui::Overflow::Visible || st.overflow_y != ui::Overflow::Visible) {
    clip &= e.laid.rect.adjusted(st.border_width.left, st.border_width.top, -st.border_width.right,
                                 -st.border_width.bottom);
  }
  for (const auto& c : e.kids())
    if (auto found = view_of(c, target, clip)) return found;
  return std::nullopt;
}

// The window with a session as the owner meets the cards: the chat column, the question card above the
// approval card and the real composer, at a window size and beside the browser panel or not.
class CardsInTheWindow : public ::testing::Test {
 protected:
  static constexpr float kLine = 0.875f * ui::kRootTextPx * 1.45f;  // one line of the cards' text
  static constexpr const char* kAskButtons[] = {"ask-once", "ask-session", "ask-always", "ask-no"};
  static constexpr const char* kAllowButtons[] = {"allow-once", "allow-folder", "allow-always", "deny"};

  CardsInTheWindow() {
    test::fonts_once();
    input = std::make_unique<ui::Input>(window);
    window.animator().set_clock([this] { return now; });
  }
  ~CardsInTheWindow() override { input.reset(); }  // its widget before the window

  // The window at this size, its cards at rest.
  void show(QSize size) {
    window.resize(size);
    window.show();
    window.frame_now();
    now += std::chrono::seconds(1);
    window.frame_now();
  }

  ui::Element render() {
    FrameModel m = full_model(static_cast<float>(window.width()));
    m.browser_open = browser_open;
    ChatColumnModel column;
    column.message_list = ui::div().id("chat").flex_col();
    m.chat_column = render_chat_column(std::move(column), umbrane, *actions);
    if (!question.empty()) m.question_card = render_question_card({"q1", question, "Ada", nullptr}, umbrane, *actions);
    // A guard, as the root view keeps one, for the tests that answer.
    if (approval.guard) approval.guard->drawn(approval.key);
    m.approval_card = render_approval_card(approval, umbrane, *actions);
    if (input) {
      m.composer = ui::div()
                       .id("composer")
                       .child(render_composer({input.get(), "", {}, "/nonexistent", false}, umbrane, *actions));
    }
    if (switcher_open) {
      SwitcherModel picks;
      for (std::size_t i = 0; i < kSwitcherRows; ++i) {
        picks.candidates.push_back({SwitcherKind::Thread, "thread " + std::to_string(i), ""});
        picks.ranked.push_back(i);
      }
      m.switcher = render_switcher(picks, umbrane, *actions);
    }
    return render_frame(std::move(m), umbrane, *actions);
  }

  static ApprovalCardModel request(policy::Tool tool, std::string what, std::string preview) {
    ApprovalCardModel m;
    m.key = "r1";
    m.tool = tool;
    m.what = std::move(what);
    m.preview = std::move(preview);
    m.until_quit_label = "allow reads in work until you quit";
    m.agent_name = "Ada";
    return m;
  }

  // Where the cards can be seen: their scroller, or (without one) everything between the title bar and
  // the composer.
  QRectF cards_view() const {
    for (const auto& [id, r] : window.bounds_map())
      if (id.starts_with("cards")) return r;
    return QRectF(QPointF(0, 56), QPointF(window.width(), window.bounds("composer")->top()));
  }
  const ui::Element* scroller() const {
    for (const auto& [id, r] : window.bounds_map())
      if (id.starts_with("cards")) return ui::find(window.tree(), id);
    return nullptr;
  }

  // Checks what the owner sees of one card (its outer row named `row`, its title, the question it asks
  // and the buttons that answer it) and returns the buttons shown. A button shows only inside the card's
  // border while the card's title and its question are in view; the card stands inside the window above
  // the composer; its question keeps `lines` lines (or all of it, when shorter).
  std::vector<std::string> seen(const std::string& row_id, const ui::Element* title, const ui::Element* question,
                                float lines, const std::vector<const char*>& buttons) {
    const std::string at = row_id + " at " + std::to_string(window.width()) + "x" + std::to_string(window.height());
    const ui::Element* row = ui::find(window.tree(), row_id);
    EXPECT_NE(row, nullptr) << at;
    if (!row) return {};
    const QRectF box = row->kids().front().laid.rect;
    const QRectF view = cards_view();
    const QRectF window_rect(0, 0, window.width(), window.height());
    EXPECT_TRUE(window_rect.contains(view)) << at;
    EXPECT_LE(view.bottom(), window.bounds("composer")->top() + 0.5) << at;
    EXPECT_LE(box.left(), view.right()) << at;

    EXPECT_TRUE(title && question) << at;
    if (!title || !question) return {};
    const QRectF t = title->laid.rect, q = question->laid.rect;
    EXPECT_TRUE(box.contains(t)) << at << ": the title inside the card";
    EXPECT_TRUE(box.contains(q)) << at << ": the question inside the card";
    EXPECT_GE(t.height(), kLine - 0.5) << at << ": a title line";
    const float whole = static_cast<float>(q.height()) + question->laid.scroll_max;
    EXPECT_GE(q.height(), std::min(lines * kLine, whole) - 0.5) << at << ": the question's first lines";

    const bool title_in_view = t.top() >= view.top() - 0.5 && t.top() < view.bottom();
    const bool question_in_view = view.contains(q.adjusted(0.5, 0.5, -0.5, -0.5));
    std::vector<std::string> shown;
    for (const char* id : buttons) {
      const auto b = window.bounds(id);
      if (!b || !b->intersects(view)) continue;
      shown.push_back(id);
      EXPECT_TRUE(box.contains(*b)) << at << ": " << id << " inside the card's border";
      EXPECT_TRUE(title_in_view && question_in_view) << at << ": " << id << " shows without its question";
    }
    return shown;
  }
  // The question card: its head ("Ada asks:") above the question.
  std::vector<std::string> asking() {
    return seen("ask-in-" + std::to_string(card_key("q1")), question_head(),
                ui::find(window.tree(), "ask-body-" + std::to_string(card_key("q1"))), 2,
                {std::begin(kAskButtons), std::end(kAskButtons)});
  }
  // The approval card: its head ("Ada wants to …") is the request; the preview comes under it.
  std::vector<std::string> approving() {
    const std::string row = "card-in-" + std::to_string(card_key("r1"));
    if (!ui::find(window.tree(), row)) return {};
    return seen(row, request_head(), request_head(), 1, {std::begin(kAllowButtons), std::end(kAllowButtons)});
  }
  // The buttons of a card that can be seen (and so clicked), failing for any seen without the first line
  // of the card's head in view.
  template <std::size_t N>
  std::vector<std::string> answers_with(const ui::Element* title, const char* const (&buttons)[N]) {
    const std::string at = std::to_string(window.width()) + "x" + std::to_string(window.height());
    const QRectF whole(0, 0, window.width(), window.height());
    std::vector<std::string> out;
    EXPECT_NE(title, nullptr) << at;
    if (!title) return out;
    const QRectF view = view_of(window.tree(), title, whole).value();
    const QRectF t = title->laid.rect;
    const bool title_in_view = t.top() >= view.top() - 0.5 && t.top() + kLine <= view.bottom() + 0.5;
    for (const char* id : buttons) {
      const ui::Element* button = window.bounds(id) ? ui::find(window.tree(), id) : nullptr;
      if (!button || !view_of(window.tree(), button, whole).value().intersects(button->laid.rect)) continue;
      out.push_back(id);
      EXPECT_TRUE(title_in_view) << at << ": " << id << " shows with its card's title out of view";
    }
    return out;
  }
  const ui::Element* request_head() const {
    return ui::find(window.tree(), "card-head-" + std::to_string(card_key("r1")));
  }
  const ui::Element* question_head() const {
    return ui::find(window.tree(), "ask-title-" + std::to_string(card_key("q1")));
  }
  // The wheel turned by notches (down when positive) over an element.
  void wheel_over(const std::string& id, int notches) {
    const QPoint at = window.bounds(id).value().center().toPoint();
    for (int i = 0; i < notches; ++i) {
      QWheelEvent e(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(&window, &e);
      window.frame_now();
    }
  }
  // The wheel over the cards, beside them, until their scroller is at its end.
  void scroll_cards_to_the_end() {
    const QPoint at(4, static_cast<int>(cards_view().center().y()));
    for (int i = 0; i < 40; ++i) {
      QWheelEvent e(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(&window, &e);
      window.frame_now();
    }
  }

  std::shared_ptr<test::RecordedActions> actions = test::recorded_actions();
  std::string question = "May I push the release branch?";
  ApprovalCardModel approval = request(policy::Tool::Read, "read work/a.txt", "");
  bool browser_open = false;
  bool switcher_open = false;
  ui::Instant now;
  ui::Window window{[this] { return render(); }};
  std::unique_ptr<ui::Input> input;
};

std::string many(std::string_view words, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += std::string(words) + " ";
  return out;
}

// At the smallest window both cards show their titles, questions and buttons inside their borders, taking
// the room they need; when even their least does not fit, they scroll, and a card whose question is out
// of view shows no buttons to answer it with.
TEST_F(CardsInTheWindow, AtTheSmallestWindowEveryButtonShowsWithItsQuestionInsideItsCard) {
  std::string diff = "--- a/notes.txt\n+++ b/notes.txt\n@@ -1,14 +1,14 @@\n";
  for (int i = 0; i < 11; ++i) diff += "+ line " + std::to_string(i) + "\n";
  ApprovalCardModel share = request(policy::Tool::RequestAccess, "reach ~/" + many("Quarterly", 12),
                                    "Why: " + many("to read the reports", 20));
  share.share_name = many("Quarterly", 12);
  struct Case {
    const char* name;
    std::string question;
    ApprovalCardModel approval;
    bool browser_open;
    bool fits;  // both cards whole without scrolling
  };
  const Case cases[] = {
      {"a question and a read", "May I push the release branch?", request(policy::Tool::Read, "read work/a.txt", ""),
       false, true},
      {"a long question and a change", many("May I push the branch with its many commits?", 40),
       request(policy::Tool::Edit, "edit notes.txt", diff), false, false},
      {"beside the browser panel, a long question and a long folder", many("May I go on?", 60), share, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    question = c.question;
    approval = c.approval;
    browser_open = c.browser_open;
    window.scroll_offsets().clear();  // the same request ids here; another request opens at its top
    show({720, 460});
    EXPECT_EQ(asking(), std::vector<std::string>(std::begin(kAskButtons), std::end(kAskButtons)))
        << "the card on top answers at once";
    const std::vector<std::string> approve = approving();
    if (c.fits) {
      EXPECT_FALSE(approve.empty());
      EXPECT_GE(window.bounds("chat")->height(), kTranscriptMinPx - 0.5) << "the transcript keeps its lines";
      continue;
    }
    const ui::Element* cards = scroller();
    ASSERT_NE(cards, nullptr);
    EXPECT_GT(cards->laid.scroll_max, 0);
    scroll_cards_to_the_end();
    EXPECT_TRUE(asking().empty()) << "the question is out of view, and so are its answers";
    const std::vector<std::string> after = approving();
    ASSERT_FALSE(after.empty()) << "the request's title and buttons have come into view";
    EXPECT_EQ(after.front(), "allow-once");
  }
}

// At the default size a long question shows more than its first line beside a longer command: the cards
// share what the transcript's few lines leave.
TEST_F(CardsInTheWindow, AtTheDefaultSizeALongQuestionShowsItsLines) {
  // As many lines as the card shows, each as long as it shows whole.
  std::string command;
  for (std::size_t line = 0; line < kPreviewLines; ++line) {
    std::string words = line == 0 ? "$ echo" : " ";
    while (words.size() + 11 <= 320) words += " abcdefghij";
    command += (line == 0 ? "" : "\n") + words;
  }
  question = many("May I push the branch with its many commits?", 10);
  approval = request(policy::Tool::Run, "run `echo abcdefghij abcdefghij …` in work", command);
  show({1040, 680});
  const QRectF body = *window.bounds("ask-body-" + std::to_string(card_key("q1")));
  // Under its head, which names who asks.
  EXPECT_GE(body.height(), 2 * kLine) << "the question shows " << body.height() / kLine << " lines";
  EXPECT_NEAR(window.bounds("chat")->height(), kTranscriptMinPx, 0.5) << "the cards take the rest";
  EXPECT_EQ(asking().size(), 4u);
  EXPECT_EQ(approving().size(), 3u);
}

void scrollers_in(const ui::Element& e, std::vector<const ui::Element*>& out) {
  if (e.style().hidden) return;
  if (e.style().overflow_y == ui::Overflow::Scroll && e.laid.scroll_max > 0) out.push_back(&e);
  for (const auto& c : e.kids()) scrollers_in(c, out);
}

void texts_in(const ui::Element& e, std::vector<const ui::Element*>& out) {
  if (e.style().hidden) return;
  if (e.kind() == ui::Element::Kind::Text && e.laid.text) out.push_back(&e);
  for (const auto& c : e.kids()) texts_in(c, out);
}

// A command of many long lines, as a run request's preview shows it.
std::string long_command() {
  std::string out;
  for (int i = 1; i <= 30; ++i) {
    out += "echo step " + std::to_string(i) + " of 30: push the release branch to the shared remote and wait for " +
           "the build on it to finish before going on\n";
  }
  return out;
}

// The window sizes the cards are looked at in: the smallest, the default and two between.
constexpr QSize kCardSizes[] = {{720, 460}, {760, 600}, {1000, 836}, {1040, 680}};

// Each card's body scrolled to its end: a card's buttons show only while its title, with the top of its
// question, is in view; the request's title stays with its buttons however far its preview is scrolled.
TEST_F(CardsInTheWindow, ScrollingACardsBodyNeverShowsItsButtonsWithoutItsTitle) {
  question = many("May I push the release branch to the shared remote now?", 12);
  approval = request(policy::Tool::Run, "run the release steps in work", long_command());
  const std::string ask_body = "ask-body-" + std::to_string(card_key("q1"));
  const std::string card_body = "card-body-" + std::to_string(card_key("r1"));
  for (const QSize size : kCardSizes) {
    window.scroll_offsets().clear();
    show(size);
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    auto asking_now = [&] { return answers_with(question_head(), kAskButtons); };
    auto approving_now = [&] { return answers_with(request_head(), kAllowButtons); };

    const std::vector<std::string> approve_at_rest = approving_now();
    asking_now();
    for (const std::string& body : {ask_body, card_body}) {
      const ui::Element* b = ui::find(window.tree(), body);
      ASSERT_NE(b, nullptr) << at << " " << body;
      EXPECT_GT(b->laid.scroll_max, 0) << at << ": " << body << " has nothing to scroll";
      window.scroll_offsets()[body] = 1e6f;  // clamped to its end
      window.frame_now();
      asking_now();
      EXPECT_EQ(approving_now(), approve_at_rest) << at << ": scrolling " << body << " moved the request's title";
    }
  }
}

// However long the request's title, the owner can scroll the cards to where the title and the buttons
// that answer it show together: a request never blocks the queue behind it.
TEST_F(CardsInTheWindow, ARequestWithALongTitleStaysAnswerable) {
  approval = request(policy::Tool::Write, "write docs/" + many("a-very-long-folder-name", 80) + "/short.txt",
                     long_command());
  for (const QSize size : kCardSizes) {
    window.scroll_offsets().clear();
    show(size);
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    const ui::Element* cards = scroller();
    ASSERT_NE(cards, nullptr) << at;
    const std::string id = cards->id_text();
    const float max = cards->laid.scroll_max;
    bool answerable = false;
    for (float offset = 0; offset <= max + 5; offset += 5) {
      window.scroll_offsets()[id] = offset;
      window.frame_now();
      if (!answers_with(request_head(), kAllowButtons).empty()) answerable = true;
    }
    EXPECT_TRUE(answerable) << at << ": the request's buttons never show with its head";
  }
}

// The head's line, cut at its end, and the rest of the title under it: the rest's first line (laid out
// under the head's) holds nothing the head's line does not show, so no word of the title falls between.
TEST_F(CardsInTheWindow, NoWordOfATitleFallsBetweenItsHeadAndTheRest) {
  auto first_text = [](const ui::Element& e) {
    std::function<const ui::Element*(const ui::Element&)> walk = [&](const ui::Element& x) -> const ui::Element* {
      if (x.kind() == ui::Element::Kind::Text && x.laid.text) return &x;
      for (const auto& c : x.kids())
        if (const auto* t = walk(c)) return t;
      return nullptr;
    };
    return walk(e);
  };
  for (const std::string& what :
       {"write docs/" + many("a-very-long-folder-name", 80) + "/short.txt",
        "run `" + many("echo step", 30) + "` in docs", "edit docs/" + std::string(600, 'x') + "/notes.txt"}) {
    approval = request(policy::Tool::Write, what, "");
    for (const QSize size : kCardSizes) {
      window.scroll_offsets().clear();
      show(size);
      const std::string at = what.substr(0, 12) + " at " + std::to_string(size.width());
      const ui::Element* line = ui::find(window.tree(), "card-line-" + std::to_string(card_key("r1")));
      const ui::Element* title = ui::find(window.tree(), "card-title-" + std::to_string(card_key("r1")));
      ASSERT_TRUE(line && title) << at;
      const ui::Element* cut = first_text(*line);
      const ui::Element* rest = first_text(*title);
      ASSERT_TRUE(cut && rest) << at;
      QString shown = cut->laid.text->layout.text();
      ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << at << ": a title longer than a line is cut";
      shown.chop(1);
      const QTextLine first = rest->laid.text->layout.lineAt(0);
      const QString continued = rest->laid.text->layout.text().left(first.textStart() + first.textLength());
      EXPECT_TRUE(shown.startsWith(continued.trimmed()))
          << at << ": \"" << continued.toStdString() << "\" past \"" << shown.toStdString() << "\"";
    }
  }
}

// Reading a card never takes its answers away: its head stays pinned above what scrolls, and its answers
// show at every scroll position of the question, of the preview and of a long title.
TEST_F(CardsInTheWindow, ReadingACardNeverTakesItsAnswersAway) {
  {
    SCOPED_TRACE("a question of 40 lines at the default size");
    question.clear();
    for (int i = 1; i <= 40; ++i) question += "Line " + std::to_string(i) + " of what I would like to know.\n";
    show({1040, 680});
    const std::string body = "ask-body-" + std::to_string(card_key("q1"));
    wheel_over(body, 3);
    EXPECT_GT(window.scroll_offsets()[body], 0) << "three notches scroll the question";
    EXPECT_EQ(answers_with(question_head(), kAskButtons),
              std::vector<std::string>(std::begin(kAskButtons), std::end(kAskButtons)));
  }
  {
    SCOPED_TRACE("a request's title of 5 lines at the smallest window");
    question.clear();
    auto guard = std::make_shared<CardGuard>([this] { return now; });
    // The title, a path one segment longer each time, until it takes five lines of its four-line scroller.
    int lines = 0;
    std::string path = "docs";
    for (int i = 0; lines != 5 && i < 400; ++i) {
      path += "/folder-" + std::to_string(i);
      approval = request(policy::Tool::Edit, "edit " + path + "/notes.txt", long_command());
      approval.until_quit_label = "allow edits in docs until you quit";
      approval.guard = guard;
      window.scroll_offsets().clear();
      show({720, 484});
      const ui::Element* title = ui::find(window.tree(), "card-title-" + std::to_string(card_key("r1")));
      ASSERT_NE(title, nullptr);
      lines = static_cast<int>(std::lround(title->laid.rect.height() / kLine));
    }
    ASSERT_EQ(lines, 5);
    const std::string what = "card-what-" + std::to_string(card_key("r1"));
    // Four lines: the head's, naming what is asked, and three of the rest in its scroller.
    const ui::Element* head = request_head();
    ASSERT_NE(head, nullptr);
    EXPECT_NEAR(window.bounds(what)->top() - head->laid.rect.top(), kLine, 1);
    EXPECT_NEAR(window.bounds(what)->height(), 3 * kLine, 1);
    const std::string line = "card-line-" + std::to_string(card_key("r1"));
    ASSERT_NE(ui::find(window.tree(), line), nullptr);
    const std::string head_line = test::texts(*ui::find(window.tree(), line));
    EXPECT_TRUE(head_line.starts_with("Ada wants to edit docs/folder-0/")) << head_line;
    wheel_over(what, 2);
    EXPECT_GT(window.scroll_offsets()[what], 0) << "two notches scroll the title";
    EXPECT_EQ(test::texts(*ui::find(window.tree(), line)), head_line) << "the head's line stays";
    EXPECT_EQ(answers_with(request_head(), kAllowButtons),
              (std::vector<std::string>{"allow-once", "allow-folder", "deny"}));
    EXPECT_EQ(test::texts(*ui::find(window.tree(), "allow-folder")), "Allow edits in docs until you quit");
    ASSERT_TRUE(window.bounds("preview-all").has_value()) << "\"Show all\" goes with them";
    EXPECT_FALSE(ui::find(window.tree(), "preview-all")->style().hidden);
    // Where it shows.
    QTest::mouseClick(&window, Qt::LeftButton, {}, (*window.bounds("allow-once") & cards_view()).center().toPoint());
    EXPECT_EQ(actions->take(), std::vector<std::string>{"answer_request r1 once"});
  }
}

// The switcher opened over the cards (a request may come while the owner looks for a thread): a card whose
// title it covers shows no buttons to answer it with; they come back with the switcher gone.
TEST_F(CardsInTheWindow, ACardWhoseTitleTheSwitcherCoversShowsNoButtons) {
  int covered = 0;  // titles the switcher lay over: with none, the check below looked at nothing
  for (const QSize size : kCardSizes) {
    switcher_open = false;
    window.scroll_offsets().clear();
    show(size);
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    ASSERT_FALSE(approving().empty()) << at;
    switcher_open = true;
    window.frame_now();
    const QRectF over = window.bounds("switcher").value();
    for (const auto& [title, buttons] :
         {std::pair{"ask-title-" + std::to_string(card_key("q1")),
                    std::vector<const char*>(std::begin(kAskButtons), std::end(kAskButtons))},
          std::pair{"card-head-" + std::to_string(card_key("r1")),
                    std::vector<const char*>(std::begin(kAllowButtons), std::end(kAllowButtons))}}) {
      const ui::Element* t = ui::find(window.tree(), title);
      ASSERT_NE(t, nullptr) << at;
      const QRectF first_line(t->laid.rect.topLeft(), QSizeF(t->laid.rect.width(), kLine));
      if (!over.intersects(first_line)) continue;
      ++covered;
      for (const char* id : buttons) {
        const auto b = window.bounds(id);
        EXPECT_TRUE(!b || over.contains(*b)) << at << ": " << id << " shows with its card's title under the switcher";
      }
    }
  }
  EXPECT_GT(covered, 0) << "the switcher covered no card's title at any size";
}

// Every scroller inside the cards, at rest and scrolled to its end, and the whole preview's box scrolled
// by the wheel's steps and to its end: its thumb (along the right edge of its box) covers no text, and
// each line of text it shows is shown whole, never cut through its letters.
TEST_F(CardsInTheWindow, TheCardsScrollersShowWholeLinesBesideTheirThumbs) {
  question = many("May I push the release branch to the shared remote now?", 12);
  // The lines shown in `view` of the texts under `e`.
  auto expect_whole_lines = [&](const ui::Element& e, const QRectF& view, const std::string& where) {
    const float thumb_left = static_cast<float>(view.right()) - 8;  // 6 px wide, 2 px from the edge
    std::vector<const ui::Element*> texts;
    texts_in(e, texts);
    for (const ui::Element* t : texts) {
      const QRectF r = t->laid.rect;
      if (!r.intersects(view)) continue;
      const std::string which = where + ": \"" + t->text().substr(0, 24) + "\"";
      const QTextLayout& layout = t->laid.text->layout;
      for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const QRectF glyphs(r.left() + line.x(), r.top() + line.y(), line.naturalTextWidth(), line.height());
        if (glyphs.bottom() <= view.top() || glyphs.top() >= view.bottom()) continue;
        EXPECT_LE(glyphs.right(), thumb_left + 0.5) << which << " line " << i << " under the thumb";
        EXPECT_TRUE(glyphs.top() >= view.top() - 0.5 && glyphs.bottom() <= view.bottom() + 0.5)
            << which << " line " << i << " cut: " << glyphs.top() << ".." << glyphs.bottom() << " in " << view.top()
            << ".." << view.bottom();
      }
    }
  };
  struct Case {
    const char* name;
    std::string what;
    bool whole_preview;
  };
  const std::string long_what = "write docs/" + many("a-very-long-folder-name", 80) + "/short.txt";
  for (const Case& c :
       {Case{"the first lines", "run the release steps in work", false},
        Case{"the whole preview", "run the release steps in work", true}, Case{"a long title", long_what, false}}) {
    approval = request(policy::Tool::Run, c.what, long_command());
    for (const QSize size : kCardSizes) {
      approval.whole_preview = c.whole_preview ? open_card_box(window, approval.preview) : nullptr;
      window.scroll_offsets().clear();
      show(size);
      const std::string at = std::string(c.name) + " at " + std::to_string(size.width()) + "x" +
                             std::to_string(size.height());
      std::vector<std::string> names;
      for (const char* row : {"ask-in-", "card-in-"}) {
        const std::string id = row + std::to_string(card_key(row[0] == 'a' ? "q1" : "r1"));
        ASSERT_NE(ui::find(window.tree(), id), nullptr) << at;
        std::vector<const ui::Element*> found;
        scrollers_in(*ui::find(window.tree(), id), found);
        for (const ui::Element* e : found) names.push_back(e->id_text());
      }
      // The whole preview's box scrolls its own pieces; it is checked below.
      EXPECT_GE(names.size(), c.whole_preview ? 1u : 2u) << at << ": both cards' bodies scroll";
      for (const std::string& name : names) {
        for (float offset : {0.0f, 1e6f}) {
          window.scroll_offsets()[name] = offset;
          window.frame_now();
          const ui::Element* scroller = ui::find(window.tree(), name);
          ASSERT_NE(scroller, nullptr) << at << " " << name;
          // What the scroller itself shows (the cards' own scroller may cut a card, not lines of it).
          expect_whole_lines(*scroller, scroller->laid.rect,
                             at + ", " + name + (offset > 0 ? " at its end" : " at rest"));
        }
      }
      if (!c.whole_preview) continue;
      window.scroll_offsets().clear();
      window.frame_now();
      const std::string box_id = "preview-" + std::to_string(card_key("r1"));
      for (const float step : {0.0f, 7.0f, 13.0f, 100.0f, 1e6f}) {
        const ui::Element* box = ui::find(window.tree(), box_id);
        ASSERT_NE(box, nullptr) << at;
        // Over the part of the box the card's body shows.
        const QRectF shown = box->laid.rect &
                             ui::find(window.tree(), "card-body-" + std::to_string(card_key("r1")))->laid.rect &
                             QRectF(QPointF(0, 0), QSizeF(size));
        ASSERT_FALSE(shown.isEmpty()) << at;
        const QPoint over = shown.center().toPoint();
        QWheelEvent wheel(over, window.mapToGlobal(over), QPoint(0, -static_cast<int>(step)), QPoint(), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        if (step > 0) QCoreApplication::sendEvent(&window, &wheel);
        window.frame_now();
        window.frame_now();
        box = ui::find(window.tree(), box_id);
        ASSERT_NE(box, nullptr) << at;
        expect_whole_lines(*box, box->laid.rect, at + ", the whole preview after a step of " + std::to_string(step));
      }
    }
  }
}

}  // namespace
}  // namespace parvisel::views
