#pragma once
// The colours Qt's own widgets are drawn in (text cursor, focus ring, menu surface and frame, scroll bars)
// and the style that draws them; the element scrollers' thumbs use the same colours. Main thread only.
#include <QApplication>
#include <QColor>

namespace parvisel::ui {

struct WidgetColors {
  QColor accent{0x3d, 0x7e, 0xff};      // text cursor and focus ring
  QColor border{0x80, 0x80, 0x80};      // frames of inputs and menus, menu separators
  QColor raised{0xff, 0xff, 0xff};      // menu surface
  QColor scroll_thumb{0x80, 0x80, 0x80, 0x80};
  QColor scroll_thumb_hover{0x80, 0x80, 0x80, 0xc0};
};

const WidgetColors& widget_colors();

// Makes these the colours of Qt's widgets; the first call wraps the application's style in the one that
// draws them. Existing widgets are repainted.
void apply_widget_colors(QApplication& app, const WidgetColors& colors);

}  // namespace parvisel::ui
