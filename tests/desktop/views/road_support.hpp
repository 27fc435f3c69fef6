#pragma once
// What the tests of the road screens share: an Actions that writes down every intent as one line, and a
// real window that draws a view and takes clicks at element centres.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/ui/window.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/fonts.hpp"

namespace parvisel::test {

class RecordedActions : public Actions {
 public:
  std::vector<std::string> log;
  int redraws = 0;

  void redraw() override { ++redraws; }
  void sign_in() override { log.push_back("sign_in"); }
  void copy_sign_in_link(std::string address) override { log.push_back("copy_sign_in_link " + address); }
  void reopen_sign_in_page(std::string address) override { log.push_back("reopen_sign_in_page " + address); }
  void cancel_sign_in() override { log.push_back("cancel_sign_in"); }
  void choose_agent(std::int64_t id, std::string name) override {
    log.push_back("choose_agent " + std::to_string(id) + " " + name);
  }
  void lock_private(bool pin_set, bool shown) override {
    log.push_back(std::string("lock_private ") + (pin_set ? "pin" : "no-pin") + (shown ? " shown" : " hidden"));
  }
  void pin_key(std::string word) override { log.push_back("pin_key " + word); }
  void close_pin_pad() override { log.push_back("close_pin_pad"); }
  void toggle_settings() override { log.push_back("toggle_settings"); }
  void toggle_side_bar() override { log.push_back("toggle_side_bar"); }
  void toggle_browser_panel() override { log.push_back("toggle_browser_panel"); }
  void hand_files(std::vector<std::string> paths) override {
    std::string line = "hand_files";
    for (const auto& p : paths) line += " " + p;
    log.push_back(line);
  }
  void copy_message() override { log.push_back("copy_message"); }
  void quote_message() override { log.push_back("quote_message"); }
  void open_find() override { log.push_back("open_find"); }
  void open_switcher() override { log.push_back("open_switcher"); }
  void answer_request(std::string key, policy::Choice choice) override {
    log.push_back("answer_request " + key + " " + std::string(policy::choice_word(choice)));
  }

  // The log so far, emptied.
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

// Handlers reach the actions through a weak handle, so they must be owned by a shared pointer.
inline std::shared_ptr<RecordedActions> recorded_actions() { return std::make_shared<RecordedActions>(); }

inline void fonts_once() {
  static const bool done = (register_fonts(), true);
  (void)done;
}

struct ViewHost {
  ViewHost(ui::Window::Render render, QSize size) : window(std::move(render)) {
    fonts_once();
    window.resize(size);
    window.show();
    window.frame_now();
  }
  QRectF bounds(const std::string& id) const {
    auto r = window.bounds(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r.value_or(QRectF());
  }
  bool has(const std::string& id) const { return window.bounds(id).has_value(); }
  void click(const std::string& id) { QTest::mouseClick(&window, Qt::LeftButton, {}, bounds(id).center().toPoint()); }
  ui::Window window;
};

// The texts of an element and its descendants, in tree order.
inline void texts_of(const ui::Element& e, std::vector<std::string>& out) {
  if (e.kind() == ui::Element::Kind::Text) out.push_back(e.text());
  for (const auto& c : e.kids()) texts_of(c, out);
}
inline std::vector<std::string> texts_of(const ui::Element& e) {
  std::vector<std::string> out;
  texts_of(e, out);
  return out;
}

}  // namespace parvisel::test
