// The settings panel: the palette tiles, the layout choice, the folders and browser sections and the
// account and version lines, built from models and clicked at element centres in a real window.
#include <gtest/gtest.h>

#include "desktop/views/app_words.hpp"
#include "desktop/views/settings_panel.hpp"
#include "tests/desktop/views/panels_support.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


// Renders the settings panel from one filled-in model, with a test changing only the fields it is
// about, and checks the element tree that comes back: which ids exist, which texts appear in which
// order and which control is drawn as selected. Tests that click, scroll or measure put the panel
// in a ViewHost, whose lambda builds the panel inside a real window. The actions object records
// calls as strings, and take() hands over those gathered since the last take, so a click is
// expected to leave exactly one.
SettingsModel settings() {
  SettingsModel m;
  m.signed_in = true;
  m.account_email = "ada@example.test";
  m.folders.roots = {{"docs", "/home/ada/docs", "ask"},
                     {"code", "/home/ada/code", "careful"},
                     {"notes", "/home/ada/notes", config::StoredMode::from_word("Read")}};
  m.browser.installed = {{"Chromium", "/usr/bin/chromium"}, {"Brave", "/usr/bin/brave-browser"}};
  return m;
}

// A tile is selected when its preview is framed in the accent.
bool tile_selected(const ui::Element& root, std::string_view id, const Palette& current) {
  // A missing tile is reported here and then counts as not selected, so the caller can still
  // compare the remaining tiles.
  const ui::Element* tile = ui::find(root, id);
  EXPECT_NE(tile, nullptr) << id;
  if (!tile) return false;
  // The first child with a top border 2 wide is taken as the preview, and its colour decides. A
  // frame of that width in another colour means not selected. When no child has such a border the
  // test fails below, so a changed frame width cannot pass for an unselected tile.
  for (const auto& k : tile->kids()) {
    if (k.style().border_width.top == 2) return k.style().border_color.top == current.color(slot::kAccent);
  }
  ADD_FAILURE() << "no preview in " << id;
  return false;
}

// Returns ids in tile order, so the result can be compared directly with an expected list, and two
// tiles selected at once would show up as two entries.
std::vector<std::string> selected_tiles(const ui::Element& root, const Palette& current) {
  std::vector<std::string> out;
  for (std::string id : {"theme-auto", "theme-0", "theme-1", "theme-2"})
    if (tile_selected(root, id, current)) out.push_back(id);
  return out;
}

TEST(SettingsPanel, AtMostOneTileIsSelected) {
  auto actions = test::panel_actions();
  // Has the colours of palette 1 under a name no tile carries. With following off it must select
  // nothing, which shows that a tile is matched by name and not by its colours.
  Palette renamed = kPalettes[1];
  renamed.name = "Sepia";
  struct Case {
    bool follow;
    const Palette* current;
    std::vector<std::string> selected;
  };
  // Following the system wins over the palette in use: with palette 1 current and follow on, only
  // theme-auto is selected and theme-1 is not. With follow off, the tile of the current palette is
  // selected.
  const std::vector<Case> cases{
      {true, &kPalettes[1], {"theme-auto"}},
      {true, &kPalettes[0], {"theme-auto"}},
      {false, &kPalettes[0], {"theme-0"}},
      {false, &kPalettes[2], {"theme-2"}},
      {false, &renamed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current->name) + (c.follow ? " following" : ""));
    SettingsModel m = settings();
    m.follow_system = c.follow;
    ui::Element panel = render_settings_panel(m, *c.current, *actions);
    EXPECT_EQ(selected_tiles(panel, *c.current), c.selected);
  }
}

TEST(SettingsPanel, LayoutButtonsFollowTheFlag) {
  auto actions = test::panel_actions();
  // Both values are tried because a panel that ignored the flag would still pass one of them.
  for (bool bubbles : {true, false}) {
    SettingsModel m = settings();
    m.bubbles = bubbles;
    ui::Element panel = render_settings_panel(m, umbrane, *actions);
    EXPECT_EQ(test::selected_among(panel, {"Bubbles", "Columns"}, umbrane),
              std::vector<std::string>{bubbles ? "Bubbles" : "Columns"});
  }
}

TEST(SettingsPanel, AccountAndVersionLines) {
  auto actions = test::panel_actions();
  struct Case {
    bool signed_in;
    std::string email;
    std::string line;
  };
  // The first case keeps an address while signed out, and the address must not be shown. The
  // second is signed in with an empty address, where the line drops the "as" part instead of
  // ending in nothing.
  for (const auto& c : std::vector<Case>{{false, "ada@example.test", "Not signed in"},
                                         {true, "", "Signed in"},
                                         {true, "ada@example.test", "Signed in as ada@example.test"}}) {
    EXPECT_EQ(account_line(c.signed_in, c.email), c.line);
    SettingsModel m = settings();
    m.signed_in = c.signed_in;
    m.account_email = c.email;
    ui::Element panel = render_settings_panel(m, umbrane, *actions);
    EXPECT_NE(test::text_element(panel, c.line), nullptr) << c.line;
    const auto all = test::texts_of(panel);
    // The version line has to be the very last text of the panel.
    EXPECT_EQ(all.back(), "Parvisel " + std::string(APP_VERSION) + ", build " + std::string(APP_BUILD));
    // The Account header stands alone: the line after it is the account line.
    auto account = std::find(all.begin(), all.end(), "Account");
    // An assertion and not an expectation, since the next line reads past this iterator.
    ASSERT_NE(account, all.end());
    EXPECT_EQ(*(account + 1), c.line);
  }
  EXPECT_FALSE(APP_BUILD.empty());
  SettingsModel m = settings();
  m.account_email = "ada\u202e@example.test";
  ui::Element panel = render_settings_panel(m, umbrane, *actions);
  EXPECT_NE(test::text_element(panel, "Signed in as ada\\u{202e}@example.test"), nullptr);
}

