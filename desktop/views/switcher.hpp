#pragma once
// The switcher: the floating box over the whole window through which the owner jumps to a thread, an
// agent, a folder or a file, with its query input and the ranked rows. A pure function of its model,
// built on the main thread inside a frame; the candidates, the ranking and the loader are the root
// view's, copied into the model, and a pick is the root view's to carry out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/element.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

inline constexpr std::string_view kSwitcherPlaceholder = "Jump to a thread, agent, folder or file";
inline constexpr std::size_t kSwitcherRows = 40;
// A file is never opened itself: picking it opens the folder that holds it, and its row says so.
inline constexpr std::string_view kFilePickHint = "opens its folder";

enum class SwitcherKind : std::uint8_t { Thread, Agent, Folder, File };
// "Thread", "Agent", "Folder" or "File".
std::string_view kind_label(SwitcherKind kind);

// What a row shows of one candidate.
struct SwitcherRow {
  SwitcherKind kind = SwitcherKind::Thread;
  std::string title;
  std::string detail;  // may be empty
};

struct SwitcherModel {
  const ui::Input* input = nullptr;     // the root view's query input
  std::vector<SwitcherRow> candidates;  // in the order they were gathered
  std::vector<std::size_t> ranked;      // candidate indices, best first
  bool loading = false;                 // threads and agents are still being fetched
};

ui::Element render_switcher(const SwitcherModel& model, const Palette& palette, Actions& actions);
// One row for each of the first 40 ranked candidates that exist, in ranked order, each under the id
// ("pick", candidate index).
std::vector<ui::Element> render_switcher_rows(const SwitcherModel& model, const Palette& palette, Actions& actions);

}  // namespace parvisel::views
