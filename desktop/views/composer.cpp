/*
 * Builds the composer and the typing row from their models, and decides what a paste turns into.
 * render_composer stacks the chips over input_row and uses can_send to colour the send button.
 * Nothing is kept here between frames: clicks, Enter and pastes go to the root view as jobs made
 * with later(), and a later frame draws the result from a new model. paste_pictures is the one
 * handler that must also answer at once, because the input needs to know whether to insert the
 * paste as text. The typing dots share one cycle length and differ only in phase, which
 * typing_dot_pulse works out from the dot's index.
 */
#include "desktop/views/composer.hpp"

#include <QBuffer>
#include <QImage>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/util/text.hpp"
#include "desktop/ui/animation.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/face.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/outside_text.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

constexpr float kSendButtonPx = 34;
constexpr float kChipPreviewPx = 36;
// A longer name is cut with an ellipsis, so one chip cannot fill the row.
constexpr float kChipTextMaxPx = 220;
constexpr float kChipsMaxPx = 160;  // about three rows of chips
constexpr std::size_t kChipsDrawn = 40;
constexpr float kTypingDotPx = 7;
// With a cycle of 1.1 s a dot moves for 0.44 s and rests for 0.66 s.
constexpr float kPulseShare = 0.4f;  // of a dot's cycle spent pulsing
constexpr float kPulseLiftPx = 4;
constexpr float kDotRestOpacity = 0.35f;

std::vector<ui::BoxShadow> medium_shadow() {
  return {ui::BoxShadow{{0, 4}, 6, -1, QColor(0, 0, 0, 26)}, ui::BoxShadow{{0, 2}, 4, -2, QColor(0, 0, 0, 26)}};
}

// Both branches give a square of the same size that does not shrink, so the words of all chips
// start at the same distance from the edge.
ui::Element chip_preview(const handed::Handed& file, const std::filesystem::path& handed_dir, const Palette& p) {
  if (file.kind == "picture") {
    return ui::img(handed_dir / file.path).size(px(kChipPreviewPx)).flex_none().rounded(rem(0.375));
  }
  return ui::div()
      .size(px(kChipPreviewPx))
      .flex_none()
      .rounded(rem(0.375))
      .bg(p.color(slot::kRaised))
      .flex()
      .items_center()
      .justify_center()
      .child(render_icon("paperclip", p.colours[slot::kMuted], 16));
}

// Clipboard formats kept byte for byte, in order of preference, with the extension each is saved under.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPictureFormats{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
    {"image/gif", "gif"},
    {"image/svg+xml", "svg"},
    {"image/bmp", "bmp"},
    {"image/tiff", "tiff"},
}};

// The picture as the clipboard holds it, so a large one is neither decoded nor encoded again here.
std::optional<PastedPicture> clipboard_picture(const QMimeData& mime) {
  // The search follows the order of kPictureFormats, not the clipboard's: one that offers BMP
  // before PNG still gives the PNG.
  const QStringList formats = mime.formats();
  for (const auto& [type, extension] : kPictureFormats) {
    const QString name = QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size()));
    if (!formats.contains(name)) continue;
    const QByteArray bytes = mime.data(name);
    // A format can be announced and yet deliver nothing; the next one in the table then gets its
    // turn.
    if (bytes.isEmpty()) continue;
    // The lambda shares the QByteArray's data, so copying it is cheap; the std::string is made
    // only when the function is called.
    return PastedPicture{std::string(extension), [bytes] { return bytes.toStdString(); }};
  }
  // No listed format has bytes, which leaves paste_pictures to try the decoded image.
  return std::nullopt;
}

// Encodes a decoded picture, giving an empty string when the buffer cannot be opened or the save
// fails. The buffer writes straight into out, so out is declared first and outlives it.
std::string png_bytes(const QImage& picture) {
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return {};
  return out.toStdString();
}

