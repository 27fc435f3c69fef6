/*
 * Turns one chat item into the element drawn for it in the transcript, either as a row with a
 * label column or as a bubble. entry_model gathers what depends on the neighbouring items and the
 * view's state; render_entry sends step notes to their own drawing and reduces other items to a
 * Derived, which both layouts draw through the same body code. Models and Derived point into the
 * item instead of copying it, so the item must stay in place until the element is built.
 */
#include "desktop/views/transcript_entries.hpp"

#include <utility>

#include "core/chat/phrases.hpp"
#include "core/handed/handed.hpp"
#include "core/util/text.hpp"
#include "desktop/ui/recorder.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/face.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

// A line that starts with this is drawn in the failure colour, and it also marks its whole group
// as failed.
constexpr std::string_view kFailedMark = "✗";

// Who an entry speaks for. None is a line without a sender, such as a status.
enum class Role { Agent, Channel, Me, None };

// What an entry draws, derived from its item before anything is built.
struct Derived {
  Role role = Role::None;
  // Filled for Agent and Channel only; the other roles draw no name.
  std::string author;
  look::Look author_look;
  // The item's own text where it is shown as received (a long message is never copied for a frame),
  // else a text made from it.
  const std::string* body_ref = nullptr;
  // Used only while body_ref is null.
  std::string made;
  std::optional<std::int64_t> text_view;  // the seq of a service message
  std::string_view raw;                   // where pictures are looked for, in the item
  // The owner's text that has no seq yet; it is drawn muted.
  bool sending = false;
  // The view points into the item or into made, so it must not outlive either, nor a move of this
  // struct.
  std::string_view body() const { return body_ref ? std::string_view(*body_ref) : std::string_view(made); }
};

// An item of a type not handled here keeps the defaults: no role and an empty body. For the
// owner's own text, made holds the form to show while raw keeps the original, since body_element
// looks for pictures in the original.
Derived derive(const chat::Item& item, const look::Look& agent) {
  Derived d;
  if (const auto* m = item.as<chat::Item::Message>()) {
    const plane::Msg& msg = m->msg;
    d.text_view = msg.seq;
    d.raw = msg.body;
    if (msg.kind == "instance") {
      d.role = Role::Agent;
      d.author = agent.name;
      d.author_look = agent;
      d.body_ref = &msg.body;
    } else if (msg.kind == "channel") {
      d.role = Role::Channel;
      d.author = msg.from.empty() ? "someone" : msg.from;
      // The model brings a look for the agent alone, so a channel sender gets one built from
      // nothing but the name.
      d.author_look = look::Look{d.author, std::nullopt, std::nullopt, 0};
      d.body_ref = &msg.body;
    } else {
      // Any kind other than "instance" and "channel" counts as the owner's.
      d.role = Role::Me;
      d.made = handed::shown(msg.body);
    }
  } else if (const auto* mine = item.as<chat::Item::Mine>()) {
    // text_view stays empty because there is no seq to build an id from, so this text gets neither
    // selection nor the long message toggle.
    d.role = Role::Me;
    d.made = handed::shown(mine->text);
    d.raw = mine->text;
    d.sending = true;
  } else if (const auto* status = item.as<chat::Item::Status>()) {
    d.body_ref = &status->text;
  }
  return d;
}

// A long message's head (a text view like any body's) or, opened, the whole of it in its box.
ui::Element long_message_body(std::int64_t seq, std::string_view text, const EntryModel& m, const Palette& p) {
  // Held in a local until the return, so the raw pointer given to render_body_toggle stays valid
  // during that call. It is null once the actions are gone.
  auto actions = m.actions.lock();
  // The presence of whole_body is itself the sign that the message is open; there is no separate
  // flag.
  const bool open = m.whole_body != nullptr;
  ui::Element shown = open ? render_whole_body(text, *m.whole_body, p).id("msg", static_cast<std::uint64_t>(seq))
                           : message_body(seq, body_head(text), m.selection, p);
  // The toggle is given the full text even when only the head is drawn above it.
  return ui::div()
      .flex_col()
      .min_w(px(0))
      .child(std::move(shown))
      .child(render_body_toggle(seq, text, open, p, actions.get()));
}

