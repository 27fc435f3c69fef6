// The Folders and Browser sections of the settings panel: ids with their gaps, what is selected, the
// refusal of a share, the browser choices, and every control clicked at its centre in a real window.
#include <gtest/gtest.h>

#include "desktop/views/settings_browser.hpp"
#include "desktop/views/settings_folders.hpp"
#include "desktop/views/settings_panel.hpp"
#include "desktop/views/side_bar.hpp"
#include "desktop/views/app_words.hpp"
#include "tests/desktop/views/panels_support.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


// Renders the Folders and Browser sections apart from the rest of the panel, placed in a plain
// column, and checks their button ids, selected states and escaped texts. Button ids are numbered
// by row and position with unused numbers between the rows, so much of the checking is arithmetic
// on ids. Clicks go through a ViewHost, whose lambda reads the test's own data by reference, and
// the recorded actions show which folder, browser or level a button stands for. One test also
// joins the texts of the whole panel and the side bar to search them for words of another
// platform.
ui::Element column(std::vector<ui::Element> parts) {
  return ui::div().flex_col().w(ui::percent(100)).padding(ui::rem(1)).children(std::move(parts));
}

// The modes select the second, third and fourth button of their rows, so a selection that ignored
// the row or the mode would be noticed.
std::vector<config::Root> three_roots() {
  return {
      {"docs", "/home/ada/docs", "ask"}, {"code", "/home/ada/code", "careful"}, {"notes", "/home/ada/notes", "all"}};
}

TEST(FoldersSection, EmptyListShowsOneRowAndTheShareButton) {
  auto actions = test::panel_actions();
  ui::Element c = column(render_folders_section({}, paper, *actions));
  const auto all = test::texts_of(c);
  const std::string empty = "Nothing is shared yet. Your agent can only ask to see files you share here.";
  auto at = std::find(all.begin(), all.end(), empty);
  ASSERT_NE(at, all.end());
  // The share button comes straight after the empty row, with no folder row or refusal between
  // them.
  EXPECT_EQ(*(at + 1), "Share a folder…");
  EXPECT_EQ(ui::find(c, "mode-0"), nullptr);
  EXPECT_EQ(ui::find(c, "share-refused"), nullptr);
}

TEST(FoldersSection, ModeIdsLeaveGapsAndTheStoredWordSelects) {
  auto actions = test::panel_actions();
  std::vector<config::Root> roots = three_roots();
  // Modes are kept as the word that was stored, and the match is by exact spelling: "Read" does
  // not select the read button.
  roots.push_back({"caps", "/home/ada/caps", config::StoredMode::from_word("Read")});
  roots.push_back({"blank", "/home/ada/blank", config::StoredMode::from_word("")});
  ui::Element c = column(render_folders_section({roots, ""}, paper, *actions));
  // A mode button's number is 8 times the row plus its position, with 0 read, 1 ask, 2 careful and
  // 3 all. Row 1 thus has 8 to 11, and 12 must not exist. The careful folder in row 1 selects 8 +
  // 2 = 10, and the one in row 2 set to all selects 16 + 3 = 19.
  for (std::uint64_t i = 0; i < roots.size(); ++i) {
    for (std::uint64_t j = 0; j < 4; ++j) EXPECT_NE(ui::find(c, "mode-" + std::to_string(8 * i + j)), nullptr);
    EXPECT_EQ(ui::find(c, "mode-" + std::to_string(8 * i + 4)), nullptr);
    EXPECT_NE(ui::find(c, "unshare-" + std::to_string(i)), nullptr);
  }
  EXPECT_EQ(test::selected_among(c, test::indexed_ids("mode", 0, 4), paper), std::vector<std::string>{"mode-1"});
  EXPECT_EQ(test::selected_among(c, test::indexed_ids("mode", 8, 4), paper), std::vector<std::string>{"mode-10"});
  EXPECT_EQ(test::selected_among(c, test::indexed_ids("mode", 16, 4), paper), std::vector<std::string>{"mode-19"});
  // "Read" and an empty mode are none of the four words.
  EXPECT_TRUE(test::selected_among(c, test::indexed_ids("mode", 24, 4), paper).empty());
  EXPECT_TRUE(test::selected_among(c, test::indexed_ids("mode", 32, 4), paper).empty());
}