// sendable only chooses the colours of the send button; a click on it and Enter ask for
// send_composer in either state.
ui::Element input_row(const ComposerModel& m, bool sendable, const Palette& p, Actions& actions) {
  ui::InputProps props;
  props.placeholder = std::string(kComposerPlaceholder);
  props.frameless = true;  // the composer's box is its frame
  // The job is empty on purpose: running it asks for a redraw, and the next frame judges from the
  // new text whether there is something to send.
  props.on_change = [redraw = later(actions, [](Actions&) {})](const std::string&) { redraw(); };
  props.on_enter = [send = later(actions, [](Actions& a) { a.send_composer(); })](const ui::EnterEvent& e) {
    if (!e.shift) send();  // the field has one line: Shift+Enter adds nothing
  };
  // The hook needs a true or false at once, which a later() job cannot give, so it locks the root
  // view itself. The weak pointer keeps the hook from holding the view alive; once the view is
  // gone the answer is false.
  props.on_paste = [weak = actions.weak_from_this()](const QMimeData& mime) {
    auto a = weak.lock();
    return a && paste_pictures(mime, *a);
  };
  ui::Element box = render_named_div("input-box").flex_1().min_w(px(0)).text_color(p.color(slot::kText));
  // Without an input the empty box still takes the free width, so the buttons stay at the right
  // end.
  if (m.input) box.add_child(ui::text_input(*m.input, std::move(props)));
  ui::Element row = ui::div()
                        .flex_row()
                        .items_center()
                        .gap(rem(0.5))
                        .padding_left(rem(1))
                        .padding_top(rem(0.5))
                        .padding_right(rem(0.5))
                        .padding_bottom(rem(0.5))
                        .child(std::move(box));
  // "Stop" is added beside the send button, not in its place, so a message can still be sent while
  // the agent works.
  if (m.agent_busy) {
    row.add_child(
        render_text_button("stop", "Stop", false, p).on_click(click_runs(actions, [](Actions& a) { a.stop(); })));
  }
  row.add_child(render_named_div("send-btn")
                    .size(px(kSendButtonPx))
                    .flex_none()
                    .flex()
                    .items_center()
                    .justify_center()
                    .cursor_pointer()
                    .rounded_full()
                    .bg(p.color(sendable ? slot::kAccent : slot::kBorder))
                    .child(render_icon("arrow-up", p.colours[sendable ? slot::kOnAccent : slot::kMuted], 17))
                    .on_click(click_runs(actions, [](Actions& a) { a.send_composer(); })));
  return row;
}

}  // namespace

// A text of three spaces counts as nothing to send, but the same text with one attachment can go.
bool can_send(std::string_view typed, const std::vector<handed::Handed>& attachments) {
  return !text::trim(typed).empty() || !attachments.empty();
}

ui::Element render_composer(const ComposerModel& m, const Palette& p, Actions& actions) {
  // Hundreds of files handed at once scroll within a few rows rather than push the field off the window.
  ui::Element chips = render_named_div("chips")
                          .flex_row()
                          .flex_wrap()
                          .max_h(px(kChipsMaxPx))
                          .overflow_y_scroll()
                          .gap(rem(0.5))
                          .padding_x(rem(1))
                          .when(!m.attachments.empty(),
                                [](ui::Element e) { return std::move(e).padding_top(rem(0.5)); });
  // A frame lays out a bounded number of chips; the rest are counted and come into view as chips go.
  const std::size_t drawn = std::min(m.attachments.size(), kChipsDrawn);
  // The index only names the chip's elements within this frame; removal goes by the file's path.
  for (std::size_t i = 0; i < drawn; ++i) {
    chips.add_child(render_attachment_chips(i, m.attachments[i], m.handed_dir, p, actions));
  }
  // With 45 attachments, 40 chips are drawn and this line reads "and 5 more files".
  if (drawn < m.attachments.size()) {
    chips.add_child(render_named_div("chips-more")
                        .flex()
                        .items_center()
                        .text_size(rem(0.875))
                        .text_color(p.color(slot::kMuted))
                        .child("and " + std::to_string(m.attachments.size() - drawn) + " more files"));
  }
  // The box fills the window's width up to 780 px, and the row around it centres it when there is
  // more room.
  ui::Element box = ui::div()
                        .w(percent(100))
                        .max_w(px(780))
                        .min_w(px(0))
                        .flex_col()
                        .rounded(rem(1))
                        .bg(p.color(slot::kRaised))
                        .border(1)
                        .border_color(p.color(slot::kBorder))
                        .shadow(medium_shadow())
                        .child(std::move(chips))
                        .child(input_row(m, can_send(m.text, m.attachments), p, actions));
  return ui::div()
      .w(percent(100))
      .flex_row()
      .justify_center()
      .padding_top(rem(0.5))
      .padding_x(rem(1))
      .padding_bottom(rem(1))
      .child(std::move(box));
}

ui::Element render_attachment_chips(std::size_t index, const handed::Handed& file,
                                    const std::filesystem::path& handed_dir, const Palette& p, Actions& actions) {
  // A file name is the sender's choice: invisible and direction characters show as escapes.
  ui::Element name = ui::div().text_ellipsis().child(outside_text(file.name, p.color(slot::kDanger)));
  // Both width limits matter: the zero minimum lets the column shrink below its text's width, and
  // the maximum is what makes a long name end in an ellipsis.
  ui::Element words = ui::div()
                          .flex_col()
                          .min_w(px(0))
                          .max_w(px(kChipTextMaxPx))
                          .child(std::move(name))
                          .child(ui::div().text_size(rem(0.75)).text_color(p.color(slot::kMuted)).child(file.kind));
  // The job keeps its own copy of the path. The list may have changed by the time it runs, and an
  // index could then point at a neighbour.
  ui::Element remove = render_indexed_div("unchip", index)
                           .cursor_pointer()
                           .flex_none()
                           .child(render_icon("x", p.colours[slot::kMuted], 14))
                           .on_click(
                               click_runs(actions, [path = file.path](Actions& a) { a.remove_attachment(path); }));
  return render_indexed_div("chip", index)
      .flex_row()
      .items_center()
      .gap(rem(0.5))
      .padding_top(rem(0.25))
      .padding_right(rem(0.5))
      .padding_bottom(rem(0.25))
      .padding_left(rem(0.25))
      .rounded(rem(0.5))
      .bg(p.color(slot::kPane))
      .border(1)
      .border_color(p.color(slot::kBorder))
      .text_size(rem(0.875))
      .text_color(p.color(slot::kText))
      .child(chip_preview(file, handed_dir, p))
      .child(std::move(words))
      .child(std::move(remove));
}

