// The side bar's browser section: the status by the first rule that holds, the buttons shown under their
// conditions, and each button clicked at its centre in a real window.
#include <gtest/gtest.h>

#include "desktop/ui/text_layout.hpp"
#include "desktop/views/lending_line.hpp"
#include "tests/desktop/views/panels_support.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


// The state each case starts from: shared, open, held by nobody and with no page known. Unchanged,
// it gives the status "open", so a case need only set what it is about.
LendingLineModel lent() {
  LendingLineModel m;
  m.agent_name = "Ada";
  m.lending_on = true;
  m.alive = true;
  return m;
}

// Lists the buttons present as "id label", in the fixed order of the ids below and not in the
// order drawn. Expected lists must follow that order.
std::vector<std::string> buttons(const ui::Element& e) {
  std::vector<std::string> out;
  for (std::string id : {"b-lend", "b-signed", "b-open-chrome", "b-handback", "b-signin"})
    if (ui::find(e, id)) out.push_back(id + " " + test::texts_under(e, id));
  return out;
}

// The rows run from the strongest rule to the weakest. Several also set something a weaker rule
// would report, so they fail if the rules change places.
TEST(LendingLine, StatusAndButtonsByState) {
  struct Case {
    std::string what;
    std::function<void(LendingLineModel&)> change;
    std::size_t dot;
    std::string text;
    // Left empty, the buttons are not checked; it does not mean that none are shown.
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases{
      {"signing in",
       [](auto& m) {
         // Lending is off as well, yet the sign-in status must win. The lend button then offers to
         // share, because its label follows lending_on.
         m.signing_in = true;
         m.lending_on = false;
       },
       slot::kAccent,
       "Signing in: Ada is kept out until you press Done",
       {"b-lend Share browser with Ada", "b-signed Done signing in"}},
      {"lending off",
       [](auto& m) {
         // Both off and closed: the status tells of the sharing, while the closed browser still
         // brings up "Open Chrome".
         m.lending_on = false;
         m.alive = false;
       },
       slot::kMuted,
       "Not shared: Ada can't use it",
       {"b-lend Share browser with Ada", "b-open-chrome Open Chrome", "b-signin Sign in to a site…"}},
      {"not alive",
       [](auto& m) { m.alive = false; },
       slot::kMuted,
       "Chrome is not open",
       {"b-lend Stop sharing with Ada", "b-open-chrome Open Chrome", "b-signin Sign in to a site…"}},
      {"paused",
       [](auto& m) {
         // The title would be the status of an open page, but being paused outranks it. The
         // browser is alive, so there is no "Open Chrome" here.
         m.held = "paused";
         m.title = "Inbox";
       },
       slot::kDanger,
       "Ada is paused",
       {"b-lend Stop sharing with Ada", "b-handback Resume", "b-signin Sign in to a site…"}},
      {"yours",
       [](auto& m) { m.held = "yours"; },
       slot::kAccent,
       "You have it; Ada waits",
       {"b-lend Stop sharing with Ada", "b-handback Hand back", "b-signin Sign in to a site…"}},
      {"action",
       [](auto& m) {
         // What the agent is doing now outranks the page's title.
         m.action = "click #send";
         m.title = "Inbox";
       },
       slot::kSuccess,
       "Ada: click #send",
       {"b-lend Stop sharing with Ada", "b-signin Sign in to a site…"}},
      {"title",
       [](auto& m) {
         // With both known, the title is shown and the host is not; the next row drops the title
         // and gets the host.
         m.title = "Inbox";
         m.host = "mail.example.test";
       },
       slot::kSuccess,
       "Inbox",
       {}},
      {"host", [](auto& m) { m.host = "mail.example.test"; }, slot::kSuccess, "mail.example.test", {}},
      {"nothing", [](auto&) {}, slot::kSuccess, "open", {}},
  };
  auto actions = test::panel_actions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LendingLineModel m = lent();
    c.change(m);
    const LendingStatus s = lending_line_status(m);
    EXPECT_EQ(s.dot_slot, c.dot);
    EXPECT_EQ(s.text, c.text);
    // The status is checked twice, once as computed and once as an element of the drawn tree, so a
    // view that ignored it would fail.
    ui::Element e = render_lending_line(m, ember, *actions);
    EXPECT_NE(test::text_element(e, c.text), nullptr);
    if (!c.shown.empty()) {
      EXPECT_EQ(buttons(e), c.shown);
    }
  }
  // Only a lending switch that turns lending on is primary.
  LendingLineModel off = lent();
  // The same button is drawn in both states: primary when it would start sharing, plain when it
  // would stop it.
  off.lending_on = false;
  EXPECT_TRUE(test::chip_selected(render_lending_line(off, ember, *actions), "b-lend", ember));
  EXPECT_FALSE(test::chip_selected(render_lending_line(lent(), ember, *actions), "b-lend", ember));
}

