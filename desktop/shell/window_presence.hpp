#pragma once
// The main window is never closed while the program runs: its close button hides it when the status-bar
// item can bring it back, and minimises it otherwise (no status area, offscreen, PARVISEL_SNAPSHOT), so
// that the window can always be found again. bring_back shows it again wherever it went.
// macOS: the dock icon's click (QGuiApplication::applicationStateChanged) brings the hidden window back.
// Threading: the window's thread.
#include <QWidget>

#include <functional>

namespace parvisel::shell {

// Installs the close handler on a top-level window; has_tray is asked at each close. The handler lives
// as long as the window. Also keeps the application running while no window is visible.
void keep_window_on_close(QWidget* window, std::function<bool()> has_tray);

// Shows the window if hidden, restores it if minimised (keeping a maximised or full-screen state), raises
// it and asks for the keyboard focus.
void bring_back(QWidget* window);

}  // namespace parvisel::shell
