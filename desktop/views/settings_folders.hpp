#pragma once
// The Folders section of the settings panel: one row per shared folder with its mode buttons and "Stop
// sharing", "Share a folder…", and the refusal of the last folder the owner tried to share. A pure function
// of its model; built and clicked on the main thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// The modes in button order; button j of row i has the id "mode-<8 i + j>".
inline constexpr std::array<config::Mode, 4> kFolderModes{config::Mode::Read, config::Mode::Ask, config::Mode::Careful,
                                                          config::Mode::All};

struct FoldersModel {
  std::vector<config::Root> roots;  // the configuration copy's, in stored order
  std::string refusal;              // why the last folder picked was not shared; empty when it was
};

// The section's children in order: header, card, the "Share a folder…" row and, when there is one, the
// refusal. ("mode", 8 i + j) calls set_folder_mode(name, mode j), ("unshare", i) unshare_folder(name),
// "add-folder" share_folder_dialog.
std::vector<ui::Element> render_folders_section(const FoldersModel& model, const Palette& palette, Actions& actions);

// One row per folder, in list order.
std::vector<ui::Element> render_folder_rows(const std::vector<config::Root>& roots, const Palette& palette,
                                            Actions& actions);

// The four mode buttons of row `row`, each labelled with its word; the stored mode selects its own, and a
// word this version does not know selects none.
std::vector<ui::Element> render_mode_chips(std::size_t row, const config::Root& root, const std::string& share,
                                           const Palette& palette, Actions& actions);

}  // namespace parvisel::views
