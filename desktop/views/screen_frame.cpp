#include "desktop/views/screen_frame.hpp"

#include "desktop/views/builders.hpp"

namespace parvisel::views {

ui::Element render_screen_block(const Palette& palette, std::string heading, std::string body) {
  return render_text_block(std::move(heading), std::move(body), palette);
}

ui::Element render_screen(ui::Element block) {
  return ui::div()
      .w(ui::percent(100))
      .flex_row()
      .justify_center()
      .items(ui::Align::Start)
      .padding_top(ui::px(72))
      .padding_bottom(ui::rem(2))
      .child(std::move(block));
}

}  // namespace parvisel::views