TEST(FoldersSection, ARefusedShareIsSaidInThePanel) {
  auto actions = test::panel_actions();
  // The refusal quotes a path from outside, so the direction mark in it has to come out as visible
  // characters. Raw, it would make txt.sh read backwards.
  const std::string refusal = "not shared: /home/ada/\u202etxt.sh is inside the configuration folder";
  ui::Element c = column(render_folders_section({three_roots(), refusal}, paper, *actions));
  const std::string shown = test::texts_under(c, "share-refused");
  EXPECT_EQ(shown, "not shared: /home/ada/\\u{202e}txt.sh is inside the configuration folder");
  // Under the button that caused it.
  const auto all = test::texts_of(c);
  auto button = std::find(all.begin(), all.end(), "Share a folder…");
  ASSERT_NE(button, all.end());
  // Being the next text after the button puts the refusal directly beneath what was clicked.
  EXPECT_EQ(*(button + 1), shown);
  EXPECT_EQ(test::colour_of(c, test::text_element(c, shown)), paper.color(slot::kDanger));
}

TEST(FoldersSection, OutsideNamesAndPathsAreEscaped) {
  auto actions = test::panel_actions();
  // The name holds a zero width space, which nobody could see, and the path holds two bytes that
  // are not valid UTF-8. The space is spelled out, and each bad byte becomes one replacement
  // character.
  std::vector<config::Root> roots{{"re\u200bport", "/home/ada/\xff\xfe/x", "ask"}};
  ui::Element c = column(render_folders_section({roots, ""}, paper, *actions));
  EXPECT_NE(test::text_element(c, "re\\u{200b}port"), nullptr);
  EXPECT_NE(test::text_element(c, "/home/ada/\uFFFD\uFFFD/x"), nullptr) << test::texts(c);
}

TEST(FoldersSection, ControlsCallTheirActionsWithTheShareName) {
  auto actions = test::panel_actions();
  std::vector<config::Root> roots = three_roots();
  test::ViewHost host([&] { return column(render_folders_section({roots, ""}, paper, *actions)); }, {900, 600});
  // Ids map back to a folder and a mode: mode-11 is 8 + 3, the second folder set to all, and
  // mode-18 is 16 + 2, the third folder set to careful.
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {"mode-0", "set_folder_mode docs read"},
           {"mode-1", "set_folder_mode docs ask"},  // the selected one calls all the same
           {"mode-11", "set_folder_mode code all"},
           {"mode-18", "set_folder_mode notes careful"},
           {"unshare-1", "unshare_folder code"},
           {"add-folder", "share_folder_dialog"},
       }) {
    host.click(id);
    EXPECT_EQ(actions->take(), std::vector<std::string>{expected}) << id;
  }
  // The row under the pointer after the list changed names its own folder.
  roots.erase(roots.begin());
  // The lambda reads the list by reference, so a new frame is needed before the click for the rows
  // to match it. Row 0 was docs and is now code, and the action must carry the new row's name.
  host.window.frame_now();
  host.click("unshare-0");
  EXPECT_EQ(actions->take(), std::vector<std::string>{"unshare_folder code"});
}

TEST(FoldersSection, ALongPathIsCutAndTheButtonsKeepTheirPlace) {
  auto actions = test::panel_actions();
  std::vector<config::Root> roots = three_roots();
  // At over 400 characters the path is far wider than the window, so it would push the buttons out
  // of place if it were not cut.
  roots[0].path = "/home/ada/" + std::string(400, 'p');
  test::ViewHost host([&] { return column(render_folders_section({roots, ""}, paper, *actions)); }, {900, 600});
  EXPECT_LE(host.bounds("unshare-0").right(), 900);
  EXPECT_NEAR(host.bounds("unshare-0").left(), host.bounds("unshare-1").left(), 0.5);
  // Both are the last mode button of their rows, so equal right edges mean that the long path did
  // not shift the first row.
  EXPECT_NEAR(host.bounds("mode-3").right(), host.bounds("mode-11").right(), 0.5);
  // The lookup uses the full path: the element keeps its whole text, and the cut happens only in
  // the drawing.
  const ui::Element* path = test::text_element(host.window.tree(), roots[0].path);
  const ui::Element* short_path = test::text_element(host.window.tree(), roots[1].path);
  ASSERT_TRUE(path && short_path);
  // Equal heights show that the long path stays on one line and does not wrap.
  EXPECT_NEAR(path->laid.rect.height(), short_path->laid.rect.height(), 0.5);
  EXPECT_LT(path->laid.rect.right(), host.bounds("mode-0").left());
}

