// The element builders, the icon set and the avatar: structure, layout and behaviour.
#include <gtest/gtest.h>

#include <QTest>

#include "desktop/ui/images.hpp"
#include "desktop/ui/layout.hpp"
#include "desktop/ui/recorder.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/embedded_assets.hpp"
#include "desktop/views/icons.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/paths.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


TEST(Builders, NamedBoxesCarryTheirIdsAndNothingElseWhileNothingRecords) {
  // The first half needs no recorder installed, because a recorder gives each named box an extra
  // child and the checks for empty kids would then fail.
  ASSERT_FALSE(ui::recording_bounds());
  ui::Element named = render_named_div("settings-btn");
  ui::Element indexed = render_indexed_div("pick", 3);
  EXPECT_EQ(named.id_text(), "settings-btn");
  EXPECT_EQ(indexed.id_text(), "pick-3");
  EXPECT_TRUE(named.kids().empty());
  EXPECT_TRUE(indexed.kids().empty());
  EXPECT_EQ(render_pin_digit_key('7', {}, paper).id_text(), "pin-7");
  EXPECT_EQ(named.style().position, ui::Position::Relative);  // the default: nothing changed it

  // While bounds are recorded, a named box reports its own bounds every frame and takes no room for it.
  std::vector<std::pair<std::string, QRectF>> seen;
  // The callback holds `seen` by reference, so it has to be replaced with an empty one before the
  // test returns and `seen` is destroyed.
  ui::set_bounds_recorder([&](std::string_view id, const QRectF& r) { seen.emplace_back(std::string(id), r); });
  ui::Element root = ui::div().padding(ui::px(10)).child(render_indexed_div("pick", 0).h(ui::px(20)).child("row"));
  ui::render_tree(root, {200, 100});
  ui::set_bounds_recorder({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "pick-0");
  // The root is 200 wide with a padding of 10 on each side, so the row starts at (10, 10) and gets
  // 200 - 20 = 180 of width with its own height of 20.
  EXPECT_EQ(seen[0].second, QRectF(10, 10, 180, 20));
  // One kid is the "row" text and the other is the one that reports the bounds. The recorded
  // height of 20 shows that it adds nothing to the layout.
  EXPECT_EQ(ui::find(root, "pick-0")->kids().size(), 2u);
}

TEST(Builders, ViewsIncludeNothingOfTheShell) {
  // The views reach the robot map only through the element layer's recorder.
  const std::filesystem::path views = parvisel::test::data_dir() / ".." / ".." / "desktop" / "views";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(views)) {
    ++files;
    // This is a plain text search of the whole file, so the path must not appear in a comment
    // either. Only the direct entries of the directory are read, not those of subdirectories.
    EXPECT_EQ(test::slurp(entry.path()).find("desktop/shell/"), std::string::npos) << entry.path();
  }
  // Without a lower bound on the count, a wrong path to a nearly empty directory would pass with
  // hardly anything searched.
  EXPECT_GT(files, 5);
}

TEST(Builders, ButtonsAndChipsTakeTheirColoursFromThePalette) {
  ui::Element primary = render_text_button("allow-once", "Allow once", true, paper);
  EXPECT_EQ(primary.style().background, paper.color(slot::kAccent));
  EXPECT_EQ(primary.style().text.color, paper.color(slot::kOnAccent));
  EXPECT_EQ(primary.style().text.weight, 500);
  EXPECT_EQ(primary.style().border_width.top, 0);

  ui::Element plain = render_text_button("deny", "No", false, paper);
  EXPECT_EQ(plain.style().background, paper.color(slot::kRaised));
  EXPECT_EQ(plain.style().border_width.left, 1);
  EXPECT_EQ(plain.style().border_color.left, paper.color(slot::kBorder));
  EXPECT_EQ(plain.style().hover->border_color, paper.color(slot::kMuted));

  ui::Element off = render_choice_button("theme", 2, "Ember", false, paper);
  EXPECT_EQ(off.id_text(), "theme-2");
  // An option that is not chosen has no background set at all, which differs from painting it in
  // the colour of its surroundings.
  EXPECT_FALSE(off.style().background.has_value());
  EXPECT_EQ(off.style().text.color, paper.color(slot::kMuted));
  EXPECT_EQ(off.style().hover->text_color, paper.color(slot::kText));
  ui::Element on = render_option_button("bubbles", "Bubbles", true, paper);
  EXPECT_EQ(on.style().background, paper.color(slot::kAccent));
  EXPECT_EQ(on.style().text.weight, 600);

  // The text slot comes before the background slot. Two different slots are passed here so that
  // swapping them would fail the checks below.
  ui::Element small = render_small_button("stop", "Stop", slot::kText, slot::kBackdrop, paper);
  EXPECT_EQ(small.style().text.color, paper.color(slot::kText));
  EXPECT_EQ(small.style().background, paper.color(slot::kBackdrop));
  EXPECT_EQ(render_status_dot(slot::kSuccess, paper).style().background, paper.color(slot::kSuccess));

  ui::Element active = render_title_button("side-btn", "panel-right", true, paper);
  EXPECT_EQ(active.style().background, paper.color(slot::kRaised));
  EXPECT_EQ(render_title_button("side-btn", "panel-right", false, paper).style().background, std::nullopt);
}

