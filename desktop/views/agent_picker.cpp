/*
 * Turns the picker's model into an element tree: one row per agent, then the private control, all
 * inside the common screen frame. Nothing is kept between calls, so a changed list or flag shows
 * only when the tree is built again from a new model. Clicks travel the other way: each handler
 * holds copies of the values it was drawn with and hands them to Actions. A PIN pad model, when
 * there is one, takes the place of the whole picker.
 */
#include "desktop/views/agent_picker.hpp"

#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/screen_frame.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

// The index only names the element; the click carries the agent's instance id and name, copied
// into the handler. It therefore still picks the agent the row showed if the model is gone or its
// list reordered by then. Name and state both pass through outside_text, as they come from outside
// the program.
ui::Element agent_row(std::size_t index, const AgentChoice& agent, const Palette& palette, Actions& actions) {
  return render_indexed_div("agent", index)
      .flex_row()
      .items_center()
      .gap(rem(0.75))
      .w(percent(100))
      .padding_x(rem(1))
      .padding_y(rem(0.75))
      .rounded(rem(0.75))
      .bg(palette.color(slot::kRaised))
      .border(1)
      .border_color(palette.color(slot::kBorder))
      .hover_border_color(palette.color(slot::kAccent))
      .cursor_pointer()
      .on_click(
          click_runs(actions, [id = agent.instance_id, name = agent.name](Actions& a) { a.choose_agent(id, name); }))
      .child(render_avatar(agent.face, palette, 40))
      .child(ui::div()
                 .flex_col()
                 .flex_1()
                 .min_w(px(0))
                 .child(ui::div()
                            .font_family(family(kFontTitle))
                            .text_size(rem(1.125))
                            .font_weight(700)
                            .text_color(palette.color(slot::kText))
                            .child(outside_text(agent.name, palette.color(slot::kDanger))))
                 // Kept when empty, so every row has the same two lines.
                 .child(ui::div()
                            .text_size(rem(0.875))
                            .text_color(palette.color(slot::kMuted))
                            .min_h(rem(0.875 * 1.45))
                            .child(outside_text(agent.state, palette.color(slot::kDanger)))))
      .child(render_icon("chevron-right", palette.colours[slot::kMuted], 18));
}

// The handler captures both flags as they were drawn, so lock_private hears about the state that
// the icon and label showed at the click, even if it has changed since.
ui::Element private_control(const AgentPickerModel& model, const Palette& palette, Actions& actions) {
  return render_named_div("private")
      .flex_row()
      .items_center()
      .gap(rem(0.5))
      .padding_x(rem(0.75))
      .padding_y(rem(0.5))
      .rounded(rem(0.5))
      .cursor_pointer()
      .text_size(rem(0.875))
      .text_color(palette.color(slot::kMuted))
      .hover_bg(palette.color(slot::kPane))
      .hover_text_color(palette.color(slot::kText))
      .on_click(click_runs(actions, [pin_set = model.pin_set,
                                     shown = model.private_shown](Actions& a) { a.lock_private(pin_set, shown); }))
      .child(render_icon(model.private_shown ? "lock-open" : "lock", palette.colours[slot::kMuted], 15))
      .child(std::string(private_label(model.pin_set, model.private_shown)));
}

}  // namespace

// private_shown is tested first and wins over pin_set: shown without a PIN still reads "Hide
// private agents". The results are string literals, so the returned view stays valid.
std::string_view private_label(bool pin_set, bool private_shown) {
  if (private_shown) return "Hide private agents";
  return pin_set ? "Show private agents" : "Set a PIN for private agents";
}

ui::Element render_agent_picker(const AgentPickerModel& model, const Palette& palette, Actions& actions) {
  ui::Element list = ui::div().flex_col().gap(rem(0.5));
  // Rows keep the model's order and count from 0; with no agents the list is empty, but the
  // private control still follows it.
  for (std::size_t i = 0; i < model.agents.size(); ++i) list.add_child(agent_row(i, model.agents[i], palette, actions));
  ui::Element block = render_screen_block(palette, "Pick an agent",
                                          "This computer talks to the agent you pick. You can switch later from "
                                          "the side panel.")
                          .child(std::move(list))
                          .child(ui::div().flex_row().child(private_control(model, palette, actions)));
  return render_screen(std::move(block));
}

// Only the pad's presence decides, not its contents; while it is there, the picker's model is not
// read.
ui::Element render_choosing_agent(const AgentPickerModel& picker, const std::optional<PinPadModel>& pad,
                                  const Palette& palette, Actions& actions) {
  return pad ? render_pin_pad(*pad, palette, actions) : render_agent_picker(picker, palette, actions);
}

std::string no_agents_text(std::string_view service_address) {
  return "This account has no agents yet. Make one at " + std::string(service_address) + ".";
}

}  // namespace parvisel::views
