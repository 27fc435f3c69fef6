#pragma once
// What every section of the settings panel is built from: the section header, the card of rows, the
// framed holder of a setting's options, the setting row, and the palette tiles of the Look section.
// Builders only; main thread (they build elements of the frame being rendered).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/ui/element.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// A title in the title face and, when not empty, a description under it; colours 0x00RRGGBB.
ui::Element render_section_header(std::uint32_t title_colour, std::uint32_t description_colour, std::string title,
                                  std::string description);

// A card holding each element in its own padded box, the boxes after the first under a hairline.
ui::Element render_section_body(const Palette& palette, std::vector<ui::Element> rows);

// The framed holder of a setting's option buttons; the caller adds them.
ui::Element render_option_row(const Palette& palette);

// Title and description on the left, the control on the right.
ui::Element render_setting_row(std::string title, std::string description, ui::Element control, const Palette& palette);

// The miniature of one palette in its own colours, framed in the current palette's accent when selected.
ui::Element render_theme_preview(const Palette& tile, bool selected, const Palette& current);

// The tile ("theme", index) of one palette: its preview and its name. Selected when the palette does not
// follow the system and the tile's name is the current palette's.
ui::Element render_theme_row(std::size_t index, const Palette& tile, bool follow_system, const Palette& current);

}  // namespace parvisel::views
