#pragma once
// The one door through which a folder becomes shared, and the folders that never are.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/util/result.hpp"

namespace parvisel::policy {

// Why a folder is never shared (the whole disk, the home folder, a private folder, Parvisel's own
// settings), or none. A path that cannot be made canonical gives none.
std::optional<std::string> share_refusal(const std::filesystem::path& folder);

}  // namespace parvisel::policy

namespace parvisel::config {

// Checks name and folder, then adds the root (replacing one of the same name) at the end.
// Gives the folder's canonical path or a refusal text; config is changed only on success.
Result<std::filesystem::path> share(Config& config, std::string_view name, const std::filesystem::path& folder,
                                    Mode mode);

// A share name for the folder that no root of config has yet.
std::string share_name_for(const Config& config, const std::filesystem::path& folder);

// The name `view` gives `folder` (the handed files' share aside); empty when it shares it under none.
std::string granted_share_name(const Config& view, const std::filesystem::path& folder);

// The owner's yes to share `folder` at `mode`, put into `config`. `view` is the owner's latest choices
// (the window's copy of the file, with those the file has not taken yet): under `name` (a raise), else the
// name the view gives the folder (unless config gives it to another folder), else a new name free in
// both, chosen into `name`; never below the mode that share has in both.
Result<std::filesystem::path> grant_share(Config& config, std::string& name, const std::filesystem::path& folder,
                                          Mode mode, const Config& view);

struct ShareGrant {
  Status saved = fail("not written yet");  // the result of saving config.json
  std::optional<std::string> refusal;  // why the folder was not shared, if it was not
  Mode mode = Mode::Read;               // the mode stored, when it was

  bool stored() const { return saved && !refusal; }
};

// Under a SaveLock: load (checked: a file that does not load fails the grant and is left as it is),
// grant_share, save.
ShareGrant store_granted_share(std::string& name, const std::filesystem::path& folder, Mode mode, const Config& view);

}  // namespace parvisel::config
