// Painting probed at pixels: backgrounds, corners, per-side borders, the pixel grid, shadows, opacity,
// clips, scroll thumbs, pictures.
#include <gtest/gtest.h>

#include <QImageWriter>

#include "desktop/ui/images.hpp"
#include "desktop/ui/layout.hpp"
#include "desktop/ui/paint.hpp"
#include "desktop/ui/widget_style.hpp"
#include "desktop/ui/window.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::ui {
namespace {

// Draws small trees into images and reads single pixels back to see what was painted. Most tests
// use render_tree(); the thumb test runs layout() and paint() itself because it must supply a
// scroll offset. Tree sizes are in logical pixels while probes are in device pixels, so tests that
// run at several ratios scale their probe points. The canvas starts transparent, so an alpha of 0
// means that nothing was painted there. File pictures go through the shared image_store(), which
// has to be idle before their pixels can be checked.
constexpr QColor kRed{255, 0, 0};
constexpr QColor kGreen{0, 255, 0};
constexpr QColor kBlue{0, 0, 255};

// Takes device pixels and rounds to the nearest one, so a coordinate of 39.5 or more falls outside
// an image 40 px wide.
QColor at(const QImage& image, double x, double y) { return image.pixelColor(QPointF(x, y).toPoint()); }

// Allows for rounding in blending. Alpha is not compared, so tests for an empty spot check alpha()
// themselves.
void expect_rgb(QColor actual, QColor expected, int tolerance = 2) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance);
  EXPECT_NEAR(actual.green(), expected.green(), tolerance);
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
}

// The box becomes a circle of radius 20. Pixel (1, 1) is more than 26 px from its centre, so it
// stays empty at both ratios.
TEST(Paint, RoundedBackgroundLeavesCornersEmpty) {
  for (qreal ratio : {1.0, 2.0}) {
    Element root = div().w(px(40)).h(px(40)).bg(kRed).rounded_full();
    QImage image = render_tree(root, {40, 40}, ratio);
    expect_rgb(at(image, 20 * ratio, 20 * ratio), kRed);
    EXPECT_EQ(at(image, 1, 1).alpha(), 0) << ratio;
  }
}

TEST(Paint, BordersTakeTheirSideColours) {
  // The probes below show the order of the colours: the first is the top side and the last the
  // left.
  Element root = div().w(px(40)).h(px(40)).bg(kBlue).border(4).border_colors(
      {kRed, std::nullopt, std::nullopt, kGreen});
  QImage image = render_tree(root, {40, 40});
  expect_rgb(at(image, 20, 1), kRed);
  expect_rgb(at(image, 1, 20), kGreen);
  expect_rgb(at(image, 38, 20), kBlue);  // a side without a colour draws no border

  // With no background and only one side set, anything seen at the top would be a border drawn on
  // the wrong side.
  Element bottom = div().w(px(40)).h(px(40)).border_bottom(2).border_color(kRed);
  QImage line = render_tree(bottom, {40, 40});
  expect_rgb(at(line, 20, 39), kRed);
  EXPECT_EQ(at(line, 20, 1).alpha(), 0);
}

TEST(Paint, ShadowsFallOutsideTheBoxAndAreCached) {
  // The box covers y 20 to 60 and its shadow is moved 4 px down, so a probe at 62 is just outside
  // the box but within the shadow.
  BoxShadow s{QPointF(0, 4), 6, -1, QColor(0, 0, 0, 128)};
  Element root = div().w(px(100)).h(px(100)).child(
      div().w(px(60)).h(px(40)).margin(px(20)).bg(kRed).rounded(px(8)).shadow({s}));
  QImage image = render_tree(root, {100, 100});
  EXPECT_GT(at(image, 50, 62).alpha(), 20);  // below the box
  EXPECT_EQ(at(image, 50, 95).alpha(), 0);   // well away from it
  auto a = shadow_image({60, 40}, 8, s, 1.0);
  auto b = shadow_image({60, 40}, 8, s, 1.0);
  // Equal cache keys mean that both images share the same pixel data, so the second call did not
  // draw the shadow again.
  EXPECT_EQ(a.image.cacheKey(), b.image.cacheKey());
}

