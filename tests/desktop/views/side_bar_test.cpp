// The side bar: the lending status, the folder rows, the update area and the account block, built from
// models and clicked at element centres in a real window.
#include <gtest/gtest.h>

#include "desktop/views/app_words.hpp"
#include "desktop/views/side_bar.hpp"
#include "tests/desktop/views/panels_support.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


// Renders the side bar from a model of an open, signed-in session and checks which parts appear
// for a given state, in what words and colours. The session decides the status row and the
// controls that only make sense while lending, and the update state decides what stands between
// the folders and the account. Rendering takes the model by move, so a test builds or copies a
// fresh one for each render. Click and size tests do this inside a ViewHost's lambda, and recorded
// actions tell which control was hit.
SideBarModel open_session(bool paused = false, std::string status = "") {
  SideBarModel m;
  m.session = SideSession{paused, std::move(status), true};
  m.folders = {{"docs", "ask"}, {"code", "careful"}};
  m.signed_in = true;
  m.account_email = "ada@example.test";
  return m;
}

TEST(SideBar, StatusRowFollowsTheSession) {
  struct Case {
    std::optional<SideSession> session;
    std::size_t dot;
    std::string text;
  };
  // The rules in order: no session is muted and not connected; a pause overrides the status, so
  // "linked" is not shown; otherwise the last flag picks the success or the muted dot and the
  // status is shown as it is. An empty status becomes "lent", so the row is never blank.
  const std::vector<Case> cases{
      {std::nullopt, slot::kMuted, "not connected"},
      {SideSession{true, "linked", true}, slot::kDanger, "paused: nothing passes"},
      {SideSession{false, "linked to the service", true}, slot::kSuccess, "linked to the service"},
      {SideSession{false, "reconnecting: the connection dropped", false}, slot::kMuted,
       "reconnecting: the connection dropped"},
      {SideSession{false, "connecting…", false}, slot::kMuted, "connecting…"},
      {SideSession{false, "", true}, slot::kSuccess, "lent"},
  };
  auto actions = test::panel_actions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LendingStatus s = lending_status(c.session);
    EXPECT_EQ(s.dot_slot, c.dot);
    EXPECT_EQ(s.text, c.text);
    // Apart from the session the model stays empty, so the status row has to work without folders
    // or an account.
    SideBarModel m;
    m.session = c.session;
    ui::Element side = render_side_bar(std::move(m), umbrane, *actions);
    EXPECT_NE(test::text_element(side, c.text), nullptr);
    EXPECT_NE(test::text_element(side, std::string(kThisComputer)), nullptr);
    // The pause button only while a session is open, reading Resume while paused.
    const ui::Element* pause = ui::find(side, "pause");
    EXPECT_EQ(pause != nullptr, c.session.has_value());
    if (pause) {
      EXPECT_EQ(test::texts(*pause), c.session->paused ? "Resume" : "Pause");
    }
  }
}

TEST(SideBar, WithoutASessionOnlyTheConfigurationShows) {
  auto actions = test::panel_actions();
  SideBarModel m = open_session();
  // Only the session is removed. The folders, the account and the browser part stay set, so
  // whatever disappears does so because of the session.
  m.session.reset();
  m.browser_section = ui::div().id("lending-line");
  ui::Element side = render_side_bar(std::move(m), umbrane, *actions);
  EXPECT_EQ(ui::find(side, "pause"), nullptr);
  EXPECT_EQ(ui::find(side, "switch"), nullptr);
  EXPECT_EQ(ui::find(side, "lending-line"), nullptr);
  EXPECT_NE(ui::find(side, "signout"), nullptr);
  EXPECT_NE(test::text_element(side, "docs"), nullptr);
  EXPECT_NE(test::text_element(side, "careful"), nullptr);

  // The counterpart with the session left open. It shows that the same ids can be found at all, so
  // their absence above means something.
  SideBarModel with = open_session();
  with.browser_section = ui::div().id("lending-line");
  ui::Element open = render_side_bar(std::move(with), umbrane, *actions);
  EXPECT_NE(ui::find(open, "lending-line"), nullptr);
  EXPECT_NE(ui::find(open, "switch"), nullptr);
}

