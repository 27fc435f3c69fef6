/*
 * Builds the panel as a fresh element tree from the model, keeping nothing between calls: a row of
 * controls, a status line, then the page area with either the picture or a message. Clicks become
 * calls on Actions: browser_send for page commands, and separate calls for sharing, starting and
 * closing. Both modes share this layout, and m.cloud picks the mode button, the status words and
 * the message. Text from outside is added through OutsideText or outside_text, which get the
 * danger colour for escapes, or through outside_words where a button label needs a string.
 */
#include "desktop/views/browser_panel.hpp"

#include <utility>

#include "core/util/text.hpp"
#include "desktop/views/browser_input.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/outside_text.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;
using viewer::Command;

namespace {

// The most of the controls row a button that names the agent takes.
constexpr float kNamedButtonMaxPercent = 40;

// Absolutely placed over the whole page area.
ui::Element over_page(ui::Element e) {
  return std::move(e).absolute().top(px(0)).left(px(0)).w(percent(100)).h(percent(100));
}

// The closure owns the command, because the click comes after this call has returned; each click
// sends the same command again.
ui::Element send_button(std::string_view id, std::string label, Command command, std::size_t text_slot,
                        std::size_t background_slot, const Palette& palette, Actions& actions) {
  return render_small_button(id, std::move(label), text_slot, background_slot, palette)
      .on_click(click_runs(actions, [command = std::move(command)](Actions& a) { a.browser_send(command); }));
}

// A button that names the agent: a long name is cut on one line, and the address keeps most of the row.
ui::Element named_button(ui::Element button) {
  // The zero minimum lets the row squeeze the button below the width of its label, and the
  // overflow and ellipsis settings then cut the text. In a row 500 px wide the button takes at
  // most 200 px.
  return std::move(button).min_w(px(0)).max_w(percent(kNamedButtonMaxPercent)).overflow_hidden().text_ellipsis();
}

ui::Element mode_button(const BrowserPanelModel& m, const std::string& name, const Palette& palette, Actions& actions) {
  // Three cases: the owner drives the cloud browser and can hand it back, somebody else drives it
  // and the owner can take over, or the browser is local and the button switches sharing.
  // lending_on counts only in the last.
  if (m.cloud && owner_drives(m.cloud, m.view.driver)) {
    return named_button(send_button("b-hand", "Hand back to " + name, Command{Command::Release{}}, slot::kText,
                                    slot::kBackdrop, palette, actions));
  }
  if (m.cloud) {
    // The label has a fixed length, so this button needs no cut. The focus handle is copied into
    // the closure, since the model is only borrowed for this call.
    return render_small_button("b-take", "Take over", slot::kBackdrop, slot::kAccent, palette)
        .on_click(click_runs(actions, [focus = m.page_focus](Actions& a) {
          a.browser_send(Command{Command::Take{}});
          // What the owner types next goes to the page they just took.
          if (focus) focus->focus();
        }));
  }
  ui::Element lend = m.lending_on ? render_small_button("b-lend", "Stop sharing with " + name, slot::kText,
                                                        slot::kBackdrop, palette)
                                  : render_small_button("b-lend", "Share browser with " + name, slot::kBackdrop,
                                                        slot::kAccent, palette);
  // The click asks for the opposite of the state that was drawn, so it does what its label said
  // even if the setting has changed since that frame.
  return named_button(std::move(lend)).on_click(click_runs(actions, [on = m.lending_on](Actions& a) {
    a.set_browser_enabled(!on);
  }));
}

ui::Element controls_row(const BrowserPanelModel& m, const std::string& name, const Palette& palette,
                         Actions& actions) {
  // The address is the one part of the row that grows, so it takes the width the buttons leave
  // over.
  ui::Element address = render_named_div("address").flex_1().min_w(px(0)).text_color(palette.color(slot::kText));
  // Without an input the empty box stays, which keeps the mode and close buttons at the right end.
  if (m.address) address.add_child(ui::text_input(*m.address, address_input_props(*m.address, actions)));
  return ui::div()
      .flex_row()
      .items_center()
      .gap(rem(0.25))
      .padding_y(rem(0.25))
      .padding_x(rem(0.5))
      .bg(palette.color(slot::kPane))
      .child(send_button("b-back", "←", Command{Command::Back{}}, slot::kText, slot::kPane, palette, actions))
      .child(send_button("b-forward", "→", Command{Command::Forward{}}, slot::kText, slot::kPane, palette, actions))
      .child(send_button("b-reload", "↻", Command{Command::Reload{}}, slot::kText, slot::kPane, palette, actions))
      .child(std::move(address))
      .child(mode_button(m, name, palette, actions))
      .child(render_small_button("b-close", "✕", slot::kMuted, slot::kPane, palette)
                 .on_click(click_runs(actions, [](Actions& a) { a.toggle_browser_panel(); })));
}

// More of a title or notice than one line can show; cut before it is escaped and laid out, which for
// texts of escapes would take seconds on each new one.
constexpr std::size_t kLineTextBytes = 1024;
// The same for the service's reason in place of the picture, which wraps over a few lines.
constexpr std::size_t kMessageTextBytes = 2048;

// The title (when there is one), then who drives and what the browser is.
ui::Element status_line(const BrowserPanelModel& m, const Palette& palette) {
  OutsideText line(palette.color(slot::kDanger));
  if (!m.view.title.empty()) line.outside(text::cut_at_char_boundary(m.view.title, kLineTextBytes)).plain(" · ");
  if (m.cloud) {
    // A notice replaces the sentence about the cloud browser, while the words on who drives follow
    // in both cases.
    if (!m.view.notice.empty()) {
      line.outside(text::cut_at_char_boundary(m.view.notice, kLineTextBytes)).plain(" · ");
    } else {
      line.outside(m.agent_name).plain("'s own browser, in the cloud: it keeps going when this computer is off. ");
    }
    if (owner_drives(m.cloud, m.view.driver)) {
      line.plain("You're driving; ").outside(m.agent_name).plain(" waits until you hand it back.");
    } else {
      line.outside(m.agent_name).plain(" is driving. Take over to click or type.");
    }
  } else if (m.lending_on) {
    line.outside(m.agent_name).plain(" and you share this browser. Sign-ins and passkeys you approve stay in it.");
  } else {
    line.plain("Only you use this browser. Switch on \"")
        .outside(m.agent_name)
        .plain(" can use it\" to let ")
        .outside(m.agent_name)
        .plain(" work in it.");
  }
  return ui::div()
      .padding_y(rem(0.25))
      .padding_x(rem(0.75))
      .text_size(rem(0.75))
      .text_color(palette.color(slot::kMuted))
      .overflow_hidden()
      .text_ellipsis()
      .child(line.element());
}

// In place of the picture: why there is none, and the way to open the browser where that helps.
ui::Element message_layer(const BrowserPanelModel& m, const Palette& palette, Actions& actions) {
  // Stays unset when a start result has no text; the layer then holds the button alone.
  std::optional<ui::Element> message;
  // Set only in local mode, since start_browser is offered only there; the cloud cases just
  // report.
  bool offer_open = false;
  const QColor escapes = palette.color(slot::kDanger);
  if (m.cloud) {
    if (!m.view.problem.empty()) {
      message = outside_text(text::cut_at_char_boundary(m.view.problem, kMessageTextBytes), escapes);
    } else {
      message = OutsideText(escapes).plain("Connecting to ").outside(m.agent_name).plain("'s cloud browser…").element();
    }
  } else if (m.start_result) {
    // An empty result shows only the button.
    if (!m.start_result->empty()) message = outside_text(*m.start_result, escapes);
    // A start result is looked at before session_running and starting, so it is shown, with the
    // button to try again, whatever those two say.
    offer_open = true;
  } else if (m.session_running || m.starting) {
    // A running session gets here while it has no picture yet, because page_area draws this layer
    // whenever the frame is absent.
    message = ui::text("Opening the browser…");
  } else {
    message = ui::text("No browser is open.");
    offer_open = true;
  }
  ui::Element layer = over_page(ui::div()).flex_col().items_center().justify_center().gap(rem(0.5));
  if (message) {
    layer.add_child(ui::div()
                        .padding_x(rem(1))
                        .text_align(ui::TextAlign::Center)
                        .text_color(palette.color(slot::kMuted))
                        .child(std::move(*message)));
  }
  if (offer_open) {
    layer.add_child(render_small_button("b-open", "Open the browser", slot::kBackdrop, slot::kAccent, palette)
                        .on_click(click_runs(actions, [](Actions& a) { a.start_browser(); })));
  }
  return layer;
}

ui::Element page_area(const BrowserPanelModel& m, const Palette& palette, Actions& actions) {
  // The relative position makes this box the one that the absolutely placed layers measure
  // against.
  ui::Element page = render_named_div("page").relative().flex_1().min_h(px(0)).overflow_hidden().bg(
      palette.color(slot::kBackdrop));
  if (m.page_focus) page = std::move(page).track_focus(*m.page_focus);
  // The probe covers the same rectangle as the page and is added with or without a picture, so the
  // size is known before the first frame comes. The closure shares ownership of the cell.
  if (m.size_cell) {
    page.add_child(
        over_page(ui::canvas([cell = m.size_cell](const QRectF& bounds, const QRectF&) { cell->bounds = bounds; })));
  }
  // Both are required: a picture left from a session that has ended gives way to the message. The
  // mouse, wheel and key handlers are attached only here, so input over a message is not sent to
  // the page.
  if (m.frame && m.session_running) {
    // Contain keeps the picture's proportions and leaves bars: 800 by 600 in an area of 1000 by
    // 600 has 100 px free on each side. A position in the area is therefore not yet a position on
    // the page.
    page.add_child(over_page(ui::img(m.frame->image)).object_fit(ui::ObjectFit::Contain));
    page = std::move(page)
               .on_mouse_down(ui::MouseButton::Left, browser_click_handler(m, actions))
               .on_scroll_wheel(browser_wheel_handler(m, actions))
               .on_key_down(browser_key_handler(m, actions));
  } else {
    page.add_child(message_layer(m, palette, actions));
  }
  return page;
}

}  // namespace

ui::Element render_browser_panel(const BrowserPanelModel& m, const Palette& palette, Actions& actions) {
  // Made once for the button labels, which are strings. The status line and the message use
  // m.agent_name itself, as they pass it through OutsideText.
  const std::string name = outside_words(m.agent_name);
  return render_named_div("browser-panel")
      .flex_col()
      .flex_1()
      .min_w(px(0))
      .border_left(1)
      .border_color(palette.color(slot::kPane))
      .child(controls_row(m, name, palette, actions))
      .child(status_line(m, palette))
      .child(page_area(m, palette, actions));
}

}  // namespace parvisel::views
