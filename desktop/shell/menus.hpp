#pragma once
// The window's menu bar: the application's menu (updates, settings, quit), Edit (the text inputs' own
// commands) and View (text size). Each item dispatches the same named action its key does, so a menu and a
// key always do one thing; the keys are shown beside the items but bound only by the window.
// macOS: the global menu bar; the application menu's items need QAction menu roles (Preferences, Quit).
// Threading: made and used on the window's thread.
#include <QMenuBar>

#include "desktop/ui/window.hpp"

namespace parvisel::shell {

// Fills the bar for the window whose root view handles the actions.
void install_menus(QMenuBar& bar, ui::Window& window);

// The Edit menu's command on the focused text input ("undo", "redo", "cut", "copy", "paste", "select all");
// "copy" with no text input focused copies a message body's selection. True when something took it.
bool edit_command(ui::Window& window, std::string_view command);

}  // namespace parvisel::shell
