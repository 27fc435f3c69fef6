/*
 * Runs a view inside a real window: every paint goes through render(), which puts the element the
 * view function returns under a full-size root styled from the palette. A test clicks an element
 * by id or types into the hosted input, pumps a frame, then compares the lines take() hands back.
 * Intents reach that log only when the view passes this host's `actions` on. The constructor ties
 * the actions and the input to the window before the first full frame, and the destructor undoes
 * both before the window goes.
 */
#pragma once
// What the tests of the overlays share: an Actions that writes each intent down as one line, and a real
// window with one hosted input that draws a view and takes clicks and keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ui/text_input.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::test {

struct OverlayActions : Actions {
  std::vector<std::string> log;
  ui::Window* window = nullptr;
  // Not logged, so repaints never disturb the lines a test compares. A null window makes it a
  // no-op, which covers calls after the host has gone.
  void redraw() override {
    if (window) window->refresh();
  }
  // Arguments follow the intent's name, each after one space: seq 7 with 👍 gives "react 7 👍".
  void react(std::uint64_t seq, std::string emoji) override {
    log.push_back("react " + std::to_string(seq) + " " + emoji);
  }
  void show_reactions(std::uint64_t seq) override { log.push_back("show_reactions " + std::to_string(seq)); }
  void open_emoji_search(std::uint64_t seq) override { log.push_back("open_emoji_search " + std::to_string(seq)); }
  void find_emoji(std::string query) override { log.push_back("find_emoji " + query); }
  void find(std::string query) override { log.push_back("find " + query); }
  void show_hit(std::size_t i) override { log.push_back("show_hit " + std::to_string(i)); }
  void close_find() override { log.push_back("close_find"); }
  void filter_switcher(std::string query) override { log.push_back("filter_switcher " + query); }
  void close_switcher() override { log.push_back("close_switcher"); }
  void apply_effects(std::size_t i) override { log.push_back("apply_effects " + std::to_string(i)); }
};

// A window whose root holds what view() returns (given the host's input), over the palette's backdrop.
class OverlayHost {
 public:
  using View = std::function<ui::Element(const ui::Input&)>;

  explicit OverlayHost(View view, QSize size = {900, 600}, const Palette* palette = &kPalettes[0])
      : view_(std::move(view)), palette_(palette), window([this] { return render(); }) {
    // The comma expression makes registration run once per process, however many hosts the tests
    // build.
    static const bool fonts = (register_fonts(), true);
    (void)fonts;
    actions->window = &window;
    // Until this is set render() returns the bare root, so a view always gets an existing input.
    input = std::make_unique<ui::Input>(window);
    window.resize(size);
    window.show();
    frame();
  }
  ~OverlayHost() {
    actions->window = nullptr;
    input.reset();  // its widget before the window
  }

  // Delivers pending events, draws, then delivers what the drawing itself posted, so bounds read
  // afterwards match the latest state.
  void frame() {
    QApplication::processEvents();
    window.frame_now();
    QApplication::processEvents();
  }
  bool has(const std::string& id) const { return window.bounds(id).has_value(); }
  // An unknown id records a failure but does not stop the test: the empty rectangle's centre is
  // (0, 0), so a click would land in the window's corner.
  QPoint centre(const std::string& id) const {
    auto r = window.bounds(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r.value_or(QRectF()).center().toPoint();
  }
  void click(const std::string& id) {
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre(id));
    frame();
  }
  QLineEdit& edit() { return *input->widget(); }
  // Empties the log as it returns it, so each call yields only the intents since the previous one.
  std::vector<std::string> take() { return std::exchange(actions->log, {}); }

  std::shared_ptr<OverlayActions> actions = std::make_shared<OverlayActions>();
  std::unique_ptr<ui::Input> input;

 private:
  ui::Element render() {
    ui::Element root = ui::div()
                           .id("root")
                           .w(ui::percent(100))
                           .h(ui::percent(100))
                           .relative()
                           .flex_col()
                           .bg(palette_->color(slot::kBackdrop))
                           .text_color(palette_->color(slot::kText))
                           .font_family(family(kFontText))
                           .font_fallbacks(root_font_fallbacks())
                           .line_height(1.45f);
    if (!input) return root;
    return std::move(root).child(view_(*input));
  }

  View view_;
  const Palette* palette_;

 public:
  // Declared last, so it is built after and destroyed before view_ and palette_, which render()
  // reads. That order would also destroy it ahead of the input, hence the explicit reset in the
  // destructor.
  ui::Window window;
};

}  // namespace parvisel::test
