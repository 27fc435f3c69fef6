#pragma once
// The construction every screen before the chat shares (connecting, sign-in, agent picker, PIN pad): a
// heading over a body, the screen's further elements appended inside that block, and the block centred
// near the top of the stage. Pure functions of their arguments; main thread only (they build elements).
#include <string>

#include "desktop/ui/element.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// The heading (text colour) over the body (muted colour); callers append further children.
ui::Element render_screen_block(const Palette& palette, std::string heading, std::string body);

// The block centred horizontally, 72 px from the top (less when the stage is too short for the screen):
// the only thing a screen puts into the stage.
ui::Element render_screen(ui::Element block);

}  // namespace parvisel::views