// The red child is 50 px wide in a clip of 20, so the probe at (40, 40) would be tinted if the
// clip failed. Half red over white gives 255, 128, 128.
TEST(Paint, OpacityBlendsAndOverflowHiddenClips) {
  Element root = div()
                     .w(px(60))
                     .h(px(60))
                     .bg(QColor(255, 255, 255))
                     .child(div().w(px(20)).h(px(20)).overflow_hidden().rounded(px(10)).child(
                         div().w(px(50)).h(px(50)).bg(kRed).opacity(0.5f)));
  QImage image = render_tree(root, {60, 60});
  expect_rgb(at(image, 10, 10), QColor(255, 128, 128), 3);
  expect_rgb(at(image, 40, 40), QColor(255, 255, 255));  // outside the clip
  expect_rgb(at(image, 1, 1), QColor(255, 255, 255));    // the rounded corner of the clip
}

// Without snapping, a line from 10.3 to 11.3 would cover 70% of one row and 30% of the next,
// giving two pale rows instead of one red one.
TEST(Paint, EdgesSnapToTheDevicePixelGridSoOnePixelLinesStayCrisp) {
  constexpr QColor kWhite{255, 255, 255};
  for (qreal ratio : {1.0, 2.0}) {
    // A separator and a left border at fractional positions, as rem paddings and centring leave them.
    Element root =
        div()
            .w(px(40))
            .h(px(40))
            .bg(kWhite)
            .child(div().margin_top(px(10.3)).h(px(1)).bg(kRed))
            .child(div().absolute().left(px(20.3)).top(px(20)).w(px(10)).h(px(10)).border_left(1).border_color(kBlue));
    QImage image = render_tree(root, {40, 40}, ratio);
    int red_rows = 0, blue_columns = 0;
    // Scans down at x = 5, clear of the blue border. Colours are compared exactly, so a blended
    // row fails.
    for (int y = 0; y < image.height(); ++y) {
      QColor c = image.pixelColor(static_cast<int>(5 * ratio), y);
      if (c == kWhite) continue;
      EXPECT_EQ(c, kRed) << "row " << y << " at " << ratio << "x is smeared";
      ++red_rows;
    }
    // Scans across at y = 25, below the red line and inside the bordered box.
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, static_cast<int>(25 * ratio));
      if (c == kWhite) continue;
      EXPECT_EQ(c, kBlue) << "column " << x << " at " << ratio << "x is smeared";
      ++blue_columns;
    }
    // The count also catches a line that was not drawn at all, which the loop would pass over. One
    // logical pixel is one row at ratio 1 and two at ratio 2.
    EXPECT_EQ(red_rows, static_cast<int>(ratio));
    EXPECT_EQ(blue_columns, static_cast<int>(ratio));
  }
}

// The label must cover the red before the whole card is faded: half blue over white is 128, 128,
// 255. Fading each element by itself would let the red through and give about 128, 64, 192.
TEST(Paint, ATranslucentElementFadesWithItsChildrenAsOneLayer) {
  for (qreal ratio : {1.0, 2.0}) {
    // A card half way through its fade, its label covering part of it; inside a rounded clip.
    Element root = div()
                       .w(px(60))
                       .h(px(60))
                       .bg(QColor(255, 255, 255))
                       .child(div().w(px(60)).h(px(60)).overflow_hidden().rounded(px(12)).child(
                           div().w(px(60)).h(px(60)).bg(kRed).opacity(0.5f).child(
                               div().w(px(20)).h(px(20)).bg(kBlue))));
    QImage image = render_tree(root, {60, 60}, ratio);
    expect_rgb(at(image, 10 * ratio, 10 * ratio), QColor(128, 128, 255), 3);  // no red under the label
    expect_rgb(at(image, 40 * ratio, 40 * ratio), QColor(255, 128, 128), 3);
    expect_rgb(at(image, 0, 0), QColor(255, 255, 255));  // the clip still holds
  }
}

