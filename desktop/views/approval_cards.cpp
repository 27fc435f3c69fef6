#include "desktop/views/approval_cards.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "core/util/text.hpp"
#include "desktop/ui/animation.hpp"
#include "desktop/ui/recorder.hpp"
#include "desktop/ui/virtual_list.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/face.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

constexpr std::chrono::milliseconds kCardSlide{280};
// A line of the cards' text (the root's 0.875 rem at its 1.45 line height), in rem. However little room
// the window leaves, a card's body under its head keeps two lines in view (or all of it when shorter) and
// scrolls the rest: of the question, or of the preview.
constexpr float kLineRem = 0.875f * 1.45f;
constexpr float kBodyKeptLines = 2;
// A request's title: its head's line and, under it, at most three more lines of it in view.
constexpr float kTitleLines = 4;
// What a request's title lays out of its description, as shown: the broker names a place in at most 4096
// bytes as shown, beside a command's first characters or a tool's name, so the whole description fits.
constexpr std::size_t kTitleShownBytes = 8192;
// The rest of a request's title is laid out this much narrower than its head's line: more than the "…" that
// cuts the head's line takes.
constexpr float kHeadCutRoomPx = 16;
// A box built outside a window (no root view keeps its state) shows this many of its pieces.
constexpr std::size_t kPiecesWithoutBox = 2;

std::string capitalised_allow(std::string label) {
  if (auto at = label.find("allow"); at != std::string::npos) label[at] = 'A';
  return label;
}

// A text button whose label comes from outside (a share or folder name): escaped like every such text.
ui::Element card_button(std::string_view name, std::string_view label, bool primary, const Palette& palette) {
  ui::Element b = render_text_button(name, "", primary, palette).min_w(px(0)).max_w(percent(100));
  b.kids().back() = outside_text(label, palette.color(slot::kDanger));
  return b;
}

// Answers through `answer` only when the guard counted this card's own press.
template <class Answer>
ui::Element guarded(ui::Element button, const std::shared_ptr<CardGuard>& guard, const std::string& id,
                    Actions& actions, Answer answer) {
  std::weak_ptr<CardGuard> weak = guard;
  return std::move(button)
      .on_mouse_down(ui::MouseButton::Left,
                     [weak, id](const ui::MouseDownEvent&, ui::EventContext&) {
                       if (auto g = weak.lock()) g->press(id);
                     })
      .on_click(later(actions, [weak, id, answer](Actions& a, const ui::ClickEvent&, ui::EventContext&) {
        auto g = weak.lock();
        if (g && g->release(id)) answer(a, id);
      }));
}

// The outer row and the card of both kinds, sliding in once per request.
ui::Element card_frame(std::string_view animation_name, std::string_view box_name, std::string_view id,
                       std::vector<ui::Element> content, const Palette& palette) {
  ui::Element card = render_indexed_div(box_name, card_key(id))
                         .w(percent(100))
                         .max_w(px(780))
                         .min_w(px(0))
                         .padding(rem(1))
                         .rounded(rem(1))
                         .border(1)
                         .border_color(palette.color(slot::kAccent))
                         .bg(palette.color(slot::kRaised))
                         .shadow({ui::BoxShadow{{0, 4}, 6, -1, QColor(0, 0, 0, 26)},
                                  ui::BoxShadow{{0, 2}, 4, -2, QColor(0, 0, 0, 26)}})
                         .flex_col()
                         .gap(rem(0.5))
                         .min_h_from_items()
                         .children(std::move(content));
  // The card may be shorter than its content, down to its head, the first lines of its body and its
  // buttons (its body then scrolls): the composer and the card's own buttons always stay in the window,
  // however much the agent sends. A column centring the card, so that its least height is the card's.
  ui::Element row = render_indexed_div(animation_name, card_key(id))
                        .w(percent(100))
                        .min_h_from_items()
                        .flex_col()
                        .items_center()
                        .padding_x(rem(1))
                        .padding_bottom(rem(0.5))
                        .child(std::move(card));
  const std::string key = row.id_text();
  const ui::Animation slide{kCardSlide, false, ease_out_quint};
  return ui::animate(key, slide, std::move(row),
                     [](ui::Element e, float p) { return slide_in(std::move(e), p, kCardRisePx); });
}

