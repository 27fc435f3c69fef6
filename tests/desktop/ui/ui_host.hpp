#pragma once
// A shown window around a render function, for the element layer's input tests.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "desktop/ui/window.hpp"

namespace parvisel::ui::testing {

struct Host {
  explicit Host(Window::Render render, QSize size = {300, 200}) : window(std::move(render)) {
    window.resize(size);
    window.show();
    window.frame_now();
  }
  QRectF rect(const std::string& id) const {
    auto r = window.bounds(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r.value_or(QRectF());
  }
  QPoint centre(const std::string& id) const { return rect(id).center().toPoint(); }
  // Runs the frames and deferred work that queued events asked for.
  void settle() {
    QApplication::processEvents();
    window.frame_now();
  }
  Window window;
};

}  // namespace parvisel::ui::testing
