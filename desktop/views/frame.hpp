#pragma once
// The main view frame: the root element "desk" with its fonts and window-wide actions, the title bar, the
// body row that takes dropped files, and the rules that decide which region appears where. The regions
// themselves come in the model already built, so the frame knows none of their insides. Pure function of
// its model; built and handled on the main thread.
#include <QString>

#include <optional>
#include <string>

#include "desktop/ui/element.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// The narrowest window that docks the side bar.
inline constexpr float kSideBarMinViewportPx = 760;
// The main column's width beside the browser panel.
inline constexpr float kMainColumnBesideBrowserPx = 400;

// What the title bar shows of the open session.
struct SessionTitle {
  std::string agent_name;
  Face face;
  std::string phrase;    // what the agent says it is doing ("stopping"), or empty
  bool waiting = false;  // the agent's turn runs
  std::string activity;  // the work the broker runs for the agent, or empty
  bool paused = false;   // lending is paused
};

// The title bar's second line: the phrase, the turn, the work, the pause, or where the agent works.
std::string status_line(const SessionTitle& session);

struct FrameModel {
  std::optional<SessionTitle> session;  // present while a session is open
  bool settings_open = false;
  bool side_open = false;
  bool browser_open = false;  // the browser panel's open flag
  float viewport_width = 0;   // the window's width in logical pixels
  QString ui_font;
  std::optional<ui::FocusHandle> focus;  // the root element's keyboard focus, owned by the root view
  std::optional<std::string> notice;

  // Regions drawn by their own views, each present when the root view built it this frame.
  std::optional<ui::Element> stage_screen;  // the screen of the stage (connecting, sign-in, picker)
  std::optional<ui::Element> settings_panel;
  std::optional<ui::Element> chat_column;  // carries the find bar and the notice itself
  std::optional<ui::Element> typing_row;
  std::optional<ui::Element> question_card;
  std::optional<ui::Element> approval_card;
  std::optional<ui::Element> composer;
  std::optional<ui::Element> side_bar;
  std::optional<ui::Element> browser_panel;
  std::optional<ui::Element> switcher;
};

// The whole window. Takes the model by value: its regions move into the tree. The root element "desk"
// answers the actions "parvisel::CopyMessage", "parvisel::FindInChat", "parvisel::OpenSwitcher" and
// "parvisel::QuoteMessage", registered in that order.
ui::Element render_frame(FrameModel model, const Palette& palette, Actions& actions);

// The notice under the main content, in the danger colour; the chat column places it itself.
ui::Element render_notice_line(const std::string& notice, const Palette& palette);

}  // namespace parvisel::views
