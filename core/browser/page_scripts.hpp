#pragma once
// The scripts put into pages, built in from scripts/*.js. Constant text; any thread.
#include <string_view>

namespace parvisel::browser::scripts {

// The bar's world: the owner's guard (secret fields, numbered elements, checks on the agent's input),
// the answers to the agent's selectors and searches as the page without the bar gives them, then the
// control bar; defines these objects in the world it runs in.
extern const std::string_view kBar;
// A function of nothing that numbers the elements the agent can act on and reads the page.
extern const std::string_view kSnapshot;
// A function of one reference: what that element is, or null.
extern const std::string_view kElementInfo;
// A function of the words on an element: where to click it, or {error}; with a second function,
// that function's answer for the element found.
extern const std::string_view kFindByText;
// A function of an element (or a point) and what the agent will do with it: where to act, once it is
// checked to be what the owner sees there and the guard is armed, or {error}; null for no element.
extern const std::string_view kAim;

}  // namespace parvisel::browser::scripts
