#include "desktop/views/screen_frame.hpp"

#include "desktop/views/builders.hpp"

namespace parvisel::views {

ui::Element render_screen_block(const Palette& palette, std::string heading, std::string body) {
  return render_text_block(std::move(heading), std::move(body), palette);
}

namespace {
constexpr float kTopRoomPx = 72;
}  // namespace

ui::Element render_screen(ui::Element block) {
  // The room above the block gives way first when the stage is short, so that a tall screen (the PIN pad)
  // fits the default window without scrolling.
  return ui::div()
      .w(ui::percent(100))
      .flex_col()
      .min_h_from_items()
      .padding_bottom(ui::rem(2))
      .child(ui::div().h(ui::px(kTopRoomPx)).min_h(ui::px(0)))
      .child(ui::div().flex_row().justify_center().items(ui::Align::Start).child(std::move(block)));
}

}  // namespace parvisel::views