// Each state has exactly one primary button. The full list of ids is searched, so a second primary
// button fails the case as surely as a missing one.
TEST(LendingLine, PrimaryButtonsByState) {
  const std::vector<std::string> ids{"b-lend", "b-signed", "b-open-chrome", "b-handback", "b-signin"};
  struct Case {
    std::string what;
    std::function<void(LendingLineModel&)> change;
    std::vector<std::string> primary;
  };
  const std::vector<Case> cases{
      // Opening a browser the agent may not use is no call to action.
      {"lending off, closed",
       [](auto& m) {
         // "Open Chrome" is on show in this state too, but only sharing may be primary.
         m.lending_on = false;
         m.alive = false;
       },
       {"b-lend"}},
      {"lending on, closed", [](auto& m) { m.alive = false; }, {"b-open-chrome"}},
      {"held", [](auto& m) { m.held = "yours"; }, {"b-handback"}},
      {"signing in", [](auto& m) { m.signing_in = true; }, {"b-signed"}},
  };
  auto actions = test::panel_actions();
  for (const auto& c : cases) {
    LendingLineModel m = lent();
    c.change(m);
    EXPECT_EQ(test::selected_among(render_lending_line(m, ember, *actions), ids, ember), c.primary) << c.what;
  }
}

// U+202E and U+2066 change the direction of the text around them, so a name or title holding them
// could read as something else. Drawn, they must appear as visible escapes.
TEST(LendingLine, PageTextsAreEscaped) {
  auto actions = test::panel_actions();
  LendingLineModel m = lent();
  m.agent_name = "Ada\u202e";
  m.title = "Sign in\u2066 here";
  ui::Element e = render_lending_line(m, ember, *actions);
  EXPECT_NE(test::text_element(e, "Sign in\\u{2066} here"), nullptr);
  EXPECT_EQ(test::texts_under(e, "b-lend"), "Stop sharing with Ada\\u{202e}");

  // A page's title of 64 KiB of escapes is cut before it is escaped and laid out.
  std::string huge;
  while (huge.size() < (64u << 10)) huge += "a\x01\u202e";
  // The unit is 5 bytes (1 + 1 + 3), so the loop stops at 65540 bytes, the first multiple of 5
  // past 64 KiB.
  m.title = huge;
  const LendingStatus status = lending_line_status(m);
  // The bound is on the raw status. The next check finds the control characters still unescaped in
  // it, which shows that lending_line_status() cuts and the view escapes later.
  EXPECT_LE(status.text.size(), 1024u);
  EXPECT_TRUE(status.text.starts_with("a\x01\u202e")) << status.text.substr(0, 20);
}

