// Every builder drawn in every palette: kPng files under the build folder for people to look at, and pixel
// probes where a fault would show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

#include "desktop/ui/text_layout.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/theme.hpp"
#include "tests/support/paths.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {

using ui::px;
using ui::rem;

// One builder per cell of a fixed grid, so probes land on whole pixels.
ui::Element cell(const std::string& name, ui::Element content) {
  // The 8 px padding and Start alignment put the content's top left corner at (8, 8) inside the
  // cell at its own height. The icon and avatar probes add those 8 px to the cell's bounds, so a
  // change here moves them too.
  return ui::div()
      .id(name)
      .w(px(240))
      .h(px(64))
      .padding(px(8))
      .flex_row()
      .items(ui::Align::Start)
      .child(std::move(content));
}

ui::Element gallery(const Palette& p) {
  std::vector<ui::Element> cells;
  cells.push_back(cell("c-primary", render_text_button("primary", "Allow once", true, p)));
  cells.push_back(cell("c-plain", render_text_button("plain", "Not now", false, p)));
  // A cell takes a single content element, so builders shown side by side are first gathered in a
  // row of their own.
  cells.push_back(cell("c-options", ui::div()
                                        .flex_row()
                                        .gap(rem(0.25))
                                        .child(render_option_button("opt-on", "Bubbles", true, p))
                                        .child(render_choice_button("opt", 1, "Columns", false, p))
                                        .child(render_choice_button("pick", 0, "A thread", false, p))));
  cells.push_back(cell("c-small", render_small_button("small", "Download it", slot::kOnAccent, slot::kAccent, p)));
  cells.push_back(cell("c-menu", render_menu_row("menu", "log-out", "Sign out", slot::kDanger, p)));
  cells.push_back(cell("c-title", ui::div()
                                      .flex_row()
                                      .gap(rem(0.25))
                                      .child(render_title_button("browser-btn", "globe", true, p))
                                      .child(render_title_button("side-btn", "panel-right", false, p))
                                      .child(render_title_button("settings-btn", "settings", false, p))));
  // At 24 px the icon's centre lies 12 px from its top left corner, which the icon probe counts
  // on.
  cells.push_back(cell("c-icon", render_icon("x", p.colours[slot::kAccent], 24)));
  // The order and sizes 32, 16 and 30 must match the expected font sizes in the test. The first
  // avatar has no colour of its own and is probed for the accent; the last names a picture that
  // does not exist, and must still hold initials.
  cells.push_back(cell("c-avatar", ui::div()
                                       .flex_row()
                                       .gap(px(8))
                                       .child(render_avatar({"PV", std::nullopt, std::nullopt}, p, 32))
                                       .child(render_avatar({"Q", std::nullopt, 0x2f80ed}, p, 16))
                                       .child(render_avatar({"ZZ", "/nonexistent/face.png", std::nullopt}, p, 30))));
  cells.push_back(cell(
      "c-dot",
      ui::div().flex_row().items_center().gap(px(6)).child(render_status_dot(slot::kSuccess, p)).child("lending")));
  cells.push_back(cell("c-pin", ui::div()
                                    .flex_row()
                                    .gap(px(8))
                                    .w(px(220))
                                    .child(render_pin_digit_key('1', {}, p))
                                    .child(render_pin_digit_key('7', {}, p))
                                    .child(render_pin_key("pin-back", render_icon("delete", p.colours[slot::kText], 20),
                                                          "back", {}, p))));
  // The section is built first and then given a child, as a side bar would fill it. This block and
  // the next bypass cell() because they need a free height, and the text block a double width.
  ui::Element side = render_side_section("folder", "Folders", p);
  side.add_child(ui::div().text_color(p.color(slot::kMuted)).child("projects · ask"));
  cells.push_back(ui::div().id("c-side").w(px(240)).padding(px(8)).child(std::move(side)));
  cells.push_back(ui::div().id("c-block").w(px(480)).padding(px(8)).child(render_text_block(
      "Sign in", "Let your agent work on this computer, with you deciding what it can see and do.", p)));
  // A still frame of the entrance. The usual quintic ease-out gives 1 - 0.8^5, about 0.67, at 0.2,
  // so the button is caught partly risen.
  cells.push_back(
      cell("c-slide", slide_in(render_text_button("slid", "Half way in", true, p), ease_out_quint(0.2f), kCardRisePx)));
  // Colour, font, size and line height are set once on the root for the cells to take over. The
  // backdrop set here is also what the avatar corner probe expects to see around the disc.
  return ui::div()
      .w(px(960))
      .padding(px(8))
      .bg(p.color(slot::kBackdrop))
      .text_color(p.color(slot::kText))
      .font_family(family(kFontText))
      .font_fallbacks(root_font_fallbacks())
      .text_size(rem(0.875))
      .line_height(1.45f)
      .flex_row()
      .flex_wrap()
      .children(std::move(cells));
}

