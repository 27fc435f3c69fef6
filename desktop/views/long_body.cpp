/*
 * Decides whether a body is too long to show whole, cuts its head, and splits an opened body into
 * pieces for a virtual list. Limits are checked on raw bytes and again on the escaped text, since
 * escapes widen it. Pieces are byte offsets, not copies, so render_whole_body must get the same
 * text that open_whole_body was given.
 */
#include "desktop/views/long_body.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/util/text.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::px;
using ui::rem;

namespace {

// The largest cut at or before `at` that does not fall inside a UTF-8 sequence.
std::size_t char_boundary(std::string_view text, std::size_t at) {
  // Bytes of the form 10xxxxxx continue a character, so the cut steps back over them: in a text
  // starting with a two-byte letter, a cut at 1 becomes 0. A cut at the text's end stays there.
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// The end of text[at, end) cut where its escaped text (as a body shows it) reaches max_bytes: an escape is
// several bytes wide, so a head or a piece of control characters would otherwise lay out five times its size.
std::size_t shown_end(std::string_view text, std::size_t at, std::size_t end, std::size_t max_bytes) {
  return at + text::shown_head_size(text.substr(at, end - at), max_bytes, text::Layout::Lines);
}

// A line the head shows only in part counts as shown, so when no whole line is left out the rest
// is given in KB, rounded up: 10000 bytes on one line under a head of 4096 leave 5904, which reads
// "6 KB more".
std::string more_text(std::string_view text, std::string_view head, std::size_t total) {
  const std::size_t shown = count_lines(head);
  if (total > shown) return more_lines_text(total - shown);
  const std::size_t kb = (text.size() - head.size() + 1023) / 1024;
  return "… " + std::to_string(kb) + " KB more";
}

}  // namespace

std::size_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  // memchr's pace: a body of megabytes is counted in a fraction of a frame.
  std::size_t feeds = 0;
  // The step past each feed may land on the end; memchr then searches zero bytes, returns null and
  // ends the loop.
  for (const char *at = text.data(), *end = text.data() + text.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr; ++at) {
    ++feeds;
  }
  return text.back() == '\n' ? feeds : feeds + 1;
}

std::string more_lines_text(std::size_t count) {
  return "… " + std::to_string(count) + (count == 1 ? " more line" : " more lines");
}

std::string all_lines_text(std::size_t count) {
  return "All " + std::to_string(count) + (count == 1 ? " line" : " lines");
}

// The raw size is tested first, so the escaping and the count below never run over more than
// kLongBodyBytes. Feeds are counted, not lines: the 60th feed makes a body long, while 60 short
// lines without a final feed hold only 59.
bool long_body(std::string_view text) {
  if (text.size() > kLongBodyBytes) return true;
  if (shown_end(text, 0, text.size(), kLongBodyBytes) < text.size()) return true;
  std::size_t lines = 0;
  for (char c : text) {
    if (c == '\n' && ++lines >= kLongBodyLines) return true;
  }
  return false;
}

std::string_view body_head(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < kHeadLines && end < text.size(); ++line) {
    const std::size_t feed = text.find('\n', end);
    if (feed == std::string_view::npos) {
      end = text.size();
      break;
    }
    // Each line but the last of the head takes its feed along; the 24th stops in front of it.
    end = feed + (line + 1 < kHeadLines ? 1 : 0);
  }
  // The raw cut comes first, so shown_end has at most kHeadBytes to escape. The feeds stripped
  // afterwards count as left out, and a body of feeds alone gets an empty head.
  if (end > kHeadBytes) end = char_boundary(text, kHeadBytes);
  end = shown_end(text, 0, end, kHeadBytes);
  while (end > 0 && text[end - 1] == '\n') --end;
  return text.substr(0, end);
}

