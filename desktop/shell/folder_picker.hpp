#pragma once
// The system's folder picker for "Share a folder…": one folder, prompt "Share", answered later through a
// callback, so the window's thread never waits in a nested event loop.
// Threading: called and answered on the window's thread.
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace parvisel::shell {

// Calls `done` once with the folder's path as the file system spells it, or none when the owner
// cancelled; false when no picker could open (then `done` is never called).
using FolderPicker = std::function<bool(QWidget* parent, std::function<void(std::optional<std::string>)> done)>;

// Qt's folder dialog (the desktop's own where it offers one).
bool open_folder_picker(QWidget* parent, std::function<void(std::optional<std::string>)> done);

}  // namespace parvisel::shell