TEST(Builders, PinKeysOfARowAreEquallyWideAndReportTheirValue) {
  std::vector<std::string> keys;
  // The builder lambda and the key handlers refer to `keys`, so it is declared before the window
  // and outlives it.
  ui::Window window([&] {
    return ui::div()
        .flex_row()
        .gap(ui::px(8))
        .w(ui::px(300))
        .child(render_pin_digit_key(
            '7', [&](const std::string& k) { keys.push_back(k); }, paper))
        .child(render_pin_key(
            "pin-back", render_icon("delete", paper.colours[slot::kText], 20), "back",
            [&](const std::string& k) { keys.push_back(k); }, paper))
        .child(render_pin_key("pin-ok", ui::text("Unlock the agents"), "enter", {}, paper));
  });
  window.resize(300, 100);
  window.show();
  // The bounds read below come from a laid out frame, so the resize and this call have to come
  // first.
  window.frame_now();
  EXPECT_DOUBLE_EQ(window.bounds("pin-7")->width(), window.bounds("pin-back")->width());
  // The labels differ greatly in length, so equal widths show that the row shares out its space
  // instead of sizing each key by its content.
  EXPECT_DOUBLE_EQ(window.bounds("pin-7")->width(), window.bounds("pin-ok")->width());
  EXPECT_DOUBLE_EQ(window.bounds("pin-7")->height(), 56);
  QTest::mouseClick(&window, Qt::LeftButton, {}, window.bounds("pin-7")->center().toPoint());
  QTest::mouseClick(&window, Qt::LeftButton, {}, window.bounds("pin-back")->center().toPoint());
  QTest::mouseClick(&window, Qt::LeftButton, {}, window.bounds("pin-ok")->center().toPoint());
  // The digit key reports "7" and not its id "pin-7". The click on "pin-ok" adds no "enter",
  // because that key was given an empty handler.
  EXPECT_EQ(keys, (std::vector<std::string>{"7", "back"}));
}

TEST(Builders, CardsSlideInWithTheQuinticEase) {
  struct Case {
    float t, progress;
  };
  // The curve is 1 - (1 - t)^5, so t = 0.5 gives 1 - 0.03125 = 0.96875. Inputs outside 0 to 1 are
  // clamped: without that, -1 would give -31 and 2 would give 2.
  for (const auto& c : {Case{0, 0}, Case{0.5f, 0.96875f}, Case{1, 1}, Case{-1, 0}, Case{2, 1}}) {
    EXPECT_FLOAT_EQ(ease_out_quint(c.t), c.progress) << c.t;
  }
  // At progress 0 the element is fully transparent and pushed down by the whole rise, as a top
  // margin. At progress 1 both effects are gone, whatever the rise is.
  ui::Element start = slide_in(ui::div(), ease_out_quint(0), kCardRisePx);
  EXPECT_FLOAT_EQ(start.style().opacity, 0);
  EXPECT_FLOAT_EQ(*start.style().margin.top.resolve(0), 14);
  ui::Element done = slide_in(ui::div(), ease_out_quint(1), kRowRisePx);
  EXPECT_FLOAT_EQ(done.style().opacity, 1);
  EXPECT_FLOAT_EQ(*done.style().margin.top.resolve(0), 0);
  EXPECT_EQ(open_text(), "open");
}

