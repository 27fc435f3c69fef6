#pragma once
// The owner's pointer, wheel and keys on the browser panel's picture, and its address field, turned into
// commands for the page. Everything is sent through Actions::browser_send; the handlers run on the main
// thread after the frame that built them.
#include <QPointF>
#include <QRectF>

#include <optional>
#include <string_view>

#include "core/viewer/view.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/browser_panel.hpp"

namespace parvisel::views {

// Pixels one wheel line scrolls the page.
inline constexpr double kBrowserWheelLinePx = 16;

// Whether the owner's input reaches the page: always for the lent browser; the agent's cloud browser
// only after the owner took it over.
bool owner_drives(bool cloud, std::string_view driver);

// The page point under a window point, through the picture letter-boxed into the page area; nothing
// without a picture, bounds or a known page size, and nothing on the bars around the picture. A picture
// of unknown size is taken to fill the whole area.
std::optional<QPointF> viewer_pointer_to_image(QPointF window_point, const std::optional<QRectF>& area,
                                               const DecodedFrame* frame);

// A keystroke as the page gets it: a named key with its modifier mask, or typed text without Ctrl or
// Meta; nothing for anything else.
std::optional<viewer::Command> browser_key(const ui::KeyDownEvent& key);

// A key while the page holds the focus; true when it stops here. Ctrl+V or Meta+V pastes the
// clipboard's text (and stops even when there is none to paste).
bool forward_browser_key(const ui::KeyDownEvent& key, bool may_drive, Actions& actions);

// The page area's listeners, attached only while a picture is shown. The click focuses the page first,
// whatever follows.
ui::Handler<ui::MouseDownEvent> browser_click_handler(const BrowserPanelModel& model, Actions& actions);
ui::Handler<ui::WheelEvent> browser_wheel_handler(const BrowserPanelModel& model, Actions& actions);
ui::Handler<ui::KeyDownEvent> browser_key_handler(const BrowserPanelModel& model, Actions& actions);

// The address field: Enter (with any modifier) navigates to the text as typed; every edit redraws.
ui::InputProps address_input_props(const ui::Input& address, Actions& actions);

}  // namespace parvisel::views