TEST(Paint, AScrollerThatOverflowsShowsAThumbWhereItIs) {
  // The rows have no background, so any pixel that differs from white belongs to the thumb.
  auto draw = [](int rows, float offset) {
    Element list = div().id("list").w(px(100)).h(px(100)).overflow_y_scroll();
    for (int i = 0; i < rows; ++i) list.add_child(div().h(px(50)));
    Element root = div().w(px(100)).h(px(100)).bg(QColor(255, 255, 255)).child(std::move(list));
    ScrollOffsets scroll{{"list", offset}};
    // Layout must come first: it clamps the offset and gives paint its positions.
    layout(root, {100, 100}, scroll);
    QImage image = canvas_image({100, 100}, 1.0);
    QPainter p(&image);
    paint(p, root, {});
    return image;
  };
  const QColor ground(255, 255, 255);
  // Eight rows of 50 px make 400 px in a list of 100, so the thumb is at the top for offset 0 and
  // at the bottom once 1e6 is clamped to 300.
  QImage top = draw(8, 0);
  EXPECT_NE(at(top, 95, 10), ground);
  EXPECT_EQ(at(top, 95, 90), ground);
  EXPECT_EQ(at(top, 50, 10), ground);  // a thin thumb at the edge only
  QImage end = draw(8, 1e6);
  EXPECT_EQ(at(end, 95, 10), ground);
  EXPECT_NE(at(end, 95, 90), ground);
  // Two rows fill the 100 px exactly. Nothing overflows, so no thumb is drawn.
  QImage fits = draw(2, 0);
  EXPECT_EQ(at(fits, 95, 10), ground);
  EXPECT_EQ(at(fits, 95, 90), ground);
}

TEST(Paint, PicturesCoverTheirBoxAndClipToACircle) {
  // Twice as wide as its box: covering keeps the scale and cuts 20 px from each side, while
  // containing halves the picture to 40 by 20, which spans y 10 to 30 and leaves y 4 and y 35
  // empty.
  QImage wide(80, 40, QImage::Format_RGB32);
  wide.fill(kGreen);
  Element root = div().w(px(40)).h(px(40)).child(img(wide).w(px(40)).h(px(40)).rounded_full());
  QImage image = render_tree(root, {40, 40});
  expect_rgb(at(image, 20, 20), kGreen);
  expect_rgb(at(image, 20, 2), kGreen);
  EXPECT_EQ(at(image, 1, 1).alpha(), 0);

  // Contained in a rounded box, the picture leaves the rest of the box empty.
  Element contained = div().w(px(40)).h(px(40)).child(
      img(wide).w(px(40)).h(px(40)).object_fit(ObjectFit::Contain).rounded(px(4)));
  QImage letterbox = render_tree(contained, {40, 40});
  expect_rgb(at(letterbox, 20, 20), kGreen);
  EXPECT_EQ(at(letterbox, 20, 4).alpha(), 0);
  EXPECT_EQ(at(letterbox, 20, 35).alpha(), 0);
}

