#pragma once
// A message body too long to lay out in one frame: its head, and a "Show all" that opens the whole body
// in a box of its own height, cut into pieces that a virtual list builds only while they are in view.
// The window's thread then never lays out more than a box's worth of one message, and the layouts it
// keeps follow what is on screen, not what the agent sent. Built on the main thread inside a frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/ui/element.hpp"
#include "desktop/ui/virtual_list.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

// A body longer than either of these (in bytes as sent or as shown with its escapes) shows its head only,
// until the owner opens it.
inline constexpr std::size_t kLongBodyBytes = 8192;
inline constexpr std::size_t kLongBodyLines = 60;
// The head: at most this many lines, and bytes as shown with its escapes.
inline constexpr std::size_t kHeadLines = 24;
inline constexpr std::size_t kHeadBytes = 4096;
// A piece of an opened body: at most this many lines, and bytes as shown with its escapes (a longer line is
// cut between characters).
inline constexpr std::size_t kPieceLines = 16;
inline constexpr std::size_t kPieceBytes = 2048;
inline constexpr float kWholeBodyBoxPx = 360;
inline constexpr float kPieceEstimatePx = 120;

bool long_body(std::string_view text);

// The lines of a text: its line feeds, and one more for a last line without one.
std::size_t count_lines(std::string_view text);
// What a head or a card leaves out, and what an opened box holds: "… 3 more lines", "All 1 line".
std::string more_lines_text(std::size_t count);
std::string all_lines_text(std::size_t count);

// The first lines of a long body, never cut inside a character.
std::string_view body_head(std::string_view text);

// The byte ranges [start, end) of the pieces an opened body is shown in, in order; the line feed that
// ends a piece belongs to neither piece.
using BodyPieces = std::vector<std::pair<std::size_t, std::size_t>>;
BodyPieces body_pieces(std::string_view text);

// The root view's state of one opened body: its pieces and the scroll state of its box.
struct WholeBody {
  BodyPieces pieces;
  std::shared_ptr<ui::ListState> list;
};

// Opens a body: its pieces, and a box's list over them in `window`; line_px > 0 rests its offset on lines.
std::shared_ptr<const WholeBody> open_whole_body(ui::Window& window, std::string_view text, float line_px = 0);

// How much a long text holds beside what shows of it: under its head "… 19976 more lines" (or "… 2048 KB
// more" for a long line), opened "All 20000 lines".
std::string body_toggle_text(std::string_view text, bool open);
// Under a head or a box: that text, and the button that opens or closes the box. The text is named
// `said_name` when one is given.
ui::Element render_toggle_row(std::string said, ui::Element button, const Palette& palette,
                              std::string_view said_name = {});

// Under the head (closed) or the box (open): how much there is and the button that opens or closes it.
// `actions` may be absent (a tree built outside a window): the button then does nothing.
ui::Element render_body_toggle(std::int64_t seq, std::string_view text, bool open, const Palette& palette,
                               Actions* actions);

// The opened body: its pieces in a box that scrolls, only those in view built.
ui::Element render_whole_body(std::string_view text, const WholeBody& whole, const Palette& palette);

}  // namespace parvisel::views