// Each round takes up to 16 lines from `at`, stores their range and goes on behind it. Twenty
// lines of "abcd", each with a feed, give [0, 79) and [80, 99); one ASCII line of 5000 bytes gives
// [0, 2048), [2048, 4096) and [4096, 5000).
BodyPieces body_pieces(std::string_view text) {
  BodyPieces out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    for (std::size_t line = 0; line < kPieceLines && end < text.size(); ++line) {
      const std::size_t feed = text.find('\n', end);
      const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
      if (line_end - at > kPieceBytes) {
        // A piece never grows past its bytes: a long line is cut, and the lines before it go alone.
        end = line > 0 ? end : char_boundary(text, at + kPieceBytes);
        if (end == at) end = std::min(text.size(), at + kPieceBytes);  // not UTF-8: cut all the same
        break;
      }
      end = line_end;
      if (feed == std::string_view::npos) break;
      if (line + 1 < kPieceLines) end = feed + 1;
    }
    // Escapes can end the piece sooner; what they push out opens the next piece, because `at`
    // moves on to this end.
    end = shown_end(text, at, end, kPieceBytes);
    std::size_t shown = end;
    if (shown > at && text[shown - 1] == '\n') --shown;
    out.emplace_back(at, shown);
    at = end;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return out;
}

std::string body_toggle_text(std::string_view text, bool open) {
  const std::size_t lines = count_lines(text);
  return open ? all_lines_text(lines) : more_text(text, body_head(text), lines);
}

ui::Element render_toggle_row(std::string said, ui::Element button, const Palette& palette,
                              std::string_view said_name) {
  return ui::div()
      .flex_row()
      .flex_wrap()
      .items_center()
      .gap(rem(0.5))
      .padding_top(rem(0.25))
      .min_w(px(0))
      .child((said_name.empty() ? ui::div() : render_named_div(said_name))
                 .text_color(palette.color(slot::kMuted))
                 .text_size(rem(0.75))
                 .child(std::move(said)))
      .child(std::move(button));
}

ui::Element render_body_toggle(std::int64_t seq, std::string_view text, bool open, const Palette& palette,
                               Actions* actions) {
  // The element id needs an unsigned index, so a negative seq becomes 0 there; the click still
  // passes seq unchanged.
  const auto index = static_cast<std::uint64_t>(std::max<std::int64_t>(seq, 0));
  ui::Element button = render_text_button("body", open ? "Show less" : "Show all", false, palette)
                           .id(open ? "body-less" : "body-all", index);
  if (actions) {
    button = std::move(button).on_click(
        later(*actions, [seq, open](Actions& a, const ui::ClickEvent&, ui::EventContext& cx) {
          // Asks for the opposite of the state this button was built in, and keeps the click from
          // also reaching an element around it.
          a.show_whole_message(seq, !open);
          cx.stop_propagation();
        }));
  }
  return render_toggle_row(body_toggle_text(text, open), std::move(button), palette);
}

// The list's row count is fixed to the pieces cut here: 20000 short lines make 1250 rows.
std::shared_ptr<const WholeBody> open_whole_body(ui::Window& window, std::string_view text, float line_px) {
  BodyPieces pieces = body_pieces(text);
  auto list = std::make_shared<ui::ListState>(window, pieces.size(), kPieceEstimatePx);
  if (line_px > 0) list->set_line(line_px);
  return std::make_shared<const WholeBody>(WholeBody{std::move(pieces), std::move(list)});
}

ui::Element render_whole_body(std::string_view text, const WholeBody& whole, const Palette& palette) {
  // Called inside this frame only: the text outlives every call of the builder.
  ui::RowBuilder piece = [text, &pieces = whole.pieces, escapes = palette.color(slot::kDanger)](std::size_t row) {
    if (row >= pieces.size()) return ui::div();
    const auto [from, to] = pieces[row];
    // Both ends are clamped to the text, so a range past its end yields an empty row instead of a
    // throwing substr.
    const std::size_t a = std::min(from, text.size()), b = std::min(std::max(from, to), text.size());
    return ui::div().min_w(px(0)).child(OutsideText(escapes).lines(text.substr(a, b - a), kWholeText).element());
  };
  return ui::div()
      .flex_col()
      .min_w(px(0))
      .h(px(kWholeBodyBoxPx))
      .padding_x(rem(0.5))
      .rounded(rem(0.5))
      .border(1)
      .border_color(palette.color(slot::kBorder))
      .child(ui::virtual_list(whole.list, piece).flex_1().min_h(px(0)));
}

}  // namespace parvisel::views
