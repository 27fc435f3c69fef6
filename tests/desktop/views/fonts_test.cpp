// The built-in fonts: registration, the faces the families resolve to, and a refused font.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include "desktop/ui/window.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel {
namespace {

// Registration comes before the family list is read, since the built-in families are known to Qt
// only afterwards. A refused font would be reported on stderr, so empty output means that all six
// were accepted.
TEST(Fonts, TheSixFontsAreBuiltInAndTitleWeightsResolveToTheirOwnFaces) {
  ASSERT_EQ(assets::fonts().size(), 6u);
  testing::internal::CaptureStderr();
  register_fonts();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const QStringList families = QFontDatabase::families();
  for (auto name : {kFontText, kFontTitle, kFontMono}) EXPECT_TRUE(families.contains(family(name))) << name;

  struct Case {
    int weight;
    const char* style;
  };
  for (const auto& c : {Case{500, "Medium"}, Case{700, "Bold"}}) {
    QFont font(family(kFontTitle));
    font.setWeight(static_cast<QFont::Weight>(c.weight));
    // QFontInfo tells which face was really chosen, while QFont only repeats the request. The
    // style name shows that each weight has a face of its own.
    QFontInfo info(font);
    EXPECT_EQ(info.family(), "Bricolage Grotesque");
    EXPECT_EQ(info.styleName(), c.style);
    EXPECT_EQ(info.weight(), c.weight);
  }
  QFont italic(family(kFontText));
  italic.setItalic(true);
  EXPECT_TRUE(QFontInfo(italic).italic());
  EXPECT_EQ(QFontInfo(italic).family(), "Atkinson Hyperlegible");
}

TEST(Fonts, EveryFallbackFamilyOfTheRootIsInstalled) {
  // From Debian's font packages (scripts/install-deps): colour emoji and Japanese, Chinese and Korean.
  const QStringList families = QFontDatabase::families();
  // These families come from the system, so the test registers nothing first.
  for (const QString& name : root_font_fallbacks()) {
    if (name == "Apple Color Emoji") continue;  // named for pages written elsewhere; never on Linux
    EXPECT_TRUE(families.contains(name)) << name.toStdString();
  }
  QFont cjk("Noto Sans CJK JP");
  EXPECT_EQ(QFontInfo(cjk).family(), "Noto Sans CJK JP");
  QFontMetricsF metrics(cjk);
  // One ideograph, one hiragana letter and one Hangul syllable, all expected in the same font.
  for (char32_t c : {U'\u65E5', U'\u3042', U'\uD55C'}) EXPECT_TRUE(metrics.inFontUcs4(c)) << static_cast<unsigned>(c);
}

TEST(Fonts, ARefusedFontIsReportedAndTextStillDraws) {
  const assets::Blob bad[] = {{"broken.ttf", "this is not a font"}};
  // register_font_files returns the refusal to its caller; register_fonts below prints the same
  // words to stderr and carries on.
  auto done = register_font_files(bad);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "the text system refused broken.ttf");

  testing::internal::CaptureStderr();
  register_fonts(bad);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "parvisel: fonts not loaded: the text system refused broken.ttf\n");

  // A family that is not there falls back to the system's.
  ui::Element root =
      ui::div().w(ui::px(80)).h(ui::px(30)).font_family("Broken Family").text_size(ui::px(20)).child("Hello");
  QImage image = ui::render_tree(root, {80, 30});
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    // Counts pixels that are more than about half opaque, so faint edges of letters don't count as
    // ink.
    for (int x = 0; x < image.width(); ++x) inked += image.pixelColor(x, y).alpha() > 128;
  }
  EXPECT_GT(inked, 20);
}

}  // namespace
}  // namespace parvisel
