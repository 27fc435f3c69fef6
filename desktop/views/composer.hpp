#pragma once
// The composer at the foot of the main column: the chips of the files waiting to go with the next
// message, the one-line field, "Stop" while the agent works and the round send button; and, above it
// while the agent works and nothing waits for the owner, the typing indicator. Pure functions of their
// models, built on the main thread inside a frame; the field itself is the root view's hosted input.
#include <QMimeData>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/handed/handed.hpp"
#include "core/look/look.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

inline constexpr std::string_view kComposerPlaceholder = "Write a message…";

struct ComposerModel {
  const ui::Input* input = nullptr;  // the root view's composer input
  std::string text;                  // its text now
  std::vector<handed::Handed> attachments;
  std::filesystem::path handed_dir;  // handed::dir(), where the attachments lie
  bool agent_busy = false;           // a session is open and the agent works on a reply
};

// Something to send: text beyond white space, or an attachment.
bool can_send(std::string_view text, const std::vector<handed::Handed>& attachments);

ui::Element render_composer(const ComposerModel& model, const Palette& palette, Actions& actions);

// The chip of attachment `index`: its picture or a paperclip, its name on one line and its kind, and
// the remove button "unchip".
ui::Element render_attachment_chips(std::size_t index, const handed::Handed& file,
                                    const std::filesystem::path& handed_dir, const Palette& palette, Actions& actions);

// The composer input's paste hook: files copied in another program, else the clipboard's picture, are
// handed over in a job (true: the paste is taken); anything else goes in as text (false).
bool paste_pictures(const QMimeData& mime, Actions& actions);

// The agent works on a reply and neither an approval nor a question of the agent waits for the owner.
bool shows_typing(bool agent_busy, bool questions_queued, bool agent_question);

inline constexpr float kTypingCycleS = 1.1f;
inline constexpr float kTypingLag = 0.18f;  // of a cycle, from one dot to the next

// The typing indicator: the agent's avatar and three pulsing dots.
ui::Element render_typing_indicator(const look::Look& agent_look, const Palette& palette);
ui::Element render_typing_dots(std::size_t index, const Palette& palette);
// One dot at cycle progress p: a half-sine lift and brightening over the first 40 % of its cycle.
ui::Element typing_dot_pulse(float progress, std::size_t index, ui::Element dot);

}  // namespace parvisel::views