TEST(Paint, FilePicturesDecodeOffTheMainThreadAndUnreadableOnesShowAPlaceholder) {
  test::TempDir dir;
  QImage source(30, 30, QImage::Format_RGB32);
  source.fill(kBlue);
  auto path = dir / "face.png";
  ASSERT_TRUE(source.save(QString::fromStdString(path.string())));
  auto broken = dir.write("broken.png", "not a picture");

  auto draw = [&](const std::filesystem::path& p) {
    Element root = div().w(px(30)).h(px(30)).child(img(p).w(px(30)).h(px(30)));
    return render_tree(root, {30, 30});
  };
  // The result is ignored, since the pixels may not be there yet. Only a draw after wait_idle() is
  // sure to have them.
  draw(path);  // starts the decode
  image_store().wait_idle();
  expect_rgb(at(draw(path), 15, 15), kBlue);
  // The store answers for a path that has not been drawn before, so no draw is needed first.
  EXPECT_TRUE(image_store().failed(broken));
  QColor placeholder = at(draw(broken), 15, 15);
  // Partly transparent: something is drawn, but it cannot be mistaken for an opaque picture.
  EXPECT_GT(placeholder.alpha(), 0);
  EXPECT_LT(placeholder.alpha(), 255);

  // A picture rewritten under the same name (a changed avatar), or one that appears later, is read afresh.
  auto later = dir / "later.png";
  // Asking while the file is missing makes the store meet the failure first, so the loop also
  // proves that a failure is not kept for good.
  EXPECT_TRUE(image_store().failed(later));
  for (const auto& [file, colour] : {std::pair{path, kRed}, std::pair{later, kGreen}}) {
    QImage next(30, 30, QImage::Format_RGB32);
    next.fill(colour);
    auto temp = dir / "next.png";
    ASSERT_TRUE(next.save(QString::fromStdString(temp.string())));
    // The picture is written under another name and then moved over the target, so the store finds
    // a complete file under the old path.
    std::filesystem::rename(temp, file);
    // This draw has to notice the changed file and start a new decode; the next one shows the
    // result.
    draw(file);
    image_store().wait_idle();
    expect_rgb(at(draw(file), 15, 15), colour);
  }
}

TEST(Paint, SvgTakesTheTextColour) {
  // The stroke is 4 px wide around a rectangle from 2 to 22, so it covers 0 to 4 at the top and
  // (12, 2) is in its middle. The inside has no fill and stays empty.
  static constexpr std::string_view square =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
      R"(stroke="currentColor" stroke-width="4"><rect x="2" y="2" width="20" height="20"/></svg>)";
  Element root = div().text_color(kRed).child(svg("square", square).w(px(24)).h(px(24)));
  QImage image = render_tree(root, {24, 24});
  expect_rgb(at(image, 12, 2), kRed);
  EXPECT_EQ(at(image, 12, 12).alpha(), 0);
  // Markup that cannot be parsed gives a null image, not a blank one.
  EXPECT_TRUE(render_svg("bad", "<not svg", kRed, {10, 10}, 1).isNull());
}

TEST(Paint, APictureMadeAtItsDrawnSizeIsCopiedNotFiltered) {
  // Columns of one device pixel each: any resampling blends neighbours. The live page's pictures are
  // made at the size they are drawn, give or take the rounding of one pixel.
  struct Case {
    qreal ratio;
    QSize pixels;
  } cases[] = {{1, {40, 30}}, {1, {41, 31}}, {2, {80, 60}}, {2, {79, 59}}, {1.5, {60, 45}}};
  // The box is 40 by 30, so at ratio 2 the exact picture is 80 by 60, and 79 by 59 is one pixel
  // short. Both must be copied as they are, because stretching 79 columns to 80 would blend some
  // of them.
  for (const Case& c : cases) {
    QImage columns(c.pixels, QImage::Format_RGB32);
    for (int x = 0; x < columns.width(); ++x)
      for (int y = 0; y < columns.height(); ++y) columns.setPixel(x, y, (x % 2 ? kRed : kBlue).rgb());
    Element root = div().w(px(40)).h(px(30)).child(img(columns).w(px(40)).h(px(30)).object_fit(ObjectFit::Contain));
    const QImage shown = render_tree(root, {40, 30}, c.ratio);
    const int row = shown.height() / 2;
    // Column 0 is left out and the last column only has to differ from its neighbour, since a
    // picture one pixel off may not fill the edges.
    for (int x = 1; x + 1 < shown.width(); ++x) {
      const QColor here = shown.pixelColor(x, row), next = shown.pixelColor(x + 1, row);
      ASSERT_TRUE(here == kRed || here == kBlue) << "ratio " << c.ratio << " width " << c.pixels.width() << " x " << x;
      // Neighbours must alternate, which also catches a column that was doubled or dropped without
      // any blending.
      ASSERT_NE(here, next) << "ratio " << c.ratio << " width " << c.pixels.width() << " x " << x;
    }
  }
}

}  // namespace
}  // namespace parvisel::ui