TEST(BrowserChoices, ListFromTheModelAndTheStoredPath) {
  const std::vector<BrowserChoice> installed{{"Chromium", "/usr/bin/chromium"}, {"Brave", "/usr/bin/brave-browser"}};
  struct Case {
    std::vector<BrowserChoice> installed;
    std::string stored;
    std::vector<std::string> names;
  };
  // Automatic comes first, then the installed browsers in their order. A stored path adds an Other
  // entry only if it is not empty and belongs to none of them. That entry shows the last part of
  // the path, as in my-browser, but a path ending in "..", or in a slash, has no useful last part
  // and is shown whole.
  const std::vector<Case> cases{
      {{}, "", {"Automatic"}},
      {installed, "", {"Automatic", "Chromium", "Brave"}},
      {installed, "/usr/bin/brave-browser", {"Automatic", "Chromium", "Brave"}},
      {installed, "/opt/tools/my-browser", {"Automatic", "Chromium", "Brave", "Other: my-browser"}},
      {{}, "/opt/tools/..", {"Automatic", "Other: /opt/tools/.."}},
      {{}, "/", {"Automatic", "Other: /"}},
      {{}, "/opt/tools/", {"Automatic", "Other: /opt/tools/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::vector<std::string> names;
    for (const auto& b : browser_choices(c.installed, c.stored)) names.push_back(b.name);
    EXPECT_EQ(names, c.names);
  }
}

// Nothing the panel or the side bar says belongs to the other platform.
TEST(PlatformWords, TheSettingsAndTheSideBarSayNothingOfTheOtherPlatform) {
  auto actions = test::panel_actions();
  SettingsModel s;
  s.browser.installed = {{"Chromium", "/usr/bin/chromium"}};
  SideBarModel side;
  side.session = SideSession{false, "", true};
  // The bar between the two halves keeps a word from forming by accident where they join.
  const std::string said = test::texts(render_settings_panel(s, paper, *actions)) + "|" +
                           test::texts(render_side_bar(std::move(side), paper, *actions));
  // Proves that the browser note is part of the text being searched, so the search below cannot
  // pass merely because that text is absent.
  EXPECT_NE(said.find(std::string(kWhichBrowserNote)), std::string::npos);
#if !defined(__APPLE__)
  // This is a search for parts of words with case respected, so "Mac" would also be found inside a
  // longer word such as "Machine".
  for (const char* word : {"iCloud", "Keychain", "Mac", "Finder", "Dock", "Safari"}) {
    EXPECT_EQ(said.find(word), std::string::npos) << word << " in " << said;
  }
#endif
}

TEST(BrowserSection, ExactlyOneBrowserAndOneLevelPerRowAreSelected) {
  auto actions = test::panel_actions();
  BrowserSettingsModel m;
  m.installed = {{"Chromium", "/usr/bin/chromium"}, {"Bad\u202eName", "/usr/bin/bad"}};
  // The path matches no installed browser, so it gets an entry of its own after Automatic,
  // Chromium and the second browser, which makes it number 3.
  m.path = "/opt/tools/my-\xff";
  ui::Element c = column(render_browser_section(m, paper, *actions));
  EXPECT_EQ(test::selected_among(c, test::indexed_ids("bpick", 0, 4), paper), std::vector<std::string>{"bpick-3"});
  EXPECT_EQ(test::texts_under(c, "bpick-3"), "Other: my-\uFFFD");
  EXPECT_EQ(test::texts_under(c, "bpick-2"), "Bad\\u{202e}Name");
  EXPECT_EQ(ui::find(c, "bpick-4"), nullptr);

  // An empty allow map: screenshots allowed, the others ask; a capitalised word reads as ask.
  EXPECT_EQ(test::selected_among(c, test::indexed_ids("power", 0, 11), paper),
            (std::vector<std::string>{"power-2", "power-5", "power-9"}));
  // Levels go by rows of four numbers with three in use: off, ask, allowed. Screenshots have 0 to
  // 2, scripts 4 to 6 and devtools 8 to 10, which leaves 3 and 7 unused.
  EXPECT_EQ(ui::find(c, "power-3"), nullptr);
  EXPECT_EQ(ui::find(c, "power-7"), nullptr);
  config::BrowserCfg stored;
  // "Allowed" is not the exact word and falls back to ask, giving power-1 even though screenshots
  // are allowed when nothing is stored. Script off gives 4 + 0, and devtools allowed gives 8 + 2 =
  // 10.
  stored.allow = {{"screenshot", "Allowed"}, {"script", "off"}, {"devtools", "allowed"}};
  m.levels = capability_levels(stored);
  ui::Element d = column(render_browser_section(m, paper, *actions));
  EXPECT_EQ(test::selected_among(d, test::indexed_ids("power", 0, 11), paper),
            (std::vector<std::string>{"power-1", "power-4", "power-10"}));
}

TEST(BrowserSection, PointerButtonsFollowTheStoredSeconds) {
  auto actions = test::panel_actions();
  const std::vector<std::string> ids{"stay until dismissed", "fade after 15 s"};
  // A stored number that neither button stands for, such as 30, selects none of them and is not
  // rounded to the nearest.
  for (const auto& [secs, selected] : std::vector<std::pair<std::uint32_t, std::vector<std::string>>>{
           {0, {"stay until dismissed"}}, {15, {"fade after 15 s"}}, {30, {}}}) {
    BrowserSettingsModel m;
    m.point_secs = secs;
    ui::Element c = column(render_browser_section(m, paper, *actions));
    EXPECT_EQ(test::selected_among(c, ids, paper), selected) << secs;
  }
}

TEST(BrowserSection, ControlsCallTheirActions) {
  auto actions = test::panel_actions();
  BrowserSettingsModel m;
  m.installed = {{"Chromium", "/usr/bin/chromium"}};
  test::ViewHost host([&] { return column(render_browser_section(m, paper, *actions)); }, {900, 700});
  // The first expected string ends in a space because Automatic passes an empty path.
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {"bpick-0", "pick_browser "},
           {"bpick-1", "pick_browser /usr/bin/chromium"},
           {"stay until dismissed", "set_point_secs 0"},
           {"fade after 15 s", "set_point_secs 15"},
           {"power-0", "set_browser_capability screenshot off"},
           {"power-5", "set_browser_capability script ask"},
           {"power-10", "set_browser_capability devtools allowed"},
       }) {
    host.click(id);
    EXPECT_EQ(actions->take(), std::vector<std::string>{expected}) << id;
  }
}

TEST(BrowserSection, ALongChoiceListWrapsInsideTheCard) {
  auto actions = test::panel_actions();
  BrowserSettingsModel m;
  for (int i = 0; i < 8; ++i)
    m.installed.push_back({"Browser number " + std::to_string(i), "/usr/bin/b" + std::to_string(i)});
  test::ViewHost host([&] { return column(render_browser_section(m, paper, *actions)); }, {700, 700});
  // Eight browsers and Automatic make nine buttons, numbered 0 to 8. No path is stored, so there
  // is no Other entry.
  for (int i = 0; i <= 8; ++i) EXPECT_LE(host.bounds("bpick-" + std::to_string(i)).right(), 700) << i;
  EXPECT_GT(host.bounds("bpick-8").top(), host.bounds("bpick-0").top());
}

}  // namespace
}  // namespace parvisel::views