// Tries three sources in turn: local files, the encoded picture, then the decoded image. True
// means that something was found and a job was started, not that the job has finished.
bool paste_pictures(const QMimeData& mime, Actions& actions) {
  // Files copied in another program go as themselves, never as a picture the program drew of them.
  std::vector<std::string> files;
  // Links that are not local files are skipped. If nothing else is found, a copied web address
  // therefore goes into the field as text.
  if (mime.hasUrls()) {
    for (const QUrl& url : mime.urls()) {
      if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    }
  }
  std::vector<PastedPicture> pictures;
  if (files.empty()) {
    if (auto raw = clipboard_picture(mime)) {
      pictures.push_back(std::move(*raw));
    } else if (mime.hasImage()) {
      // The lambda holds a QImage, which shares its pixels, and PNG encoding waits until the
      // function is called. A null image is dropped here so that it does not count as a paste.
      const QImage picture = qvariant_cast<QImage>(mime.imageData());
      if (!picture.isNull()) pictures.push_back({"png", [picture] { return png_bytes(picture); }});
    }
  }
  if (files.empty() && pictures.empty()) return false;
  // later() only makes the job; the empty call at the end starts it. Both lists are moved into the
  // lambda, since the clipboard's mime data is not used after this function returns.
  later(actions, [pictures = std::move(pictures), files = std::move(files)](Actions& a) {
    a.hand_pasted(pictures, files);  // copies share the clipboard's bytes
  })();
  return true;
}

bool shows_typing(bool agent_busy, bool questions_queued, bool agent_question) {
  return agent_busy && !questions_queued && !agent_question;
}

// Uses the same 780 px limit and outer side padding as the composer's box, so the two line up.
ui::Element render_typing_indicator(const look::Look& agent_look, const Palette& p) {
  ui::Element dots = ui::div().flex_row().gap(px(5));
  for (std::size_t i = 0; i < 3; ++i) dots.add_child(render_typing_dots(i, p));
  return ui::div()
      .w(percent(100))
      .flex_row()
      .justify_center()
      .padding_x(rem(1))
      .padding_bottom(rem(0.5))
      .child(ui::div()
                 .w(percent(100))
                 .max_w(px(780))
                 .flex_row()
                 .items_center()
                 .gap(rem(0.75))
                 .padding_x(rem(1))
                 .child(render_avatar(face_of(agent_look), p, 22))
                 .child(std::move(dots)));
}

// Each dot has an animation under its own name, all of 1100 ms. The delay between dots is not a
// later start: the index is passed on to typing_dot_pulse, which shifts the phase.
ui::Element render_typing_dots(std::size_t index, const Palette& p) {
  ui::Element dot = render_indexed_div("typing", index).size(px(kTypingDotPx)).rounded_full().bg(p.color(slot::kAgent));
  const ui::Animation pulse{std::chrono::milliseconds(static_cast<int>(kTypingCycleS * 1000)), true, {}};
  return ui::animate("typing-" + std::to_string(index), pulse, std::move(dot), [index](ui::Element e, float progress) {
    return typing_dot_pulse(progress, index, std::move(e));
  });
}

ui::Element typing_dot_pulse(float progress, std::size_t index, ui::Element dot) {
  // Adding 1 keeps t positive, so that taking off the whole part leaves a fraction from 0 up to 1.
  // The last dot at progress 0 gives 1 - 0.36 = 0.64; without the 1 it would be -0.36.
  const float t = progress + 1.0f - kTypingLag * static_cast<float>(index);
  const float f = t - std::trunc(t);
  // The half sine is 0 at both ends of the pulse, so the dot leaves and reaches its rest without a
  // jump. At progress 0.2, dot 0 has f = 0.2 and a = 1: full opacity and a 4 px lift. Dot 1 has f
  // = 0.02 and a of about 0.16, and dot 2 has f = 0.84 and rests at opacity 0.35.
  const float a = f < kPulseShare ? std::sin(f / kPulseShare * std::numbers::pi_v<float>) : 0.0f;
  return std::move(dot).opacity(kDotRestOpacity + (1.0f - kDotRestOpacity) * a).margin_bottom(px(kPulseLiftPx * a));
}

}  // namespace parvisel::views