TEST(SettingsPanel, SaysWhenASettingIsKeptInMemoryOnly) {
  auto actions = test::panel_actions();
  SettingsModel m = settings();
  // The panel here is a temporary that lives to the end of the statement, so the pointer found in
  // it may only be compared and not kept.
  EXPECT_EQ(ui::find(render_settings_panel(m, umbrane, *actions), "kept-in-memory"), nullptr);
  m.kept_in_memory = true;
  ui::Element panel = render_settings_panel(m, umbrane, *actions);
  EXPECT_EQ(test::texts_under(panel, "kept-in-memory"), std::string(kKeptInMemoryText));
  EXPECT_NE(std::string(kKeptInMemoryText).find("config.json"), std::string::npos);
  // With a reason set, the same element carries a longer sentence with the reason in brackets, in
  // place of the general text.
  m.kept_write_failure = "No space left on device";
  EXPECT_EQ(test::texts_under(render_settings_panel(m, umbrane, *actions), "kept-in-memory"),
            "This change holds until Parvisel quits: config.json could not be written (No space left on device), so "
            "it was not saved.");
}

TEST(SettingsPanel, SectionsInOrder) {
  auto actions = test::panel_actions();
  ui::Element panel = render_settings_panel(settings(), umbrane, *actions);
  const auto all = test::texts_of(panel);
  std::vector<std::string> heads;
  // Picks the headings out of the panel's texts in the order they appear, so a missing, repeated
  // or moved section changes the list.
  for (const auto& t : all)
    if (t == "Settings" || t == "Look" || t == "Folders" || t == "Browser" || t == "Account") heads.push_back(t);
  EXPECT_EQ(heads, (std::vector<std::string>{"Settings", "Look", "Folders", "Browser", "Account"}));
  EXPECT_NE(test::text_element(panel, "How Parvisel looks " + std::string(kOnThisComputer) + "."), nullptr);
}

TEST(SettingsPanel, LookControlsCallTheirActions) {
  auto actions = test::panel_actions();
  test::ViewHost host([&] { return render_settings_panel(settings(), umbrane, *actions); }, {900, 700});
  // The recorded actions do not alter the model, so the panel stays the same from click to click
  // and the order of the pairs does not matter. The layout buttons are found by their labels,
  // which serve as ids.
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {"done", "reload_config"},
           {"theme-auto", "match_system"},
           {"theme-0", "set_theme 0"},
           {"theme-1", "set_theme 1"},
           {"theme-2", "set_theme 2"},
           {"Bubbles", "set_layout bubbles"},
           {"Columns", "set_layout columns"},
       }) {
    host.click(id);
    EXPECT_EQ(actions->take(), std::vector<std::string>{expected}) << id;
  }
}

TEST(SettingsPanel, ScrollsAsAWholeAndShrinksToANarrowWindow) {
  auto actions = test::panel_actions();
  test::ViewHost host(
      [&] {
        return ui::div()
            .flex_row()
            .w(ui::percent(100))
            .h(ui::percent(100))
            .child(render_settings_panel(settings(), umbrane, *actions));
      },
      {360, 500});
  const QRectF frame = host.bounds("settings");
  const ui::Element* scroller = ui::find(host.window.tree(), "settings");
  ASSERT_NE(scroller, nullptr);
  // A scroll range above zero means the content is taller than the 500 pixel window; without it
  // the wheel below would have nothing to move.
  EXPECT_GT(scroller->laid.scroll_max, 0);
  // Nothing is wider than the window; the tiles wrap.
  EXPECT_LE(host.bounds("theme-2").right(), frame.right());
  // A lower top edge proves that the last tile went to a later line, where the line above only
  // shows that it does not stick out.
  EXPECT_GT(host.bounds("theme-2").top(), host.bounds("theme-auto").top());
  const float done_before = host.bounds("done").top();
  // Qt counts 120 units for one wheel notch, so this is 20 notches, and the negative sign scrolls
  // down. The pixel delta is left at zero, so the angle carries the movement.
  QWheelEvent wheel(QPointF(180, 250), QPointF(180, 250), QPoint(0, 0), QPoint(0, -120 * 20), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&host.window, &wheel);
  host.window.frame_now();
  // The header row scrolls away with the rest.
  EXPECT_LT(host.bounds("done").top(), done_before);
}

}  // namespace
}  // namespace parvisel::views
