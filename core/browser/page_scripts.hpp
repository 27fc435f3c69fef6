#pragma once
// The scripts put into pages, built in from scripts/*.js. Constant text; any thread.
#include <string_view>

namespace parvisel::browser::scripts {

// The control bar; defines the bar object in the world it runs in.
extern const std::string_view BAR;
// Numbers the elements the agent can act on and reads the page.
extern const std::string_view SNAPSHOT;
// A function of one reference: what that element is, or null.
extern const std::string_view ELEMENT_INFO;
// A function of the words on an element: where to click it, or {error}.
extern const std::string_view FIND_BY_TEXT;

}  // namespace parvisel::browser::scripts
