// A small window for the harness's own test: a button and a text field built with the views' named
// boxes, so the real robot map records them. Prints "clicked press-me" on a click, "entered kText" on
// Enter in the field and "quit" on Ctrl+Q (then ends), each on a line of its own.
#include <QApplication>
#include <QKeySequence>
#include <QShortcut>

#include <cstdio>

#include "desktop/shell/robot_map.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"

using namespace parvisel;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  register_fonts();
  const Palette& palette = kPalettes[0];
  apply_palette(palette, app);
  (void)robot_map();  // reads PARVISEL_ROBOT_MAP and starts the writer before the first frame

  std::unique_ptr<ui::Input> field;
  ui::Window window([&]() -> ui::Element {
    ui::InputProps props;
    props.placeholder = "Type here";
    props.on_enter = [&](const ui::EnterEvent&) { say("entered " + field->text()); };
    return ui::div()
        .flex_col()
        .w(ui::percent(100))
        .h(ui::percent(100))
        .gap(ui::px(24))
        .padding(ui::px(40))
        .bg(palette.color(slot::kBackdrop))
        .child(views::render_text_button("press-me", "Press me", true, palette)
                   .w(ui::px(160))
                   .on_click([](const ui::ClickEvent&, ui::EventContext&) { say("clicked press-me"); }))
        .child(views::render_named_div("field")
                   .w(ui::px(300))
                   .text_color(palette.color(slot::kText))
                   .child(ui::text_input(*field, std::move(props))));
  });
  field = std::make_unique<ui::Input>(window);
  window.set_frame_start([] { robot_map_frame_start(); });
  window.setWindowTitle("robot window");
  window.resize(480, 320);
  window.move(150, 100);  // away from the origin, so the harness must add the window position

  QShortcut quit(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
  quit.setContext(Qt::ApplicationShortcut);
  QObject::connect(&quit, &QShortcut::activated, [&] {
    say("quit");
    app.quit();
  });

  window.show();
  const int code = app.exec();
  field.reset();
  return code;
}
