#pragma once
// Registration of the fonts built into the program.
#include <span>

#include "core/util/result.hpp"
#include "desktop/views/embedded_assets.hpp"

namespace parvisel {

// Registers the six built-in fonts as one batch; when the text system refuses them, writes
// "parvisel: fonts not loaded: {}" to standard error and carries on with the system's families.
void register_fonts();
void register_fonts(std::span<const assets::Blob> files);

// Registers font files with the text system; fails naming the files it refused.
Status register_font_files(std::span<const assets::Blob> files);

}  // namespace parvisel