// A long agent name is cut with "…" on one line, as other long names are: the button stays inside the
// side bar whatever the name, one long word or many.
TEST(LendingLine, ALongAgentNameIsCutInsideTheSideBar) {
  auto actions = test::panel_actions();
  // The first name is a single word with nowhere to break; the second could wrap at its spaces and
  // must stay on one line all the same.
  for (const std::string name : {std::string("Research") + std::string(80, 'x'),
                                 std::string("Research assistant of the quarterly reports of the northern office")}) {
    for (bool on : {false, true}) {
      SCOPED_TRACE(name + (on ? " on" : " off"));
      LendingLineModel m = lent();
      m.agent_name = name;
      m.lending_on = on;
      // The host is 400 px wide and the side bar 272, so a button that grew with its name would
      // have room to stick out and be caught.
      test::ViewHost host(
          [&] {
            return ui::div()
                .w(ui::px(400))
                .child(ui::div()
                           .id("side")
                           .w(ui::px(272))
                           .padding(ui::rem(1))
                           .child(render_lending_line(m, ember, *actions)));
          },
          {400, 400});
      const QRectF side = host.bounds("side");
      const QRectF button = host.bounds("b-lend");
      // The padding is 1 rem, which is kRootTextPx; half a pixel is allowed for rounding.
      EXPECT_LE(button.right(), side.right() - ui::kRootTextPx + 0.5);  // inside the side bar's padding
      const ui::Element* lend = ui::find(host.window.tree(), "b-lend");
      ASSERT_NE(lend, nullptr);
      // The label is the button's last child.
      const ui::Element& label = lend->kids().back();
      ASSERT_TRUE(label.laid.text);
      EXPECT_TRUE(label.laid.text->elided);
      EXPECT_EQ(label.laid.text->layout.lineCount(), 1);
      host.click("b-lend");
      // The action is the opposite of the present state. Each turn expects a single entry, so
      // take() must also empty the record.
      EXPECT_EQ(actions->take(), std::vector<std::string>{on ? "set_browser_enabled off" : "set_browser_enabled on"});
    }
  }
}

// A status whose escapes are drawn in bold is cut where it is as wide as drawn, so its ellipsis stays whole.
TEST(LendingLine, AStatusWithEscapesEndsInAWholeEllipsis) {
  auto actions = test::panel_actions();
  LendingLineModel m = lent();
  // The one character U+202E is drawn as the eight characters of its escape, so widths measured on
  // the raw name would be too small.
  m.agent_name = "Wren\u202Etxt.exe";
  m.lending_on = false;
  test::ViewHost host(
      [&] { return ui::div().w(ui::px(272)).padding(ui::rem(1)).child(render_lending_line(m, ember, *actions)); },
      {400, 400});
  const std::string status = "Not shared: Wren\\u{202e}txt.exe can't use it";
  // The element keeps the full escaped status and is found by it; the shortened text is only in
  // the laid out block.
  const ui::Element* text = test::text_element(host.window.tree(), status);
  ASSERT_NE(text, nullptr) << test::texts(host.window.tree());
  ASSERT_TRUE(text->laid.text);
  const ui::TextBlock& block = *text->laid.text;
  ASSERT_TRUE(block.elided);
  EXPECT_TRUE(block.layout.text().endsWith(QChar(0x2026))) << block.layout.text().toStdString();
  // The line's own width, ellipsis included, must fit the rectangle given to it, with 0.05 px of
  // slack for rounding.
  EXPECT_LE(block.layout.lineAt(0).naturalTextWidth(), text->laid.rect.width() + 0.05);
}

TEST(LendingLine, ButtonsCallTheirActions) {
  auto actions = test::panel_actions();
  // Closed and paused at once is chosen so that four buttons are on show together and can be
  // clicked in a single host.
  LendingLineModel m = lent();
  m.alive = false;
  m.held = "paused";
  test::ViewHost host([&] { return ui::div().w(ui::px(272)).child(render_lending_line(m, ember, *actions)); },
                      {400, 400});
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {"b-lend", "set_browser_enabled off"},
           {"b-open-chrome", "start_browser"},
           {"b-handback", "browser_idle_bar"},
           {"b-signin", "launch_browser"},
       }) {
    host.click(id);
    EXPECT_EQ(actions->take(), std::vector<std::string>{expected}) << id;
  }
  // The builder reads m by reference, but the tree on screen is still the old one. The frame below
  // rebuilds it, without which "b-signed" would not be there to click.
  m.lending_on = false;
  m.signing_in = true;
  host.window.frame_now();
  host.click("b-lend");
  EXPECT_EQ(actions->take(), std::vector<std::string>{"set_browser_enabled on"});
  host.click("b-signed");
  EXPECT_EQ(actions->take(), std::vector<std::string>{"restart_browser"});
}

}  // namespace
}  // namespace parvisel::views