TEST(SideBar, EmptyFolderListStillOffersToShare) {
  auto actions = test::panel_actions();
  SideBarModel m = open_session();
  // The session stays open, so an empty folder list is the only difference from the usual model.
  m.folders.clear();
  ui::Element side = render_side_bar(std::move(m), umbrane, *actions);
  EXPECT_NE(test::text_element(side, "Nothing shared yet"), nullptr);
  EXPECT_EQ(test::texts_under(side, "add-folder-side"), "Share a folder…");
}

TEST(SideBar, UpdateAreaByState) {
  using Kind = UpdateShown::Kind;
  struct Case {
    UpdateShown update;
    std::vector<std::string> shown;
    bool card = false;
    bool page_button = false;
  };
  // Idle adds no text at all. A notice gets the download button only when it comes with a page
  // address, and only an available version brings the card with its own button.
  const std::vector<Case> cases{
      {{Kind::Idle}, {}},
      {{Kind::Checking}, {"Checking for updates…"}},
      {{Kind::UpToDate}, {"Up to date"}},
      {{Kind::Installing, "", "Downloading 27.1.0…"}, {"Downloading 27.1.0…"}},
      {{Kind::Notice, "", "the update site did not answer", ""}, {"the update site did not answer"}},
      {{Kind::Notice, "", "this copy is not an installed app", "https://example.test/r"},
       {"this copy is not an installed app", "Download it"},
       false,
       true},
      {{Kind::Available, "27.1.0"}, {"Parvisel 27.1.0 is ready", "Update to 27.1.0"}, true},
  };
  auto actions = test::panel_actions();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.update.kind));
    SideBarModel m = open_session();
    m.update = c.update;
    ui::Element side = render_side_bar(std::move(m), umbrane, *actions);
    // Everything between the spacer and the account block is the update area.
    std::vector<std::string> all = test::texts_of(side);
    // The share button is the last text before the update area and the address the first one after
    // it, so the texts strictly between them are what the update state added. This depends on the
    // model being signed in, since the address is hidden otherwise.
    auto from = std::find(all.begin(), all.end(), "Share a folder…");
    auto to = std::find(all.begin(), all.end(), "ada@example.test");
    // Both marks must be found before a range is built from them; with either one missing, the
    // range would run outside the list.
    ASSERT_TRUE(from != all.end() && to != all.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, to), c.shown);
    EXPECT_EQ(ui::find(side, "b-update") != nullptr, c.card);
    EXPECT_EQ(ui::find(side, "b-update-page") != nullptr, c.page_button);
  }
  // A notice is in the danger slot, the others muted.
  SideBarModel m = open_session();
  // The model used in the loop was moved away, so the colour check sets up its own.
  m.update = {Kind::Notice, "", "the update site did not answer", ""};
  ui::Element side = render_side_bar(std::move(m), umbrane, *actions);
  EXPECT_EQ(test::colour_of(side, test::text_element(side, "the update site did not answer")),
            umbrane.color(slot::kDanger));
}

TEST(SideBar, AccountBlockNeedsAKeyAndEndsWithTheVersion) {
  auto actions = test::panel_actions();
  SideBarModel m;
  // An address is present but the signed-in flag is off. The flag alone decides, so neither the
  // address nor the sign-out button may show.
  m.signed_in = false;
  m.account_email = "ada@example.test";
  ui::Element side = render_side_bar(std::move(m), umbrane, *actions);
  EXPECT_EQ(test::text_element(side, "ada@example.test"), nullptr);
  EXPECT_EQ(ui::find(side, "signout"), nullptr);
  const auto all = test::texts_of(side);
  // Reading the last element of an empty list is undefined, so this has to stop the test first.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "Parvisel " + std::string(APP_VERSION));
  // The version is the build's own, never a text of the views.
  EXPECT_FALSE(APP_VERSION.empty());
  // A dot is asked for because a version is made of parts, and a bare word or number would not do.
  EXPECT_NE(APP_VERSION.find('.'), std::string_view::npos);
}

