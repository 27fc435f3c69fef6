#pragma once
// The program's start: one running copy per configuration folder, the fonts and palette, the main window
// at its saved place with the root view, the keys, the status-bar item, and the quit that runs shutdown.
// Threading: the process's main thread; returns when the application has quit.
#include <vector>

#include "desktop/ui/focus.hpp"

namespace parvisel::shell {

inline constexpr const char* kApplicationId = "parvisel";

// The window's own keys: the text-size keys first, then quit, settings, find and the switcher.
std::vector<ui::KeyBinding> application_key_bindings();

// The whole run of the application; the process's exit status.
int run_application(int argc, char** argv);

}  // namespace parvisel::shell