// Hands back the palette's colour as it is, alpha included, as the expected value of a probe.
QColor opaque(const Palette& p, std::size_t s) { return p.color(s); }


// For each palette the test draws the gallery, saves it, then probes it. Fonts are registered
// before the first window so that text is laid out with them.
TEST(Gallery, EveryBuilderInEveryPalette) {
  register_fonts();
  const QString out = QString::fromStdString((parvisel::test::build_dir() / "desktop-gallery").string());
  QDir().mkpath(out);
  for (const auto& p : kPalettes) {
    SCOPED_TRACE(std::string(p.name));
    // The builder holds p by reference, which is sound because the window dies at the end of the
    // same loop turn.
    ui::Window window([&] { return gallery(p); });
    // The window is 16 px wider than the gallery's 960, so no cell is cut off at the right.
    window.resize(976, 420);
    window.show();
    // The frame has to run before bounds() is asked, since positions exist only once the tree is
    // laid out.
    window.frame_now();
    QImage image = window.render_image(2.0);
    // The name is passed with its length, so it need not end in a null byte. A failed save ends
    // the whole test, and later palettes are not drawn.
    ASSERT_TRUE(image.save(out + "/" + QString::fromUtf8(p.name.data(), p.name.size()) + ".png"));
    // Takes window coordinates and doubles them for the image's scale of 2: (10.5, 20) reads pixel
    // (21, 40). It stays bound to the first image, before any hover.
    auto pick = [&](QPointF at) { return image.pixelColor((at * 2).toPoint()); };

    QRectF primary = *window.bounds("primary");
    // Three pixels in from the left edge is past the border and short of the label, and the
    // vertical centre keeps clear of the corners.
    expect_near(pick({primary.x() + 3, primary.center().y()}), opaque(p, slot::kAccent), "primary background");

    QRectF plain = *window.bounds("plain");
    // Half a pixel in falls on the second device pixel at scale 2, still within a border one pixel
    // wide.
    QPointF left_border(plain.x() + 0.5, plain.center().y());
    expect_near(pick(left_border), opaque(p, slot::kBorder), "plain border");
    expect_near(pick({plain.x() + 3, plain.center().y()}), opaque(p, slot::kRaised), "plain background");
    // A move with no button held makes the pointer hover without pressing.
    QMouseEvent move(QEvent::MouseMove, plain.center(), window.mapToGlobal(plain.center()), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    // The hover needs an image of its own, read directly because pick() still looks at the earlier
    // one.
    QImage hovered = window.render_image(2.0);
    expect_near(hovered.pixelColor((left_border * 2).toPoint()), opaque(p, slot::kMuted),
                "plain border under the pointer");

    // The x icon's strokes cross at its centre.
    QRectF icon = *window.bounds("c-icon");
    // 8 px of cell padding plus half of the 24 px icon.
    expect_near(pick({icon.x() + 8 + 12, icon.y() + 8 + 12}), opaque(p, slot::kAccent), "icon stroke");

    QRectF avatars = *window.bounds("c-avatar");
    QPointF avatar(avatars.x() + 8, avatars.y() + 8);
    // For a 32 px disc centred on (16, 16), this point is about 21.9 px from the centre, beyond
    // the radius of 16, so the backdrop must show through.
    expect_near(pick(avatar + QPointF(0.5, 0.5)), opaque(p, slot::kBackdrop), "avatar corner", 1);
    // This point is 13 px from the centre, inside the disc but left of the initials.
    expect_near(pick(avatar + QPointF(3, 16)), opaque(p, slot::kAccent), "avatar disc");

    // Initials at 0.4 of the size: 12.8 px for 32, the floor of 8 px for 16, 12 px for 30.
    const ui::Element* cell_el = ui::find(window.tree(), "c-avatar");
    // The cell's only child is the row, and the row's children are the avatars.
    const auto& discs = cell_el->kids().front().kids();
    ASSERT_EQ(discs.size(), 3u);
    const float expected[] = {12.8f, 8.0f, 12.0f};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& block = *discs[i].kids().front().laid.text;
      // The font holds points, so they are turned back into pixels: at 96 dpi, 9.6 pt is 12.8 px.
      EXPECT_NEAR(block.font.pointSizeF() * ui::font_dpi() / 72.0, expected[i], 1e-3) << i;
    }
  }
}

}  // namespace
}  // namespace parvisel::views
