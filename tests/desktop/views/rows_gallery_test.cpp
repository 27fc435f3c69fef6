// The transcript rows above the typing indicator and the composer, in every palette: kPng files under the
// build folder for people to look at, and pixel probes where a fault would show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include "desktop/ui/virtual_list.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/composer.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/transcript_rows.hpp"
#include "tests/desktop/views/tree_probe.hpp"
#include "tests/support/paths.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {

using namespace std::chrono_literals;
using ui::percent;
using ui::px;

using test::message;


// Draws a short conversation, the typing indicator and a composer with two attached files once per
// palette, saves the window as a picture and then probes it. The builder lambda makes the element
// tree and reads the list, input and selection by reference, so those are filled in once the
// window exists and before it is shown. Frames are drawn and Qt's events processed before the
// picture is taken. Places to probe are looked up by element id, so the checks follow the layout
// instead of fixed coordinates.
TEST(RowsGallery, RowsAndComposerInEveryPalette) {
  register_fonts();
  const QString out = QString::fromStdString((parvisel::test::build_dir() / "desktop-gallery").string());
  QDir().mkpath(out);
  const std::deque<chat::Item> items{
      message(1, "seat", "Could you sort the receipts in Taxes?"),
      message(2, "instance", "Sure. I'll read the folder first, then show you the change before I write anything."),
      chat::Item{chat::Item::Notes{{"✓ read Taxes/receipts.txt"}, 1}},
      chat::Item{chat::Item::Status{"connected"}},
      message(3, "instance", "Done reading: 42 receipts, two of them twice."),
  };
  const look::Look agent{"Helper Bot", std::nullopt, std::nullopt, 1};
  const std::vector<handed::Handed> files{{"receipts-2026.pdf", "2026-12-16/receipts-2026.pdf", "document", 1},
                                          {"notes.txt", "2026-12-16/notes.txt", "text", 2}};
  auto actions = std::make_shared<Actions>();
  for (const auto& p : kPalettes) {
    SCOPED_TRACE(std::string(p.name));
    // These stand before the window because its builder captures them by reference, although
    // making them needs the window. Locals are destroyed in reverse order, so the window would go
    // before the input if the input were not reset by hand at the end of the loop body.
    std::shared_ptr<ui::ListState> list;
    std::unique_ptr<ui::Input> input;
    std::optional<ui::TextSelection> selection;
    ui::Window window([&] {
      ui::Element root = ui::div()
                             .w(percent(100))
                             .h(percent(100))
                             .flex_col()
                             .bg(p.color(slot::kBackdrop))
                             .text_color(p.color(slot::kText))
                             .font_family(family(kFontText))
                             .font_fallbacks(root_font_fallbacks())
                             .line_height(1.45f);
      // Covers a build that comes before the list and the input are made. Reading the text of a
      // null input would crash, so the bare root is returned instead.
      if (!list || !input) return root;
      auto model_of = [&](std::size_t row) {
        RowModel m;
        m.index = row;
        m.entry = entry_model(items, row, agent, true, false, {}, "/nonexistent");
        m.entry.selection = selection;
        m.reaction_seq = reaction_seq(items, row, true);
        return std::optional(m);
      };
      ComposerModel composer{input.get(), input->text(), files, "/nonexistent", true};
      return std::move(root)
          .child(ui::virtual_list(list, feed_row_builder(model_of, p, *actions)).id("chat").flex_1().min_h(px(0)))
          .child(render_typing_indicator(agent, p))
          .child(render_composer(composer, p, *actions));
    });
    window.resize(900, 620);
    list = std::make_shared<ui::ListState>(window, items.size(), 40);
    input = std::make_unique<ui::Input>(window);
    selection.emplace(window);
    set_input_text(*input, "Yes, go ahead");
    window.show();
    window.frame_now();
    window.frame_now();
    QApplication::processEvents();  // the hosted input takes its place and text
    // grab() draws the hosted input too, which render_image leaves to its widget.
    QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A failed assertion leaves the whole test, so the first picture that cannot be written also
    // stops the palettes after it.
    ASSERT_TRUE(image.save(out + "/rows-composer-" + QString::fromUtf8(p.name.data(), p.name.size()) + ".png"));

    const QRectF send = *window.bounds("send-btn");
    // Four pixels in from the left edge at half height lands on the button's fill and keeps away
    // from whatever is drawn at its centre.
    expect_near(image.pixelColor(QPointF(send.left() + 4, send.center().y()).toPoint()), p.color(slot::kAccent),
                "send button");
    const QRectF chip = *window.bounds("chip-0");
    expect_near(image.pixelColor(QPointF(chip.right() - 3, chip.center().y()).toPoint()), p.color(slot::kPane), "chip");
    const QRectF row = *window.bounds("rx-msg-2");
    // Half a pixel of slack allows for rounding in the layout.
    EXPECT_LE(row.width(), kRowMaxWidthPx + 0.5);
    EXPECT_LT(row.bottom(), window.bounds("typing-0")->top());
    input.reset();  // its widget before the window
  }
}

}  // namespace
}  // namespace parvisel::views