// The id of a card's head, which its answers show with.
std::string head_id(std::string_view head_name, std::string_view id) {
  return std::string(head_name) + "-" + std::to_string(card_key(id));
}

// The head of the approval card, pinned above the scrolling preview: the agent's face and one line naming
// what is asked ("Ada wants to write docs/…"), cut at its end when longer. Under that line the rest of the
// title scrolls on its own, a few lines high, so that however long it is (a long path), the head and the
// buttons fit the card's least height together. The rest is the whole title laid out a line up, its first
// line under the head's: laid out a little narrower than the head's line, which it continues, so no word
// falls between the head's cut and the rest.
ui::Element header(const ApprovalCardModel& m, const Palette& palette) {
  auto title = [&] {
    return OutsideText(palette.color(slot::kDanger))
        .outside(m.agent_name)
        .plain(" wants to ")
        .outside(m.what, kTitleShownBytes)
        .element();
  };
  ui::Element lines =
      ui::div()
          .flex_col()
          .flex_1()
          .min_w(px(0))
          .text_size(rem(0.875))
          .font_weight(600)
          .text_color(palette.color(slot::kText))
          .child(ui::div().id("card-line", card_key(m.key)).min_w(px(0)).text_ellipsis().child(title()))
          .child(
              ui::div()
                  .id("card-what", card_key(m.key))
                  .min_w(px(0))
                  .max_h(rem((kTitleLines - 1) * kLineRem))
                  .overflow_y_scroll()
                  .scroll_thumb_room()
                  .whole_lines()
                  .padding_right(px(kHeadCutRoomPx))
                  .child(render_indexed_div("card-title", card_key(m.key)).margin_top(rem(-kLineRem)).child(title())));
  ui::Element row = render_indexed_div("card-head", card_key(m.key))
                        .flex_row()
                        .items_center()
                        .gap(rem(0.5))
                        .child(render_avatar(face_of(m.agent_look), palette, 22))
                        .child(std::move(lines));
  if (m.queue_length >= 2) {
    row.add_child(render_pill(ui::text("+" + std::to_string(m.queue_length - 1) + " waiting"), palette));
  }
  return row;
}

std::size_t line_colour(std::string_view line) {
  return line.starts_with('+') ? slot::kSuccess : line.starts_with('-') ? slot::kDanger : slot::kMuted;
}

