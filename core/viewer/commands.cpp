// The owner's commands as DevTools messages to the page.
#include <algorithm>
#include <limits>

#include "core/browser/browser.hpp"
#include "core/viewer/session.hpp"
#include "core/util/overload.hpp"
#include "core/viewer/viewer.hpp"

namespace parvisel::viewer {

namespace {

// Smallest page and picture the page is laid out at, whatever the panel's size.
constexpr std::uint32_t kMinWidth = 200;
constexpr std::uint32_t kMinHeight = 150;
constexpr int kJpegQuality = 75;

// Casting a float outside the target's range is undefined in C++, so both ends are clamped before
// the cast. A page size divided by a tiny scale can become huge or infinite and then gives the
// largest 32-bit value.
std::uint32_t saturating_u32(float v) {
  if (!(v > 0)) return 0;  // also not-a-number
  // 4294967296 is 2^32, the first value that no longer fits; the next smaller float, 4294967040,
  // still casts exactly.
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// A good status means only that the message was sent, since call() does not wait for the browser's
// answer. "buttons" is the mask of buttons held down: 1 (left) during the press, 0 for the move
// and the release.
Status mouse(Session& s, std::string_view type, std::uint32_t count, double x, double y) {
  return s.call("Input.dispatchMouseEvent", Json{{"type", type},
                                                 {"x", x},
                                                 {"y", y},
                                                 {"button", "left"},
                                                 {"buttons", type == "mousePressed" ? 1 : 0},
                                                 {"clickCount", count}});
}

// The pointer moves to the spot first, so the page sees it arrive before the button goes down. A
// count of 2 still sends one press and one release, both marked as clickCount 2.
Status click(Session& s, const Command::Click& c) {
  if (auto sent = mouse(s, "mouseMoved", 0, c.x, c.y); !sent) return sent;
  if (auto sent = mouse(s, "mousePressed", c.count, c.x, c.y); !sent) return sent;
  return mouse(s, "mouseReleased", c.count, c.x, c.y);
}

Status press(Session& s, const Command::Key& k) {
  auto parts = browser::key_parts(k.key);
  // A key name without parts is dropped as a success: watch() takes a failed status for a lost
  // browser and would end the whole session over one unknown key.
  if (!parts) return {};
  // With a modifier held the key is a shortcut, not typing.
  const bool plain = k.modifiers == 0;
  // "keyDown" with text makes the browser insert that text, while "rawKeyDown" reports the key
  // alone. Enter without modifiers goes out with whatever text key_parts gives it; with kControl
  // (2) held it is a raw key with empty text. The modifier bits use DevTools' own values, so the
  // mask passes unchanged.
  const Json down{{"type", plain && !parts->text.empty() ? "keyDown" : "rawKeyDown"},
                  {"key", parts->key},
                  {"code", parts->code},
                  {"windowsVirtualKeyCode", parts->windows_code},
                  {"text", plain ? parts->text : std::string()},
                  {"modifiers", k.modifiers}};
  if (auto sent = s.call("Input.dispatchKeyEvent", down); !sent) return sent;
  return s.call("Input.dispatchKeyEvent", Json{{"type", "keyUp"},
                                               {"key", parts->key},
                                               {"code", parts->code},
                                               {"windowsVirtualKeyCode", parts->windows_code},
                                               {"modifiers", k.modifiers}});
}

}  // namespace

Status set_up_screencast(Session& s, std::uint32_t width, std::uint32_t height, float scale) {
  // The comparison is also false for not-a-number, which therefore counts as 1 too.
  const float per_page = scale > 0 ? scale : 1.0f;
  const std::uint32_t page_width = saturating_u32(static_cast<float>(width) / per_page);
  const std::uint32_t page_height = saturating_u32(static_cast<float>(height) / per_page);
  // The minimum applies after the division: a 300 x 600 picture at scale 2 gives 150 x 300 page
  // pixels, laid out at 200 x 300. A deviceScaleFactor of 0 leaves the browser's own factor in
  // place.
  if (auto sent = s.call("Emulation.setDeviceMetricsOverride", Json{{"width", std::max(kMinWidth, page_width)},
                                                                    {"height", std::max(kMinHeight, page_height)},
                                                                    {"deviceScaleFactor", 0},
                                                                    {"mobile", false}});
      !sent)
    return sent;
  // This runs at set-up and again for each Resize, so a screencast with the old limits may still
  // be running and is stopped before the new one starts.
  if (auto sent = s.call("Page.stopScreencast", Json::object()); !sent) return sent;
  return s.call("Page.startScreencast", Json{{"format", "jpeg"},
                                             {"quality", kJpegQuality},
                                             {"maxWidth", std::max(kMinWidth, width)},
                                             {"maxHeight", std::max(kMinHeight, height)},
                                             {"everyNthFrame", 1}});
}

// The visitor has no catch-all, so a new alternative in Command::Kind does not compile until it
// gets a handler here.
Status carry_out(Session& s, const Command& command) {
  return std::visit(
      Overload{
          [&](const Command::Navigate& c) { return s.call("Page.navigate", Json{{"url", web_target(c.text)}}); },
          [&](const Command::Back&) { return s.call("Runtime.evaluate", Json{{"expression", "history.back()"}}); },
          [&](const Command::Forward&) {
            // The call evaluates to undefined, so its answer holds no string that handle_message
            // would store as the page's title.
            return s.call("Runtime.evaluate", Json{{"expression", "history.forward()"}});
          },
          [&](const Command::Reload&) { return s.call("Page.reload", Json::object()); },
          [&](const Command::Click& c) { return click(s, c); },
          [&](const Command::Wheel& c) {
            return s.call("Input.dispatchMouseEvent",
                          Json{{"type", "mouseWheel"}, {"x", c.x}, {"y", c.y}, {"deltaX", c.dx}, {"deltaY", c.dy}});
          },
          [&](const Command::Text& c) { return s.call("Input.insertText", Json{{"text", c.text}}); },
          [&](const Command::Key& c) { return press(s, c); },
          [&](const Command::Resize& c) { return set_up_screencast(s, c.width, c.height, c.scale); },
          // The lent browser's own hold is the owner's way to take it over; the live view has none.
          [](const Command::Take&) { return Status(); },
          [](const Command::Release&) { return Status(); },
          [](const Command::Stop&) { return Status(); },
      },
      command.kind);
}

}  // namespace parvisel::viewer