TEST(SideBar, OutsideTextsAreEscaped) {
  auto actions = test::panel_actions();
  // Hidden characters are put into the three texts that come from outside: the status, a folder's
  // name and its stored mode.
  SideBarModel m = open_session(false, "linked\u202e");
  m.folders = {{"invoice\u202efdp.exe", config::StoredMode::from_word("ask\u200b")}};
  ui::Element side = render_side_bar(std::move(m), umbrane, *actions);
  const std::string all = test::texts(side);
  EXPECT_NE(all.find("invoice\\u{202e}fdp.exe"), std::string::npos) << all;
  EXPECT_NE(all.find("ask\\u{200b}"), std::string::npos) << all;
  EXPECT_NE(all.find("linked\\u{202e}"), std::string::npos) << all;
  // Finding the escaped forms is not enough, since a raw mark could still slip through somewhere
  // else in the bar.
  EXPECT_EQ(all.find("\u202e"), std::string::npos);
}

TEST(SideBar, EveryControlCallsItsAction) {
  auto actions = test::panel_actions();
  // Paused with an update ready, so that every control in the list below exists at once. The
  // actions only record, so the session stays paused after the first click.
  SideBarModel base = open_session(true);
  base.update = {UpdateShown::Kind::Available, "27.1.0"};
  test::ViewHost host(
      [&] {
        // Rendering uses up its model, so each build works on a copy. The original is captured by
        // reference, which lets the test change it later and see the change in the next frame.
        SideBarModel m = base;
        return ui::div()
            .flex_row()
            .w(ui::percent(100))
            .h(ui::percent(100))
            .child(ui::div().flex_1())
            .child(render_side_bar(std::move(m), umbrane, *actions));
      },
      {600, 900});
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {"pause", "toggle_pause"},
           {"add-folder-side", "share_folder_dialog"},
           {"b-update", "install_update"},
           {"switch", "switch_agent"},
           {"signout", "sign_out"},
       }) {
    host.click(id);
    EXPECT_EQ(actions->take(), std::vector<std::string>{expected}) << id;
  }
  // The notice takes the place of the update card, so its button exists only after another frame
  // has been drawn.
  base.update = {UpdateShown::Kind::Notice, "", "opened in your browser", "https://example.test/release"};
  host.window.frame_now();
  host.click("b-update-page");
  EXPECT_EQ(actions->take(), std::vector<std::string>{"open_page https://example.test/release"});
}

TEST(SideBar, LongNamesAreCutAndChipsKeepTheirWidth) {
  auto actions = test::panel_actions();
  // At 200 characters the name cannot fit a side bar 272 wide, and the status of 300 characters
  // puts the same strain on its own row.
  const std::string long_name(200, 'n');
  test::ViewHost host(
      [&] {
        SideBarModel m = open_session(false, std::string(300, 's'));
        m.folders = {{long_name, "careful"}, {"a", "careful"}};
        return ui::div()
            .flex_row()
            .w(ui::percent(100))
            .h(ui::percent(100))
            .child(ui::div().flex_1())
            .child(render_side_bar(std::move(m), umbrane, *actions));
      },
      {600, 700});
  const QRectF side = host.bounds("side");
  // The spacer beside it takes up the rest of the 600, so long texts must neither widen the bar
  // nor squeeze it.
  EXPECT_FLOAT_EQ(side.width(), 272);
  const ui::Element& tree = host.window.tree();
  std::vector<const ui::Element*> chips;
  // A lambda cannot call itself by name, so the walk is held in a std::function. It gathers the
  // chips in tree order, and the pointers refer to elements the window owns.
  std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
    if (e.kind() == ui::Element::Kind::Text && e.text() == "careful") chips.push_back(&e);
    for (const auto& k : e.kids()) walk(k);
  };
  walk(tree);
  // One chip per folder. The count is asserted because the next lines index both.
  ASSERT_EQ(chips.size(), 2u);
  // Both chips hold the same word, so equal widths mean that the long name gave way and not its
  // chip.
  EXPECT_NEAR(chips[0]->laid.rect.width(), chips[1]->laid.rect.width(), 0.5);
  EXPECT_LE(chips[0]->laid.rect.right(), side.right());
  const ui::Element* name = test::text_element(tree, long_name);
  ASSERT_NE(name, nullptr);
  // One line: the cut text is no taller than the short name's.
  const ui::Element* short_name = test::text_element(tree, "a");
  ASSERT_NE(short_name, nullptr);
  EXPECT_NEAR(name->laid.rect.height(), short_name->laid.rect.height(), 0.5);
}

}  // namespace
}  // namespace parvisel::views