// The lines of preview[from, to), a piece of a boxed preview, as one text coloured line by line: a piece
// that goes on with a line cut before it takes that line's colour. A carriage return before a line feed
// is dropped, as preview_lines drops it.
ui::Element preview_piece(std::string_view preview, std::size_t from, std::size_t to, const Palette& palette) {
  const std::size_t start = from == 0 || preview[from - 1] == '\n' ? from : preview.rfind('\n', from - 1) + 1;
  OutsideText shown(palette.color(slot::kDanger));
  std::vector<ui::TextRun> runs;
  for (std::size_t at = from, line_start = start;;) {
    const std::size_t feed = preview.find('\n', at);
    const std::size_t end = std::min(feed, to);
    std::string_view line = preview.substr(at, end - at);
    if (end == feed && line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t begin = shown.text().size();
    const std::size_t escapes = shown.runs().size();
    shown.outside(line, kWholeText);
    // The line's colour on the stretches between its escapes.
    const QColor colour = palette.color(line_colour(preview.substr(line_start)));
    std::size_t plain = begin;
    for (std::size_t k = escapes; k < shown.runs().size(); ++k) {
      if (shown.runs()[k].start > plain)
        runs.push_back(ui::TextRun{plain, shown.runs()[k].start, std::nullopt, colour});
      plain = shown.runs()[k].end;
    }
    if (shown.text().size() > plain) runs.push_back(ui::TextRun{plain, shown.text().size(), std::nullopt, colour});
    if (end == to) break;
    shown.plain("\n");
    at = line_start = feed + 1;
  }
  runs.insert(runs.end(), shown.runs().begin(), shown.runs().end());
  std::sort(runs.begin(), runs.end(), [](const ui::TextRun& a, const ui::TextRun& b) { return a.start < b.start; });
  std::string text = shown.text();
  return ui::div().min_w(px(0)).child(ui::styled_text(std::move(text), std::move(runs)));
}

// Builds piece `row` of `pieces` over `text`.
using PieceBuilder = std::function<ui::Element(std::string_view text, std::size_t from, std::size_t to)>;

// A card's box of lines in pieces, in place of the card's scrolling body (one scroller, never one inside
// another): named per request like that body, so the box of a new request opens at its first line. Only
// the pieces in view are built, each clear of the box's thumb; it rests on whole lines at any height it is
// given, down to two of them. Without a box's state (a tree built outside a window) it shows its first
// pieces.
ui::Element card_box(std::string_view name, std::string_view list_name, std::string_view id, std::string_view text,
                     const WholeBody* whole, const PieceBuilder& piece_of) {
  ui::Element box = render_indexed_div(name, card_key(id))
                        .flex_col()
                        .min_w(px(0))
                        .h(rem(kCardBoxLines * kLineRem))
                        .min_h(rem(kBodyKeptLines * kLineRem))
                        .whole_lines();
  if (!whole) {
    const BodyPieces pieces = body_pieces(text);
    for (std::size_t i = 0; i < pieces.size() && i < kPiecesWithoutBox; ++i) {
      box.add_child(piece_of(text, pieces[i].first, pieces[i].second));
    }
    return std::move(box).overflow_hidden();
  }
  // Called inside this frame only: the text and the pieces outlive every call of the builder.
  ui::RowBuilder piece = [text, &pieces = whole->pieces, &piece_of](std::size_t row) {
    if (row >= pieces.size()) return ui::div();
    const auto [from, to] = pieces[row];
    const std::size_t a = std::min(from, text.size()), b = std::min(std::max(from, to), text.size());
    return piece_of(text, a, b).padding_right(px(ui::kScrollThumbRoomPx));
  };
  return std::move(box).child(
      ui::recorded(ui::virtual_list(whole->list, piece).id(list_name, card_key(id)).flex_1().min_h(px(0))));
}

// What the agent sends, under the card's head: the part that scrolls, in whole lines beside its thumb,
// when the window is too short for all of it, keeping its first `lines` lines. Named per request, so a new
// card never opens where an earlier one was scrolled.
ui::Element card_body(std::string_view name, std::string_view id, float lines, ui::Element content) {
  return render_indexed_div(name, card_key(id))
      .flex_col()
      .min_w(px(0))
      .min_h_within_content(rem(lines * kLineRem))
      .overflow_y_scroll()
      .scroll_thumb_room()
      .whole_lines()
      .child(std::move(content));
}

// What answers a card shows only while the card's head is in view.
ui::Element answers_row(std::string_view head_name, std::string_view id) {
  return ui::div().flex_row().flex_wrap().gap(rem(0.5)).min_w(px(0)).shown_with(head_id(head_name, id));
}

// The preview, under the head: an access request's reason as one paragraph; otherwise its first lines, each
// whole, set line under line in the face of the whole preview, or in a box that lays out only what it
// shows when they are too long for a frame; and opened, the whole preview in that box. The line that says
// how much is left out goes to `toggle_row`, below, so nothing cuts it off.
// "Show all" while only the head shows, "Show less" while the whole does; a press turns it over.
ui::Element whole_toggle(std::string_view name, bool open, const std::string& id,
                         void (Actions::*show)(std::string, bool), const Palette& palette, Actions& actions) {
  return render_text_button(std::string(name) + (open ? "-less" : "-all"), open ? "Show less" : "Show all", false,
                            palette)
      .on_click(later(
          actions, [id, open, show](Actions& a, const ui::ClickEvent&, ui::EventContext&) { (a.*show)(id, !open); }));
}

void add_preview(std::optional<ui::Element>& body, std::optional<ui::Element>& toggle_row, const ApprovalCardModel& m,
                 const Palette& palette, Actions& actions) {
  const QColor danger = palette.color(slot::kDanger);
  if (m.tool == policy::Tool::RequestAccess) {
    if (!m.preview.empty()) {
      body = card_body("card-body", m.key, kBodyKeptLines,
                       render_named_div("preview-reason")
                           .min_w(px(0))
                           .text_color(palette.color(slot::kMuted))
                           .child(outside_text(m.preview, danger)));
    }
    return;
  }
  PieceBuilder piece = [&palette](std::string_view text, std::size_t from, std::size_t to) {
    return preview_piece(text, from, to, palette);
  };
  auto boxed = [&](std::string_view text, const WholeBody* whole) {
    return card_box("card-body", "preview", m.key, text, whole, piece).font_family(family(kFontMono));
  };
  const std::vector<std::string_view> lines = preview_lines(m.preview);
  const bool more = lines.size() > kPreviewLines;
  if (more && m.whole_preview) {
    body = boxed(m.preview, m.whole_preview.get());
  } else if (first_lines_in_box(m.preview)) {
    body = boxed(first_preview_lines(m.preview), m.first_lines.get());
  } else if (!lines.empty()) {
    ui::Element shown = ui::div().flex_col().min_w(px(0)).font_family(family(kFontMono));
    for (std::size_t i = 0; i < lines.size() && i < kPreviewLines; ++i)
      shown.add_child(render_diff_line(lines[i], palette));
    body = card_body("card-body", m.key, kBodyKeptLines, std::move(shown));
  }
  if (!more) return;
  const bool open = m.whole_preview != nullptr;
  ui::Element toggle = whole_toggle("preview", open, m.key, &Actions::show_whole_preview, palette, actions);
  toggle_row = render_toggle_row(open ? all_lines_text(lines.size()) : more_lines_text(lines.size() - kPreviewLines),
                                 std::move(toggle), palette, "preview-cut");
}

// The question, under the card's head: whole in the card's scrolling body; a long one by its head there,
// with how much more it holds and "Show all", which opens it whole in a box in the body's place.
void add_question(std::vector<ui::Element>& content, const QuestionCardModel& m, const Palette& palette,
                  Actions& actions) {
  const QColor danger = palette.color(slot::kDanger);
  const bool long_question = long_body(m.text);
  if (long_question && m.whole) {
    content.push_back(
        card_box("ask-body", "ask-whole", m.key, m.text, m.whole.get(),
                 [danger](std::string_view text, std::size_t from, std::size_t to) {
                   return ui::div().min_w(px(0)).child(
                       OutsideText(danger).paragraphs(text.substr(from, to - from), kWholeText).element());
                 }));
  } else {
    const std::string_view shown = long_question ? body_head(m.text) : m.text;
    content.push_back(
        card_body("ask-body", m.key, kBodyKeptLines,
                  ui::div().min_w(px(0)).child(OutsideText(danger).paragraphs(shown, kWholeText).element())));
  }
  if (!long_question) return;
  const bool open = m.whole != nullptr;
  ui::Element button = whole_toggle("ask", open, m.key, &Actions::show_whole_question, palette, actions);
  content.push_back(render_toggle_row(body_toggle_text(m.text, open), std::move(button), palette)
                        .shown_with(head_id("ask-title", m.key)));
}

}  // namespace