TEST(Icons, TheSetHoldsTheNamedLucideIconsAndFallsBackToCircleDot) {
  const std::vector<std::string_view> names = {
      "arrow-up",    "chevron-down", "chevron-right", "circle-dot", "cloud", "delete",     "folder",
      "folder-plus", "globe",        "key-round",     "laptop",     "lock",  "lock-open",  "log-out",
      "monitor",     "panel-right",  "paperclip",     "pause",      "play",  "refresh-cw", "search",
      "settings",    "sparkles",     "users",         "x"};
  // Together with the loop below, the equal count rules out extra icons: adding one to the set
  // means adding its name to this list.
  EXPECT_EQ(assets::icons().size(), names.size());
  for (auto name : names) {
    std::string_view svg = icon_svg(name);
    EXPECT_TRUE(svg.starts_with("<svg")) << name;
    // An unknown name also yields a valid svg, the fallback, so the name inside it has to be
    // checked. The closing quote keeps "lock" from matching "lock-open" and "folder" from matching
    // "folder-plus".
    EXPECT_NE(svg.find("lucide-" + std::string(name) + "\""), std::string_view::npos) << name;
    for (auto attr : {R"(width="24")", R"(height="24")", R"(viewBox="0 0 24 24")", R"(fill="none")",
                      R"(stroke="currentColor")", R"(stroke-width="2")", R"(stroke-linecap="round")",
                      R"(stroke-linejoin="round")", R"(xmlns="http://www.w3.org/2000/svg")"}) {
      EXPECT_NE(svg.find(attr), std::string_view::npos) << name << " " << attr;
    }
  }
  // This shows that a known name does not end in the fallback, which gives the comparisons below
  // their meaning.
  EXPECT_NE(icon_svg("key-round"), icon_svg("circle-dot"));
  // The lookup is exact: a capital letter, a trailing space or an empty name all lead to the
  // fallback.
  for (auto odd : {"Globe", "", "globe ", "no-such-icon"}) EXPECT_EQ(icon_svg(odd), icon_svg("circle-dot")) << odd;
  // The key holds the icon that was resolved, not the name that was asked for.
  EXPECT_EQ(render_icon("GLOBE", 0x123456, 17).svg_key(), "circle-dot");
}

TEST(Avatar, InitialsScaleWithTheSizeAndTheDiscFollowsTheAccent) {
  struct Case {
    float size, text_px;
  };
  // The text is 0.4 of the size but at least 8 px: 32 gives 12.8 and 30 gives 12, while 16 would
  // give 6.4 and 10 would give 4, so both are raised to 8.
  for (const auto& c : {Case{32, 12.8f}, Case{16, 8}, Case{30, 12}, Case{10, 8}}) {
    ui::Element a = render_avatar({"AB", std::nullopt, std::nullopt}, paper, c.size);
    EXPECT_FLOAT_EQ(*a.style().text.size->resolve(0), c.text_px) << c.size;
    EXPECT_FLOAT_EQ(*a.style().width.resolve(0), c.size);
  }
  for (const auto& p : kPalettes) {
    EXPECT_EQ(render_avatar({"AB", std::nullopt, std::nullopt}, p, 30).style().background, p.color(slot::kAccent));
    // A colour given with the avatar wins over the accent of the palette, in every palette.
    EXPECT_EQ(render_avatar({"AB", std::nullopt, 0x336699}, p, 30).style().background, hsla(0x336699));
  }
  EXPECT_EQ(render_avatar({"AB", std::nullopt, std::nullopt}, paper, 30).style().text.color, QColor(255, 255, 255));
}

TEST(Avatar, APictureIsShownInACircleAndAMissingOneFallsBackToInitials) {
  test::TempDir dir;
  // The picture is one flat colour, so scaling and cropping cannot change the value of the pixels
  // sampled below.
  QImage tall(20, 60, QImage::Format_RGB32);
  tall.fill(QColor(0, 200, 0));
  auto picture = dir / "face.png";
  ASSERT_TRUE(tall.save(QString::fromStdString(picture.string())));
  ui::Element shown = render_avatar({"AB", picture, std::nullopt}, paper, 32);
  EXPECT_EQ(shown.kind(), ui::Element::Kind::Image);
  ui::Element root = ui::div().w(ui::px(32)).h(ui::px(32)).child(std::move(shown));
  // The first render makes the store start on the picture, `wait_idle` lets it finish, and only
  // the second render is sure to paint it.
  ui::render_tree(root, {32, 32});
  ui::image_store().wait_idle();
  QImage image = ui::render_tree(root, {32, 32});
  EXPECT_EQ(image.pixelColor(16, 16), QColor(0, 200, 0));
  EXPECT_EQ(image.pixelColor(16, 1), QColor(0, 200, 0));  // a tall picture still fills the circle's width
  // The pixel's centre lies about 20.5 px from the centre of the disc, whose radius is 16, so the
  // corner stays transparent.
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);

  // Both a path without a file and a file that does not decode are noticed while the element is
  // built, since its kind is already a box before any render.
  for (auto bad : {dir / "missing.png", dir.write("junk.png", "junk")}) {
    ui::Element fallback = render_avatar({"AB", bad, std::nullopt}, paper, 32);
    EXPECT_EQ(fallback.kind(), ui::Element::Kind::Box);
    ASSERT_EQ(fallback.kids().size(), 1u);
    EXPECT_EQ(fallback.kids().front().text(), "AB");
  }
}

}  // namespace
}  // namespace parvisel::views
