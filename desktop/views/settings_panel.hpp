#pragma once
// The settings panel: Look (palette tiles and conversation layout), Folders, Browser and Account, under a
// header with "Done", ending in the version and build line. A pure function of its model; built and
// clicked on the main thread.
#include <string>
#include <string_view>

#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"
#include "desktop/views/settings_browser.hpp"
#include "desktop/views/settings_folders.hpp"

namespace parvisel::views {

struct SettingsModel {
  bool follow_system = false;  // the palette follows the window appearance
  bool bubbles = true;         // conversation layout
  bool signed_in = false;      // a key is stored
  std::string account_email;
  FoldersModel folders;
  BrowserSettingsModel browser;
  // The last setting could not be saved (config.json did not read) and holds for this run only.
  bool kept_in_memory = false;
  // What the write said when config.json read but did not take it; empty when it did not read.
  std::string kept_write_failure;
};

// The frame "settings" with its column. The current palette is the one drawn with: its name selects a
// tile unless the palette follows the system. "done" calls reload_config, "theme-auto" match_system,
// ("theme", i) set_theme(i), "Bubbles" and "Columns" set_layout.
ui::Element render_settings_panel(const SettingsModel& model, const Palette& palette, Actions& actions);

// "Not signed in", "Signed in as {}" or "Signed in".
std::string account_line(bool signed_in, const std::string& account_email);

// Said under the header while a setting holds for this run only.
inline constexpr std::string_view kKeptInMemoryText =
    "This change holds until Parvisel quits: config.json could not be read, so it was not saved.";
// The same when the file read but the write failed, with what the system said.
std::string kept_unwritten_text(std::string_view failure);

}  // namespace parvisel::views