ApprovalLabels approval_labels(const ApprovalCardModel& m) {
  if (m.tool == policy::Tool::RequestAccess && m.lends_browser) return {"Share my browser", "", false, "Not now"};
  if (m.tool == policy::Tool::RequestAccess) return {"Share as " + m.share_name, "Read only", false, "Not now"};
  if (m.tool == policy::Tool::Browser && m.browser_capability) {
    return {"Allow once", "This session", true, "No"};
  }
  return {"Allow once", capitalised_allow(m.until_quit_label), false, "No"};
}

std::vector<std::string_view> preview_lines(std::string_view preview) {
  std::vector<std::string_view> lines;
  while (!preview.empty()) {
    const std::size_t lf = preview.find('\n');
    std::string_view line = preview.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    preview.remove_prefix(lf + 1);
  }
  return lines;
}

ui::Element render_diff_line(std::string_view line, const Palette& palette) {
  const char first = line.empty() ? '\0' : line.front();
  ui::Element e = ui::div().min_w(px(0)).text_color(palette.color(line_colour(line)));
  if (first == '+' || first == '-' || first == '@' || first == ' ') e = std::move(e).font_family(family(kFontMono));
  return std::move(e).child(outside_text(line, palette.color(slot::kDanger), kWholeText));
}

std::string_view first_preview_lines(std::string_view preview) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < kPreviewLines && end < preview.size(); ++line) {
    const std::size_t feed = preview.find('\n', end);
    if (feed == std::string_view::npos) return preview;
    end = feed + 1;
  }
  std::string_view first = preview.substr(0, end);
  if (first.ends_with('\n')) first.remove_suffix(1);
  if (first.ends_with('\r')) first.remove_suffix(1);
  return first;
}

