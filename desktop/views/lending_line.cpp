/*
 * Turns the lending state into one status line and the row of buttons that fit it. The status is
 * picked by the first condition that holds, while each button tests the flags for itself. Clicks
 * only call Actions; nothing here changes the model, so a new state shows when the section is
 * rendered again.
 */
#include "desktop/views/lending_line.hpp"

#include "core/util/text.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/outside_text.hpp"

namespace parvisel::views {

using ui::px;
using ui::rem;

namespace {

// More of a page's title or of an action than the one line shows; a page sets its own title, and
// escaping and laying out a long one would stall the window on every change.
constexpr std::size_t kLineTextBytes = 1024;

std::string line_text(const std::string& text) { return std::string(text::cut_at_char_boundary(text, kLineTextBytes)); }

}  // namespace

// The order is the priority: signing in hides everything else, and who holds the page counts only
// while lending is on and the browser is alive. A running action beats the title, and the title
// beats the host; with all three empty, open_text() is left.
LendingStatus lending_line_status(const LendingLineModel& m) {
  if (m.signing_in) return {slot::kAccent, "Signing in: " + m.agent_name + " is kept out until you press Done"};
  if (!m.lending_on) return {slot::kMuted, "Not shared: " + m.agent_name + " can't use it"};
  if (!m.alive) return {slot::kMuted, "Chrome is not open"};
  // An empty held equals neither word, and a value other than these two falls through to the
  // action, title or host.
  if (m.held == "paused") return {slot::kDanger, m.agent_name + " is paused"};
  if (m.held == "yours") return {slot::kAccent, "You have it; " + m.agent_name + " waits"};
  if (!m.action.empty()) return {slot::kSuccess, m.agent_name + ": " + line_text(m.action)};
  if (!m.title.empty()) return {slot::kSuccess, line_text(m.title)};
  if (m.host) return {slot::kSuccess, *m.host};
  return {slot::kSuccess, open_text()};
}

ui::Element render_lending_line(const LendingLineModel& m, const Palette& palette, Actions& actions) {
  const LendingStatus status = lending_line_status(m);
  // The button label takes a plain string, so the name is escaped to words here; the status text
  // keeps the raw name.
  const std::string name = outside_words(m.agent_name);
  ui::Element buttons = ui::div().flex_row().flex_wrap().gap(rem(0.25));
  // A long name is cut on one line, as names are elsewhere: the button never reaches past the side bar.
  buttons.add_child(
      render_text_button("b-lend", m.lending_on ? "Stop sharing with " + name : "Share browser with " + name,
                         !m.lending_on, palette)
          .min_w(px(0))
          .max_w(ui::percent(100))
          .overflow_hidden()
          .text_ellipsis()
          .on_click(click_runs(actions, [on = m.lending_on](Actions& a) { a.set_browser_enabled(!on); })));
  if (m.signing_in) {
    buttons.add_child(
        render_text_button("b-signed", "Done signing in", true, palette).on_click(click_runs(actions, [](Actions& a) {
          a.restart_browser();
        })));
  }
  // This button passes lending_on where "b-lend" passes its opposite, so with the browser closed
  // exactly one of the two gets true.
  if (!m.alive && !m.signing_in) {
    buttons.add_child(render_text_button("b-open-chrome", "Open Chrome", m.lending_on, palette)
                          .on_click(click_runs(actions, [](Actions& a) { a.start_browser(); })));
  }
  // Both labels run the same action; a held value other than "paused" reads "Hand back".
  if (m.held && !m.signing_in) {
    buttons.add_child(render_text_button("b-handback", *m.held == "paused" ? "Resume" : "Hand back", true, palette)
                          .on_click(click_runs(actions, [](Actions& a) { a.browser_idle_bar(); })));
  }
  // Left out while signing in, when "b-signed" takes its place, so a second sign-in can't be
  // started from this row.
  if (!m.signing_in) {
    buttons.add_child(render_text_button("b-signin", "Sign in to a site…", false, palette)
                          .on_click(click_runs(actions, [](Actions& a) { a.launch_browser(); })));
  }
  ui::Element section = render_side_section("globe", "Browser", palette);
  section.add_child(render_status_line(status.dot_slot, status.text, palette));
  if (m.signing_in && m.signin_host) {
    section.add_child(
        render_named_div("b-signin-host")
            .text_size(rem(0.75))
            .text_color(palette.color(slot::kMuted))
            .child(OutsideText(palette.color(slot::kDanger)).plain("Opens ").outside(*m.signin_host).element()));
  }
  // Added last, so the buttons stand below the status and the sign-in host.
  section.add_child(std::move(buttons));
  return section;
}

}  // namespace parvisel::views