// The body, with the pictures it hands over as thumbnails under it.
ui::Element body_element(const Derived& d, const EntryModel& m, const Palette& p) {
  // Three cases. A long message with a seq gets a head or box with a toggle, a shorter one a plain
  // message body, and anything without a seq simple lines. Those lines are limited to kShownBytes,
  // except for text being sent, which the owner should see whole.
  ui::Element body =
      d.text_view && long_body(d.body()) ? long_message_body(*d.text_view, d.body(), m, p)
      : d.text_view
          ? message_body(*d.text_view, d.body(), m.selection, p)
          : ui::div().min_w(px(0)).child(
                OutsideText(p.color(slot::kDanger)).lines(d.body(), d.sending ? kWholeText : kShownBytes).element());
  // A status has no raw text, so it returns here before the folder of handed files is consulted.
  if (d.raw.empty()) return body;
  const auto pictures = handed::pictures_in(m.handed_dir, d.raw);
  // Without pictures the body goes back as it is, with no extra column or gap around it.
  if (pictures.empty()) return body;
  std::vector<ui::Element> thumbs;
  render_thumbnails(thumbs, pictures);
  return ui::div()
      .flex_col()
      .gap(rem(0.5))
      .min_w(px(0))
      .child(std::move(body))
      .child(ui::div().flex_row().flex_wrap().gap(rem(0.5)).children(std::move(thumbs)));
}

// The label sits in a fixed column of 96 px, so bodies line up from entry to entry. The body side
// may shrink to nothing and hides its overflow, which keeps a long unbroken word from widening the
// row.
ui::Element column_entry(const Derived& d, const EntryModel& m, const Palette& p) {
  ui::Element label = ui::div();
  switch (d.role) {
    case Role::Me: label = ui::div().text_color(p.color(slot::kOwner)).child("you ›"); break;
    case Role::None: label = ui::div().text_color(p.color(slot::kMuted)).child("·"); break;
    case Role::Agent:
    case Role::Channel:
      // The name may shrink and is cut, because the avatar and the gap already take part of the 96
      // px.
      label = ui::div()
                  .flex_row()
                  .items_center()
                  .gap(rem(0.25))
                  .child(render_avatar(face_of(d.author_look), p, 16))
                  .child(ui::div()
                             .min_w(px(0))
                             .overflow_hidden()
                             .text_color(p.color(d.role == Role::Agent ? slot::kAgent : slot::kAccent))
                             .child(outside_text(d.author, p.color(slot::kDanger))));
      break;
  }
  // Muted marks what is not a settled message: status lines and text still being sent.
  const std::size_t text_slot = d.role == Role::None || d.sending ? slot::kMuted : slot::kText;
  return ui::div()
      .w(percent(100))
      .min_w(px(0))
      .flex_row()
      .gap(rem(0.5))
      .padding_x(rem(1))
      .when(m.highlight, [&](ui::Element e) { return std::move(e).bg(p.color(slot::kPane)); })
      .child(ui::div().w(px(96)).flex_none().child(std::move(label)))
      .child(ui::div()
                 .flex_1()
                 .min_w(px(0))
                 .overflow_hidden()
                 .text_color(p.color(text_slot))
                 .child(body_element(d, m, p)));
}

