#pragma once
// The side bar: whether this computer is lent and the pause, the shared folders with "Share a folder…",
// the browser lending section, the update area, the account block and the version line. A pure function
// of its model; built and clicked on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config/words.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// One shared folder as the side bar lists it.
struct SideFolder {
  std::string name;
  config::StoredMode mode;
};

// What the update area shows of the self-update.
struct UpdateShown {
  enum class Kind : std::uint8_t { Idle, Checking, UpToDate, Available, Installing, Notice };
  Kind kind = Kind::Idle;
  std::string version;  // Available: the verified release's version
  std::string text;     // Installing: progress or failure; Notice: the notice
  std::string page;     // Notice: the page address, may be empty
};

struct SideSession {
  bool paused = false;      // lending paused by the owner
  std::string status_line;  // the link's one-line status, may be empty
  bool linked = false;      // the link said hello and has not dropped since
};

struct SideBarModel {
  std::optional<SideSession> session;  // present while a session is open
  // The session's own copy of the shares while one is open, else the configuration's.
  std::vector<SideFolder> folders;
  bool signed_in = false;  // a key is stored
  std::string account_email;
  UpdateShown update;
  std::optional<ui::Element> browser_section;  // the lending line, drawn only while a session is open
};

// The column "side". Takes the model by value: the browser section moves into the tree. "pause" calls
// toggle_pause, "add-folder-side" share_folder_dialog, "b-update" install_update, "b-update-page" open_page
// with the address drawn, "switch" switch_agent and "signout" sign_out.
ui::Element render_side_bar(SideBarModel model, const Palette& palette, Actions& actions);

// One row per folder, in list order: the name, cut on one line, and the mode chip.
std::vector<ui::Element> render_side_folder_rows(const std::vector<SideFolder>& folders, const Palette& palette);

// The status row's dot slot and text.
struct LendingStatus {
  std::size_t dot_slot;
  std::string text;
};
LendingStatus lending_status(const std::optional<SideSession>& session);

}  // namespace parvisel::views
