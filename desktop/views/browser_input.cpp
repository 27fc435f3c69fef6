/*
 * Turns mouse, wheel, key and address field events into viewer commands for the page. Clicks and
 * wheel turns are first mapped from window to page coordinates, and nothing is sent when that
 * mapping fails; keys are looked up by name before their text is considered. The handlers hold
 * Actions weakly and do nothing once it is gone. Whether the owner may drive is fixed when a
 * handler is built, so a change of driver takes effect only with newly built handlers.
 */
#include "desktop/views/browser_input.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace parvisel::views {

namespace {

using viewer::Command;

struct NamedKey {
  std::string_view key;  // as the element layer names it
  std::string_view dom;
};

// The size must match the rows: a spare slot would hold an empty name and match an event whose key
// name is empty.
constexpr std::array<NamedKey, 13> kNamedKeys{{
    {"up", "ArrowUp"},
    {"down", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"enter", "Enter"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"delete", "Delete"},
    {"backspace", "Backspace"},
}};

std::uint32_t modifier_mask(const ui::Modifiers& m) {
  return (m.alt ? viewer::kAlt : 0) | (m.control ? viewer::kControl : 0) | (m.meta ? viewer::kCommand : 0) |
         (m.shift ? viewer::kShift : 0);
}

// Called when the event arrives, so a click is measured against the bounds the cell holds then,
// not those at build time.
std::optional<QRectF> area_of(const std::shared_ptr<SizeCell>& cell) { return cell ? cell->bounds : std::nullopt; }

}  // namespace

bool owner_drives(bool cloud, std::string_view driver) { return !cloud || driver == "owner"; }

// Example: an 800x600 area at the origin with a 1600x900 picture of a 1280x720 page gives scale
// 0.5, a drawn size of 800x450 and bars 75 high. The point (400, 300) becomes fractions 0.5 and
// 0.5, so page point (640, 360); at y = 50 the fraction is negative and nothing is returned.
std::optional<QPointF> viewer_pointer_to_image(QPointF point, const std::optional<QRectF>& area,
                                               const DecodedFrame* frame) {
  if (!frame || !area) return std::nullopt;
  const double pw = frame->page_width;
  const double ph = frame->page_height;
  // A click placed against a page of unknown size would land somewhere the owner did not point.
  if (!(pw > 0 && ph > 0 && std::isfinite(pw) && std::isfinite(ph))) return std::nullopt;
  const double ox = area->x();
  const double oy = area->y();
  const double bw = area->width();
  const double bh = area->height();
  const double iw = frame->pixel_width;
  const double ih = frame->pixel_height;
  double x0 = ox;
  double y0 = oy;
  double dw = bw;
  double dh = bh;
  if (iw > 0 && ih > 0) {
    const double sx = bw / iw;
    const double sy = bh / ih;
    // The smaller scale keeps the whole picture inside the area. If one scale is not a number the
    // other decides; if both are, the range check below rejects the point.
    const double s = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
    dw = iw * s;
    dh = ih * s;
    x0 = ox + (bw - dw) * 0.5;
    y0 = oy + (bh - dh) * 0.5;
  }
  const double u = (point.x() - x0) / dw;
  const double v = (point.y() - y0) / dh;
  // Written so that a not-a-number (an area of no size) fails too.
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return std::nullopt;
  return QPointF(u * pw, v * ph);
}

std::optional<viewer::Command> browser_key(const ui::KeyDownEvent& key) {
  for (const auto& named : kNamedKeys) {
    if (key.key == named.key) return Command{Command::Key{modifier_mask(key.modifiers), std::string(named.dom)}};
  }
  // Named keys have already returned, so Ctrl+Left still reaches the page with its mask while
  // Ctrl+C yields nothing. Alt and Shift do not block text.
  if (key.modifiers.control || key.modifiers.meta || key.text.empty()) return std::nullopt;
  return Command{Command::Text{key.text}};
}

bool forward_browser_key(const ui::KeyDownEvent& key, bool may_drive, Actions& actions) {
  if (!may_drive) return false;
  // Must come before browser_key, which drops a "v" held with Ctrl or Meta. The clipboard is not
  // read unless the owner may drive.
  if ((key.modifiers.control || key.modifiers.meta) && key.key == "v") {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) actions.browser_send(Command{Command::Text{text.toStdString()}});
    return true;
  }
  std::optional<Command> command = browser_key(key);
  if (!command) return false;
  actions.browser_send(std::move(*command));
  return true;
}

ui::Handler<ui::MouseDownEvent> browser_click_handler(const BrowserPanelModel& model, Actions& actions) {
  return [weak = actions.weak_from_this(), focus = model.page_focus, cell = model.size_cell, frame = model.frame,
          may = owner_drives(model.cloud, model.view.driver)](const ui::MouseDownEvent& e, ui::EventContext&) {
    auto a = weak.lock();
    if (!a) return;
    // Keys typed after a click belong to the page, even when the click itself reaches nothing.
    if (focus && !focus->is_focused()) focus->focus();
    if (may) {
      if (auto at = viewer_pointer_to_image(e.position, area_of(cell), frame.get())) {
        // Raised to at least 1 before the cast, since a negative count would wrap to a huge
        // unsigned one.
        const auto count = static_cast<std::uint32_t>(std::max(1, e.click_count));
        a->browser_send(Command{Command::Click{count, at->x(), at->y()}});
      }
    }
    a->redraw();
  };
}

ui::Handler<ui::WheelEvent> browser_wheel_handler(const BrowserPanelModel& model, Actions& actions) {
  return [weak = actions.weak_from_this(), cell = model.size_cell, frame = model.frame,
          may = owner_drives(model.cloud, model.view.driver)](const ui::WheelEvent& e, ui::EventContext& cx) {
    auto a = weak.lock();
    if (!a) return;
    if (may) {
      if (auto at = viewer_pointer_to_image(e.position, area_of(cell), frame.get())) {
        // Line-based wheels are scaled to pixels: 3 lines become 48.
        const QPointF pixels = e.precise ? e.delta : e.lines * kBrowserWheelLinePx;
        // The page scrolls down for a positive delta; the wheel reports the opposite.
        a->browser_send(Command{Command::Wheel{at->x(), at->y(), -pixels.x(), -pixels.y()}});
        // Stops only a turn that was sent; over the bars, or when the owner may not drive, outer
        // elements can still handle it.
        cx.stop_propagation();
      }
    }
    a->redraw();
  };
}

ui::Handler<ui::KeyDownEvent> browser_key_handler(const BrowserPanelModel& model, Actions& actions) {
  return [weak = actions.weak_from_this(), may = owner_drives(model.cloud, model.view.driver)](
             const ui::KeyDownEvent& key, ui::EventContext& cx) {
    auto a = weak.lock();
    if (!a) return;
    if (forward_browser_key(key, may, *a)) cx.stop_propagation();
    a->redraw();
  };
}

ui::InputProps address_input_props(const ui::Input& address, Actions& actions) {
  ui::InputProps props;
  props.placeholder = "Search or type an address";
  props.on_change = [redraw = later(actions, [](Actions&) {})](const std::string&) { redraw(); };
  // Only the input's own widget calls on_enter, so the input is alive whenever this runs.
  props.on_enter = [input = &address, navigate = later(actions, [](Actions& a, std::string text) {
                                        a.browser_send(Command{Command::Navigate{std::move(text)}});
                                      })](const ui::EnterEvent&) { navigate(input->text()); };
  return props;
}

}  // namespace parvisel::views