ui::Element bubble_entry(const Derived& d, const EntryModel& m, const Palette& p) {
  // A line without a sender is centred and small, with no bubble. It returns before the header
  // rule, which needs a sender.
  if (d.role == Role::None) {
    return ui::div()
        .w(percent(100))
        .min_w(px(0))
        .padding_x(rem(1))
        .padding_top(px(6))
        .text_size(rem(0.75))
        .text_align(ui::TextAlign::Center)
        .text_color(p.color(slot::kMuted))
        .child(OutsideText(p.color(slot::kDanger)).lines(d.body()).element());
  }
  // A header opens each run of entries by one sender. Notes and statuses have no key, so they end
  // a run: for agent, agent, notes, agent, the first and the last agent entries get a header and
  // the second does not.
  const bool header = m.index == 0 || m.previous_sender != sender_key(*m.item);
  // The gap shows the grouping: 18 px before a new run, 4 px within one.
  const ui::Length top = px(header ? 18 : 4);
  // The owner's side has no name or avatar, so a header changes only the gap above. The border is
  // always 2 px and takes the bubble's own colour when not highlighted, so highlighting does not
  // shift the text.
  if (d.role == Role::Me) {
    return ui::div()
        .w(percent(100))
        .min_w(px(0))
        .flex_row()
        .justify_end()
        .padding_x(rem(1))
        .padding_top(top)
        .child(ui::div()
                   .max_w(percent(78))
                   .min_w(px(0))
                   .overflow_hidden()
                   .rounded(rem(1))
                   .padding_x(rem(1))
                   .padding_y(rem(0.5))
                   .bg(p.color(slot::kHighlight))
                   .border(2)
                   .border_color(p.color(m.highlight ? slot::kAccent : slot::kHighlight))
                   .text_color(p.color(d.sending ? slot::kMuted : slot::kText))
                   .child(body_element(d, m, p)));
  }
  // Takes the width left beside the avatar, and may shrink below its content so that long text
  // wraps or is cut inside it.
  ui::Element column = ui::div().flex_col().gap(rem(0.25)).flex_1().min_w(px(0));
  if (header) {
    column.add_child(ui::div()
                         .font_family(family(kFontTitle))
                         .text_size(rem(0.875))
                         .font_weight(700)
                         .text_color(p.color(slot::kText))
                         .child(outside_text(d.author, p.color(slot::kDanger))));
  }
  column.add_child(ui::div()
                       .min_w(px(0))
                       .overflow_hidden()
                       .rounded(rem(0.5))
                       .text_color(p.color(slot::kText))
                       .when(m.highlight,
                             [&](ui::Element e) {
                               return std::move(e).padding_x(rem(0.5)).border(2).border_color(p.color(slot::kAccent));
                             })
                       .child(body_element(d, m, p)));
  // Without a header, an empty 30 px box stands in for the avatar, so later messages of a run stay
  // aligned under the first.
  return ui::div()
      .w(percent(100))
      .min_w(px(0))
      .flex_row()
      .gap(rem(0.75))
      .padding_x(rem(1))
      .padding_top(top)
      .child(header ? render_avatar(face_of(d.author_look), p, 30) : ui::div().w(px(30)).flex_none())
      .child(std::move(column));
}

ui::Element notes_entry(const chat::Item::Notes& notes, const EntryModel& m, const Palette& p) {
  // Lines that were dropped can no longer be searched, so their failures are known only from this
  // count. Either a counted problem or a kept line with the mark makes the group failed.
  bool failed = notes.folded.problems > 0;
  for (const auto& line : notes.lines) failed = failed || line.starts_with(kFailedMark);
  const QColor muted = p.color(slot::kMuted);
  const QColor danger = p.color(slot::kDanger);
  // Closed, this line is the only place a failure can show, so it takes the failure colour.
  // Opened, it turns muted and the lines below carry their own colours. The agent's name passes
  // through outside_words before it is joined into the summary, and the whole summary through
  // outside_text.
  ui::Element group = ui::div()
                          .w(percent(100))
                          .min_w(px(0))
                          .flex_col()
                          .items_center()
                          .padding_top(px(6))
                          .padding_x(rem(1))
                          .text_size(rem(0.75))
                          .child(render_named_div("steps-line")
                                     .flex_row()
                                     .items_center()
                                     .gap(rem(0.25))
                                     .cursor_pointer()
                                     .text_color(failed && !m.opened ? danger : muted)
                                     .child(m.opened ? "▾" : "▸")
                                     .child(outside_text(chat::steps_summary(outside_words(m.agent_look.name), notes),
                                                         danger)));
  if (m.opened) {
    ui::Element box = ui::div()
                          .margin_top(rem(0.25))
                          .w(percent(100))
                          .max_w(px(760))
                          .min_w(px(0))
                          .padding(rem(0.5))
                          .rounded(rem(0.375))
                          .bg(p.color(slot::kPane))
                          .flex_col()
                          .gap(rem(0.25));
    // Says how much is absent, so the kept lines don't read as the full list: 1 gives "1 earlier
    // line is no longer kept", 3 gives "3 earlier lines are no longer kept".
    if (notes.folded.lines > 0)
      box.add_child(ui::div().text_color(muted).child(
          std::to_string(notes.folded.lines) + (notes.folded.lines == 1 ? " earlier line is" : " earlier lines are") +
          " no longer kept"));
    for (const auto& line : notes.lines) box.add_child(render_checklist_line(line, muted, danger));
    group.add_child(std::move(box));
  }
  return group;
}

}  // namespace

