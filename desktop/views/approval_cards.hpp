#pragma once
// The cards on which the owner answers the agent: the approval card for the front question of the
// broker's queue, the question card for the agent's own question, and the preview lines of a change.
// Each card keeps a head naming what is asked pinned above what scrolls; its answers show while that head
// is in view, whatever the rest is scrolled to. Pure functions of their models, built on the main thread
// inside a frame; the buttons answer through Actions with the id their card was drawn for, and only once
// the card's guard allows it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/look/look.hpp"
#include "core/policy/words.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/card_guard.hpp"
#include "desktop/views/long_body.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// What the approval card reads of the front question (`app::Pending` p) and its surroundings.
struct ApprovalCardModel {
  // The broker's serial of the request (Pending::serial), never the agent's id: an agent can cancel a
  // request and send another under the same id, and a card must not stay armed across that.
  std::string key;
  policy::Tool tool = policy::Tool::Read;  // p.tool
  std::string what;        // p.what, the plain-language description
  std::string preview;  // p.preview: a unified diff, the command lines, a save line, or an access request's reason
  // For an access request: the name the folder would be shared under (p.root, else config::share_name_for
  // the asked folder), and the request's own marker that it asks to lend the browser (p.args carries
  // "browser": true). A folder whose share name is "browser" is still a folder.
  std::string share_name;
  bool lends_browser = false;
  // For the browser: its action is one the owner keeps a level for (app::capability_of p.args "action"),
  // so "Always allow" is offered.
  bool browser_capability = false;
  std::string until_quit_label;  // app::choice_label(p.tool, p.root)
  std::size_t queue_length = 1;
  std::string agent_name;
  look::Look agent_look;
  // The box of the first lines, when they are too long to lay out at once, and the owner's whole preview
  // of this request once opened (open_card_box of each): each its pieces and its box's scroll state.
  std::shared_ptr<const WholeBody> first_lines;
  std::shared_ptr<const WholeBody> whole_preview;
  std::shared_ptr<CardGuard> guard;  // the root view's guard of the approval card's place
};

// What the question card reads of the agent's own question (`chat::Question`).
struct QuestionCardModel {
  std::string key;  // the question's serial (chat::Question::serial), for the same reason
  // The question as the agent sent it (chat::Question::text), borrowed for the frame.
  std::string_view text;
  std::string agent_name;
  std::shared_ptr<CardGuard> guard;  // the root view's guard of the question card's place
  // A long question the owner opened whole (open_card_box).
  std::shared_ptr<const WholeBody> whole;
};

// At most this many preview lines stand in the card; the rest behind "Show all".
inline constexpr std::size_t kPreviewLines = 14;
// A box of a card's lines (the first lines of a preview too long to set line under line, the whole preview,
// a long question opened whole) is this many lines high, and gives way down to two of them.
inline constexpr float kCardBoxLines = 16;

struct ApprovalLabels {
  std::string first;
  std::string second;  // empty: no "allow-folder" button
  bool always = false;
  std::string third;
};
ApprovalLabels approval_labels(const ApprovalCardModel& model);

// The lines of a preview: split at line feeds, a carriage return before one dropped, no empty line after
// a final line feed.
std::vector<std::string_view> preview_lines(std::string_view preview);

// One preview line, whole: added lines in the success colour, removed ones in the danger colour, the rest
// muted; diff lines in the monospace face. Wraps; invisible characters shown as escapes.
ui::Element render_diff_line(std::string_view line, const Palette& palette);

// The part of a preview the card shows at first: its first kPreviewLines lines.
std::string_view first_preview_lines(std::string_view preview);
// Whether those lines are too long to lay out in one frame (long_body), so that the card shows them in a
// box that lays out only the pieces in view, as it shows the whole preview.
bool first_lines_in_box(std::string_view preview);
// A card's box of lines over `text` in `window` (a preview's first lines, the whole preview, or a long
// question whole): its pieces of a few lines, none longer than a box lays out at once, and the scroll state
// of the box. The root view keeps it while the card shows it.
std::shared_ptr<const WholeBody> open_card_box(ui::Window& window, std::string_view text);

// The stable key of a card, from the id of the request or question it answers.
std::uint64_t card_key(std::string_view id);

ui::Element render_approval_card(const ApprovalCardModel& model, const Palette& palette, Actions& actions);
ui::Element render_question_card(const QuestionCardModel& model, const Palette& palette, Actions& actions);

}  // namespace parvisel::views
