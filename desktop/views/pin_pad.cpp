/*
 * Draws the PIN screen and turns clicks and keyboard keys into the same short words for
 * Actions::pin_key. render_pin_pad takes its wording from the mode, then stacks progress dots, an
 * optional message, the key grid and a cancel button in one block that can hold the keyboard
 * focus. Nothing here stores a digit or decides whether a PIN is right: the model brings a count
 * and a waiting flag, and the handlers pass words on.
 */
#include "desktop/views/pin_pad.hpp"

#include <algorithm>

#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/screen_frame.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::px;
using ui::rem;

namespace {

constexpr float kPadWidthPx = 280;

// The words that change with the mode: heading and body go to the screen block, ok becomes the
// label of the confirming key.
struct Step {
  std::string heading;
  std::string body;
  std::string ok;
};

Step step_of(const PinPadModel& model) {
  switch (model.mode) {
    case PinMode::Unlock:
      return {"Private agents", "Enter your PIN to show your private agents on this computer for half an hour.",
              "Unlock"};
    case PinMode::Choose: return {"Choose a PIN", choose_pin_body(model.service_address), "Next"};
    // Confirm leaves the switch for the return below it, so the function still ends in a return
    // whatever value mode holds.
    case PinMode::Confirm: break;
  }
  return {"Choose a PIN", "Enter it once more.", "Set PIN"};
}

ui::Element progress(const PinPadModel& model, const Palette& palette) {
  ui::Element row = ui::div().flex_row().justify_center().gap(rem(0.75)).padding_y(rem(0.5));
  // At least four dots, and one more for each digit past the fourth: 2 digits draw four dots with
  // two filled, 6 digits draw six filled ones. The row therefore shows the minimum length but not
  // the maximum.
  const std::size_t dots = std::max(kPinMinDigits, model.digits);
  for (std::size_t i = 0; i < dots; ++i) {
    ui::Element dot = ui::div().w(px(14)).h(px(14)).flex_none().rounded_full().border(2);
    if (i < model.digits) {
      dot = std::move(dot).border_color(palette.color(slot::kAccent)).bg(palette.color(slot::kAccent));
    } else {
      dot = std::move(dot).border_color(palette.color(slot::kBorder));
    }
    row.add_child(std::move(dot));
  }
  return ui::div().w(px(kPadWidthPx)).child(std::move(row));
}

ui::Element ok_key(const PinPadModel& model, const std::string& label, const Palette& palette, Actions& actions) {
  // A PIN shorter than the minimum, or an answer still awaited, greys the key. While waiting, the
  // label also gives way to an ellipsis.
  const bool enabled = !model.waiting && model.digits >= kPinMinDigits;
  ui::Element key = render_named_div("pin-ok")
                        .flex_row()
                        .items_center()
                        .justify_center()
                        .h(px(56))
                        .flex_1()
                        .rounded(rem(0.75))
                        .font_weight(700);
  if (enabled) {
    key = std::move(key).bg(palette.color(slot::kAccent)).text_color(palette.color(slot::kBackdrop)).cursor_pointer();
  } else {
    key = std::move(key)
              .bg(palette.color(slot::kPane))
              .text_color(palette.color(slot::kMuted))
              .cursor(ui::Cursor::Default);
  }
  // Attached while disabled too: the root view ignores "enter" that comes too early.
  return std::move(key)
      .on_click(click_runs(actions, [](Actions& a) { a.pin_key("enter"); }))
      .child(model.waiting ? std::string("…") : label);
}

ui::Element keys(const PinPadModel& model, const std::string& ok_label, const Palette& palette, Actions& actions) {
  // One sender shared by the digit keys and the back key; the confirming key has its own handler
  // because its look depends on the model.
  PinKeyFn send = later(actions, [](Actions& a, const std::string& word) { a.pin_key(word); });
  auto row = [] { return ui::div().flex_row().gap(rem(0.5)); };
  ui::Element grid = ui::div().flex_col().gap(rem(0.5)).w(px(kPadWidthPx));
  for (const char* line : {"123", "456", "789"}) {
    ui::Element r = row();
    // Walks the characters of the line up to its terminating zero, so "456" gives three keys in
    // reading order.
    for (const char* d = line; *d; ++d) r.add_child(render_pin_digit_key(*d, send, palette));
    grid.add_child(std::move(r));
  }
  grid.add_child(row()
                     .child(render_pin_key("pin-back", render_icon("delete", palette.colours[slot::kMuted], 22), "back",
                                           send, palette))
                     .child(render_pin_digit_key('0', send, palette))
                     .child(ok_key(model, ok_label, palette, actions)));
  return grid;
}

}  // namespace

std::string choose_pin_body(std::string_view service_address) {
  return "4 to 8 digits. It unlocks your private agents here and on " + std::string(service_address) + ".";
}

ui::Element render_pin_pad(const PinPadModel& model, const Palette& palette, Actions& actions) {
  Step step = step_of(model);
  ui::Element pad = render_named_div("pin-pad")
                        .flex_col()
                        .items(ui::Align::Start)
                        .gap(rem(0.75))
                        .on_key_down(
                            [weak = actions.weak_from_this()](const ui::KeyDownEvent& key, ui::EventContext& cx) {
                              // A key without a word returns before propagation is stopped, which
                              // is what lets shortcuts and other keys reach the rest of the
                              // window.
                              std::optional<std::string> word = pin_key_word(key.key, key.modifiers);
                              if (!word) return;
                              cx.stop_propagation();
                              // The handler outlives this call, so it holds Actions weakly: if the
                              // object is gone by the time a key is pressed, the key is swallowed
                              // and nothing else happens. The redraw comes after pin_key so that
                              // the next frame can show the new state.
                              if (auto a = weak.lock()) {
                                a->pin_key(std::move(*word));
                                a->redraw();
                              }
                            });
  if (model.focus) pad = std::move(pad).track_focus(*model.focus);
  pad.add_child(progress(model, palette));
  // An empty message adds no element, so the keys move up by its line and one gap.
  if (!model.message.empty()) {
    pad.add_child(ui::div()
                      .w(px(kPadWidthPx))
                      .text_size(rem(0.875))
                      .text_align(ui::TextAlign::Center)
                      .text_color(palette.color(slot::kDanger))
                      .child(outside_text(model.message, palette.color(slot::kDanger))));
  }
  pad.add_child(keys(model, step.ok, palette, actions));
  pad.add_child(render_named_div("pin-cancel")
                    .padding_x(rem(0.75))
                    .padding_y(rem(0.25))
                    .rounded(rem(0.375))
                    .cursor_pointer()
                    .text_size(rem(0.875))
                    .text_color(palette.color(slot::kMuted))
                    .on_click(click_runs(actions, [](Actions& a) { a.close_pin_pad(); }))
                    .child("Cancel"));
  return render_screen(
      render_screen_block(palette, std::move(step.heading), std::move(step.body)).child(std::move(pad)));
}

std::optional<std::string> pin_key_word(std::string_view key, const ui::Modifiers& modifiers) {
  // Shift is not tested here, so Enter with Shift held still counts as "enter".
  if (modifiers.control || modifiers.alt || modifiers.meta) return std::nullopt;
  // The length test comes first: it guards key[0] against an empty name and keeps longer names
  // that begin with a digit from passing as digits.
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return std::string(key);
  if (key == "enter") return "enter";
  if (key == "delete" || key == "backspace") return "back";
  // Escape travels through pin_key as "cancel", while the button on screen calls close_pin_pad
  // directly.
  if (key == "escape") return "cancel";
  return std::nullopt;
}


}  // namespace parvisel::views