bool first_lines_in_box(std::string_view preview) { return long_body(first_preview_lines(preview)); }

std::shared_ptr<const WholeBody> open_card_box(ui::Window& window, std::string_view text) {
  return open_whole_body(window, text, ui::kRootTextPx * kLineRem);
}

std::uint64_t card_key(std::string_view id) {
  // FNV-1a: stable across runs, which std::hash does not promise.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : id) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

ui::Element render_approval_card(const ApprovalCardModel& m, const Palette& palette, Actions& actions) {
  const ApprovalLabels labels = approval_labels(m);
  // The head belongs to the card, not to what scrolls: the buttons show with it, never without it.
  std::vector<ui::Element> content;
  content.push_back(header(m, palette));
  std::optional<ui::Element> body;
  std::optional<ui::Element> toggle_row;
  add_preview(body, toggle_row, m, palette, actions);
  if (body) content.push_back(std::move(*body));
  if (toggle_row) content.push_back(std::move(*toggle_row).shown_with(head_id("card-head", m.key)));

  using policy::Choice;
  auto answer = [&](std::string_view name, std::string_view label, bool primary, Choice choice) {
    return guarded(card_button(name, label, primary, palette), m.guard, m.key, actions,
                   [choice](Actions& a, const std::string& id) { a.answer_request(id, choice); });
  };
  ui::Element buttons = answers_row("card-head", m.key).padding_top(rem(0.25));
  buttons.add_child(answer("allow-once", labels.first, true, Choice::Once));
  if (!labels.second.empty()) buttons.add_child(answer("allow-folder", labels.second, false, Choice::UntilQuit));
  if (labels.always) buttons.add_child(answer("allow-always", "Always allow", false, Choice::FromNowOn));
  buttons.add_child(answer("deny", labels.third, false, Choice::No).text_color(palette.color(slot::kDanger)));
  content.push_back(std::move(buttons));
  return card_frame("card-in", "card-box", m.key, std::move(content), palette);
}

ui::Element render_question_card(const QuestionCardModel& m, const Palette& palette, Actions& actions) {
  // The head ("Ada asks:") stands above the question, which scrolls when long: the buttons show with it.
  std::vector<ui::Element> content;
  content.push_back(
      render_indexed_div("ask-title", card_key(m.key))
          .min_w(px(0))
          .text_size(rem(0.875))
          .text_color(palette.color(slot::kText))
          .child(OutsideText(palette.color(slot::kDanger)).outside(m.agent_name).plain(" asks:").element()));
  add_question(content, m, palette, actions);

  using policy::Choice;
  auto answer = [&](std::string_view name, std::string_view label, bool primary, Choice choice) {
    return guarded(render_text_button(name, std::string(label), primary, palette), m.guard, m.key, actions,
                   [choice](Actions& a, const std::string& id) { a.answer_question(id, choice); });
  };
  content.push_back(answers_row("ask-title", m.key)
                        .child(answer("ask-once", "Yes, once", true, Choice::Once))
                        .child(answer("ask-session", "Yes, this session", false, Choice::UntilQuit))
                        .child(answer("ask-always", "Always", false, Choice::FromNowOn))
                        .child(answer("ask-no", "No", false, Choice::No).text_color(palette.color(slot::kDanger))));
  return card_frame("ask-in", "ask-box", m.key, std::move(content), palette);
}

}  // namespace parvisel::views
