// The browser side panel's part of the root view: its buttons and commands, its frame step and its model.
#include <utility>

#include "desktop/shell/desk.hpp"
#include "desktop/views/browser_input.hpp"
#include "desktop/views/browser_panel.hpp"

namespace parvisel::shell {

void Desk::toggle_browser_panel() {
  panel.open = !panel.open;
  redraw();
}

void Desk::browser_send(viewer::Command command) {
  const bool take = command.is<viewer::Command::Take>();
  const bool release = command.is<viewer::Command::Release>();
  const bool navigate = command.is<viewer::Command::Navigate>();
  // The listeners were drawn with the driver of their frame; who drives now decides.
  const bool input = command.is<viewer::Command::Click>() || command.is<viewer::Command::Wheel>() ||
                     command.is<viewer::Command::Text>() || command.is<viewer::Command::Key>();
  if (input && !views::owner_drives(true, panel.page.driver)) return;
  // Shown at once, before the service answers; its answer or next state event has the last word.
  if (take || release) panel.set_driver(take ? "owner" : "agent");
  panel.send(std::move(command));
  if (take || release) redraw();
  // Typing goes to the page the owner now drives or just sent away.
  if ((take || navigate) && panel.page_focus) panel.page_focus->focus();
}

void Desk::panel_frame_start() {
  if (window_) scale = static_cast<float>(window_->devicePixelRatioF());
  panel.swap_frame();
  // The page's address replaces the field's text only while the owner is not typing there.
  if (session && panel.open && !settings_.is_open() && panel.address && panel.page.url != panel.address_shown &&
      !panel.address->focus_handle().is_focused()) {
    ui::set_input_text(*panel.address, panel.page.url);
    panel.address_shown = panel.page.url;
  }
}

std::optional<ui::Element> Desk::render_panel() {
  if (!session || !panel.open || settings_.is_open()) return std::nullopt;
  views::BrowserPanelModel model;
  model.agent_name = session->app().agent;
  model.cloud = true;
  model.lending_on = config.browser.enabled;
  model.view = panel.page;
  model.session_running = panel.session_running();
  model.frame = panel.frame;
  model.address = panel.address.get();
  model.page_focus = panel.page_focus;
  model.size_cell = panel.size_cell;
  return views::render_browser_panel(model, palette, *this);
}

}  // namespace parvisel::shell
