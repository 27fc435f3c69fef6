#include "desktop/views/browser_panel.hpp"

namespace parvisel::views {

ui::Element render_browser_panel(const BrowserPanelModel&, const Palette&, Actions&) {
  return ui::div().id("browser-panel");
}

}  // namespace parvisel::views
