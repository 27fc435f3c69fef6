#pragma once
// The browser panel beside the main column: the live picture of the agent's cloud browser (or of the
// lent one), navigation controls, an address field and one status line; the owner drives the page
// through it. A pure function of its model; built, clicked and typed into on the main thread.
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QRectF>

#include "core/viewer/view.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// One decoded picture of the page: the page size it came with (page pixels, 0 when not said) and the
// picture's own size in pixels.
struct DecodedFrame {
  QImage image;
  double page_width = 0;
  double page_height = 0;
  double pixel_width = 0;
  double pixel_height = 0;
};

// The page area's bounds as last laid out (window coordinates, logical pixels); written by the size
// probe at every layout, read by the panel's tick and by the pointer mapping. Main thread only.
struct SizeCell {
  std::optional<QRectF> bounds;
};

struct BrowserPanelModel {
  std::string agent_name;
  bool cloud = true;          // the agent's own browser at the service, not the lent one
  bool lending_on = false;    // local mode's mode button
  viewer::View view;          // the panel's copy: url, title, problem, driver, notice
  std::optional<std::string> start_result;  // local mode: the last start's failure text
  bool starting = false;      // local mode: a browser start is in progress
  bool session_running = false;  // the cloud session (cloud mode) or the local live view is running
  std::shared_ptr<const DecodedFrame> frame;  // the current picture, if any
  ui::Input* address = nullptr;                // the address input, owned by the panel
  std::optional<ui::FocusHandle> page_focus;   // the page area's keyboard focus
  std::shared_ptr<SizeCell> size_cell;
};

// The whole panel, element "browser-panel". Buttons: "b-back", "b-forward", "b-reload", "b-take",
// "b-hand", "b-lend", "b-close", "b-open"; the page area "page" with the size probe, the picture and
// the message layer.
ui::Element render_browser_panel(const BrowserPanelModel& model, const Palette& palette, Actions& actions);

}  // namespace parvisel::views