// The item is held as a pointer into items, so the deque must outlive the model and not drop that
// entry meanwhile. The selection, the opened body and the actions are not set here.
EntryModel entry_model(const std::deque<chat::Item>& items, std::size_t index, const look::Look& agent_look,
                       bool bubbles, bool highlight, const std::set<std::uint64_t>& expanded_groups,
                       std::filesystem::path handed_dir) {
  EntryModel m;
  m.index = index;
  m.agent_look = agent_look;
  m.bubbles = bubbles;
  m.highlight = highlight;
  m.handed_dir = std::move(handed_dir);
  // An index past the end leaves item null, which render_entry draws as an empty element.
  if (index >= items.size()) return m;
  m.item = &items[index];
  // Stays empty for the first entry and after notes or a status, which makes the next bubble start
  // with a header.
  if (index > 0) m.previous_sender = sender_key(items[index - 1]);
  if (const auto* notes = m.item->as<chat::Item::Notes>()) m.opened = expanded_groups.contains(notes->id);
  return m;
}

// Text being sent and the owner's delivered messages share the key "me", so they form one run. The
// "ch:" prefix keeps channel senders apart from the fixed keys: one named "agent" becomes
// "ch:agent" and never joins the agent's run.
std::optional<std::string> sender_key(const chat::Item& item) {
  if (const auto* m = item.as<chat::Item::Message>()) {
    if (m->msg.kind == "instance") return "agent";
    if (m->msg.kind == "channel") return "ch:" + m->msg.from;
    return "me";
  }
  if (item.as<chat::Item::Mine>()) return "me";
  return std::nullopt;
}

ui::Element render_entry(const EntryModel& m, const Palette& palette) {
  if (!m.item) return ui::div();
  // Has to come before derive, which has no case for notes and would turn them into an empty line
  // without a sender.
  if (const auto* notes = m.item->as<chat::Item::Notes>()) return notes_entry(*notes, m, palette);
  const Derived d = derive(*m.item, m.agent_look);
  return m.bubbles ? bubble_entry(d, m, palette) : column_entry(d, m, palette);
}

// Appends to the list and leaves what is already in it. Only upper limits are set, 240 by 160 px.
void render_thumbnails(std::vector<ui::Element>& children, const std::vector<std::filesystem::path>& pictures) {
  for (const auto& path : pictures) {
    children.push_back(ui::img(path).max_w(px(240)).max_h(px(160)).rounded(rem(0.375)));
  }
}

// The mark colours the whole line. outside_text is given the failure colour in both cases, so what
// it sets apart stands out in a normal line too.
ui::Element render_checklist_line(const std::string& line, QColor normal, QColor failure) {
  return ui::div()
      .min_w(px(0))
      .text_color(line.starts_with(kFailedMark) ? failure : normal)
      .child(outside_text(line, failure));
}

// Shortening is the caller's task: whatever text comes in is laid out whole. long_message_body
// passes only the head while a message is closed.
ui::Element message_body(std::int64_t seq, std::string_view text, const std::optional<ui::TextSelection>& selection,
                         const Palette& palette) {
  const auto index = static_cast<std::uint64_t>(seq);
  OutsideText body(palette.color(slot::kDanger));
  body.lines(text, kWholeText);  // a long body comes here as its head
  // Without a selection there is no text view, just the lines under an indexed id. For seq 12 that
  // is ("msg", 12), whereas the selectable form below uses the single string "msg-12".
  if (!selection) return render_indexed_div("msg", index).min_w(px(0)).child(body.element());
  // The text view finds its text as its own second child, so the robot map records a box around it.
  std::string id = "msg-" + std::to_string(index);
  // Selection works on body.text(), while the child put in next draws body.element(). Both must
  // come from the same OutsideText, or the selected range would not match the letters on screen.
  ui::Element view = ui::text_view(*selection, id, body.text(), palette.color(slot::kAccent, 0.3f)).min_w(px(0));
  // The same text with its escapes set apart, where the view selects in it.
  view.kids().back() = body.element();
  // The id is moved only now, after the view has been built with it, so the recorded box and the
  // view carry the same name.
  return ui::recorded_as(ui::div().min_w(px(0)).child(std::move(view)), std::move(id));
}

}  // namespace parvisel::views
