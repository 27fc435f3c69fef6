#pragma once
// One entry of the transcript: a service message, a status line, the owner's message being sent or a
// group of desk notes, in the bubbles or the columns layout. Pure functions of their models, built on
// the main thread inside a frame; the row around an entry (reactions, motion, pointer handlers, the
// message menu) is the row builder's.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/item.hpp"
#include "core/look/look.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/ui/text_view.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/long_body.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// What one entry reads: its item, borrowed from the transcript for the frame that builds the entry (a
// message may be megabytes: a frame never copies it), and a copy of the little it needs of its
// surroundings.
struct EntryModel {
  const chat::Item* item = nullptr;  // none past the end of the transcript: an empty element
  std::size_t index = 0;
  std::optional<std::string> previous_sender;  // sender_key of the item before it (none at index 0)
  look::Look agent_look;
  bool bubbles = true;
  bool highlight = false;  // the item the window last jumped to for a find or switcher hit
  bool opened = false;     // a desk-notes group the owner opened
  std::filesystem::path handed_dir;  // handed::dir(), where handed pictures are looked for
  std::optional<ui::TextSelection> selection;  // the root view's; message bodies are selectable in it
  // A long body's: the root view's state of it while the owner has it open, and the root view, which a
  // "Show all" asks (none in a tree built outside a window).
  std::shared_ptr<const WholeBody> whole_body;
  std::weak_ptr<Actions> actions;
};

// The model of the entry at `index` of the transcript's items.
EntryModel entry_model(const std::deque<chat::Item>& items, std::size_t index, const look::Look& agent_look,
                       bool bubbles, bool highlight, const std::set<std::uint64_t>& expanded_groups,
                       std::filesystem::path handed_dir);

// "agent", "ch:" and the sender, or "me" for the owner's messages; none for status lines and notes.
std::optional<std::string> sender_key(const chat::Item& item);

ui::Element render_entry(const EntryModel& model, const Palette& palette);

// One picture per path, at most 240 x 160 px, appended to `children` in order.
void render_thumbnails(std::vector<ui::Element>& children, const std::vector<std::filesystem::path>& pictures);

// One line of an opened desk-notes group; a line that begins with "✗" in the failure colour.
ui::Element render_checklist_line(const std::string& line, QColor normal, QColor failure);

// The body of a service message under its id ("msg", seq): a text view in the root view's selection,
// selected in the accent at 0.3. Without a selection (a tree built outside a window) the same text,
// wrapped and not selectable. Either way its invisible characters show as escapes (OutsideText::lines).
// A long body (long_body) is shown by render_entry as its head in this, and under it how much more there
// is with "Show all"; opened, the whole body in its box with "Show less".
ui::Element message_body(std::int64_t seq, std::string_view text, const std::optional<ui::TextSelection>& selection,
                         const Palette& palette);

}  // namespace parvisel::views
