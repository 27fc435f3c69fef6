// The root view's frame: each view's model made from the Desk, and the views put together under the frame.
#include <utility>

#include "core/app/app.hpp"
#include "core/app/capability.hpp"
#include "core/handed/handed.hpp"
#include "core/policy/share.hpp"
#include "core/util/json.hpp"
#include "core/util/overload.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/ui/layout.hpp"
#include "desktop/views/agent_picker.hpp"
#include "desktop/views/approval_cards.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/composer.hpp"
#include "desktop/views/face.hpp"
#include "desktop/views/frame.hpp"
#include "desktop/views/reactions.hpp"
#include "desktop/views/signin_screens.hpp"
#include "desktop/views/transcript_entries.hpp"
#include "desktop/views/transcript_rows.hpp"

namespace parvisel::shell {

namespace {

using ui::px;
using ui::rem;

// Copies what the card shows out of one pending request. The guard, the opened preview and the box
// of first lines are not known here; render adds them after the call.
views::ApprovalCardModel approval_model(const app::Pending& p, const App& app, const Config& config,
                                        const look::Look& look) {
  views::ApprovalCardModel m;
  // The serial as text is the card's identity: frame_start gives the guard the same text, and
  // render matches the opened preview and the first lines against it.
  m.key = std::to_string(p.serial);
  m.tool = p.tool;
  m.what = p.what;
  m.preview = p.preview;
  if (p.tool == app::Tool::RequestAccess) {
    // Lending the browser is the request's own marker, never a share that happens to be named "browser".
    const Json& lend = json::at_or_null(p.args, "browser");
    // The type is tested before the value is read, so a request with no such argument, or with the
    // text "true" in its place, does not count as lending.
    m.lends_browser = lend.is_boolean() && lend.get<bool>();
    // A root the request already carries names the share. Without one the name is worked out from
    // the path and the config, except for a browser request, which keeps an empty share name.
    if (p.root) {
      m.share_name = *p.root;
    } else if (!m.lends_browser) {
      m.share_name = config::share_name_for(config, json::text_at(p.args, "path"));
    }
  }
  if (p.tool == app::Tool::Browser)
    m.browser_capability = app::capability_of(json::text_at(p.args, "action")).has_value();
  m.until_quit_label = app::choice_label(p.tool, p.root);
  // The request on the card is counted too: render passes the front of this queue, so a single
  // request gives 1.
  m.queue_length = app.queue.size();
  m.agent_name = app.agent;
  m.agent_look = look;
  return m;
}

}  // namespace

ui::Element Desk::render_stage() {
  const std::optional<StageScreen> screen = stages_.screen();
  // With no screen to show, an empty element still fills the frame's place.
  if (!screen) return ui::div();
  return std::visit(Overload{
                        [&](const ConnectingScreen&) { return views::render_connecting(palette); },
                        [&](const views::SignInModel& m) { return views::render_sign_in(m, palette, *this); },
                        [&](const views::SigningInModel& m) { return views::render_signing_in(m, palette, *this); },
                        [&](const views::AgentPickerModel& picker) {
                          std::optional<views::PinPadModel> pad = pin_.model();
                          // The pad's model comes from its own part, but the focus handle is the
                          // Desk's, so it is joined here. Without a pad the picker is given none.
                          if (pad) pad->focus = pin_focus;
                          return views::render_choosing_agent(picker, pad, palette, *this);
                        },
                    },
                    *screen);
}

// Both ways through render call this, connecting or in session, so composer has to exist before
// the first frame.
ui::Element Desk::render_composer_block(bool agent_busy) {
  views::ComposerModel m;
  m.input = composer.get();
  m.text = composer->text();
  m.attachments = handing_.attachments();
  m.handed_dir = handed::dir();
  m.agent_busy = agent_busy;
  return views::render_composer(m, palette, *this);
}

// The window-wide actions sit on the root element, which every focus path ends at.
ui::Element Desk::with_global_actions(ui::Element root) {
  // The first two actions cast back to Desk to reach quit and open_settings; the other four go
  // through the Actions interface. The text size takes a step of 1 or -1, and 0 for the actual
  // size.
  return std::move(root)
      .on_action("parvisel::Quit", later(*this, [](Actions& a) { static_cast<Desk&>(a).quit(); }))
      .on_action("parvisel::OpenSettings", later(*this, [](Actions& a) { static_cast<Desk&>(a).open_settings(); }))
      .on_action("parvisel::CheckUpdates", later(*this, [](Actions& a) { a.check_updates(true); }))
      .on_action("parvisel::TextBigger", later(*this, [](Actions& a) { a.step_text_size(1); }))
      .on_action("parvisel::TextSmaller", later(*this, [](Actions& a) { a.step_text_size(-1); }))
      .on_action("parvisel::TextActual", later(*this, [](Actions& a) { a.step_text_size(0); }));
}

// Brings the state that outlives a frame up to date: the panel's frame, the arrivals, both card
// guards and the first lines' box. render reads all of these, so this has to run before it.
void Desk::frame_start() {
  panel_frame_start();
  const bool ready = stages_.ready() && session;
  views::note_arrivals(arrival, ready ? session->app().chat.items().size() : 0, options_.clock());
  if (!ready) {
    // render draws no cards until the stages are ready and a session exists, so neither guard may
    // keep a request from before.
    approval_guard->cleared();
    question_guard->cleared();
    return;
  }
  const App& app = session->app();
  // Each card place is told every frame which request it draws, so a new card waits before it answers.
  // The question card stands on the approval card: when that one goes, comes or changes size, the
  // question card moves, perhaps under a pointer that was clicking the other card.
  const std::string under = app.queue.empty()
                                ? std::string()
                                : std::to_string(app.queue.front().serial) +
                                      (whole_preview && whole_preview->key == std::to_string(app.queue.front().serial)
                                           ? "+"
                                           : "");
  // With request 7 in front the text is "7", with its preview opened "7+", and with an empty queue
  // "". A change from one to another clears the question's guard. This has to come before the
  // drawn call below, which then tells the guard of the same question afresh.
  if (under != under_question) {
    under_question = under;
    question_guard->cleared();
  }
  if (const auto& q = app.chat.question()) {
    question_guard->drawn(std::to_string(q->serial));
  } else {
    question_guard->cleared();
  }
  if (!app.queue.empty()) {
    approval_guard->drawn(std::to_string(app.queue.front().serial));
  } else {
    approval_guard->cleared();
  }
  // The box of the front request's first lines, when they are too long to set line under line, keeps its
  // scroll state while that request stays in front.
  if (app.queue.empty()) {
    // Nothing is in front, so the box and its scroll state go.
    first_lines.reset();
  } else if (const std::string key = std::to_string(app.queue.front().serial);
             !first_lines || first_lines->key != key) {
    const std::string& preview = app.queue.front().preview;
    // The key is kept even when no box is needed or there is no window. The preview is therefore
    // looked at once for each front request, not on every frame.
    first_lines = OpenPreview{key, views::first_lines_in_box(preview) && window_
                                       ? views::open_card_box(*window_, views::first_preview_lines(preview))
                                       : nullptr};
  }
}

// Builds one FrameModel in two ways. Until the stages are ready it holds a stage screen and the
// composer; after that the title, the transcript, the cards, the composer and the browser panel.
// The settings, side bar and switcher are set before the two part, so they can stand over either.
ui::Element Desk::render() {
  owner_thread_.check();
  views::FrameModel frame;
  frame.settings_open = settings_.is_open();
  frame.side_open = side_open;
  frame.viewport_width = window_ ? static_cast<float>(window_->width()) : 0;
  frame.ui_font = ui_font;
  frame.focus = focus;
  frame.browser_open = panel.open;
  frame.notice = notice;
  frame.switcher = render_switcher_box();  // over every screen
  if (settings_.is_open()) frame.settings_panel = render_settings();
  if (side_open) frame.side_bar = render_side();

  // The same test as in frame_start, so the cards drawn and the guards told about them agree. Past
  // the early return the session can be used without another test.
  const bool ready = stages_.ready() && session;
  if (!ready) {
    frame.stage_screen = render_stage();
    // On every screen, so the field and its draft stay put while connecting; a send goes nowhere yet.
    frame.composer = render_composer_block(false);
    return with_global_actions(views::render_frame(std::move(frame), palette, *this));
  }

  App& app = session->app();
  Chat& chat = app.chat;
  views::SessionTitle title;
  title.agent_name = app.agent;
  title.face = views::face_of(stages_.agent_look());
  title.phrase = chat.phrase();
  title.waiting = chat.waiting();
  // When several actions run at once, only the first in the container's order is named.
  if (!app.running.empty()) title.activity = app.running.begin()->second.what;
  title.paused = app.policy.paused;
  frame.session = std::move(title);

  // The list keeps the row callback and may call it after this render has returned. It therefore
  // holds the Desk weakly, copies the folder path, and captures neither app nor chat, which are
  // references into the session.
  std::weak_ptr<Desk> weak = std::static_pointer_cast<Desk>(shared_from_this());
  const std::filesystem::path handed_dir = handed::dir();
  auto row_model = [weak, handed_dir](std::size_t row) -> std::optional<views::RowModel> {
    auto desk = weak.lock();
    if (!desk || !desk->session) return std::nullopt;
    // The items are read again on each call, so a row shows the chat as it is then. A Desk or
    // session that has gone gives no row.
    const auto& items = desk->session->app().chat.items();
    views::RowModel m;
    m.index = row;
    m.entry = views::entry_model(items, row, desk->stages().agent_look(), desk->bubbles, desk->finding().found_row(row),
                                 desk->expanded, handed_dir);
    m.entry.selection = desk->selection;
    m.entry.actions = desk->weak_from_this();
    // The bound is tested before indexing; a row past the end, or one that is not a message, has
    // no opened body.
    if (const auto* msg = row < items.size() ? items[row].as<chat::Item::Message>() : nullptr) {
      // Opened bodies are kept by the message's seq, not by row, so they stay with their message
      // when rows shift.
      if (auto open = desk->whole_bodies.find(msg->msg.seq); open != desk->whole_bodies.end()) {
        m.entry.whole_body = open->second;
      }
    }
    m.text_scale = desk->zoom;
    m.arriving = views::row_arrives(desk->arrival, row, desk->options_.clock());
    const Chat& chat = desk->session->app().chat;
    const Reactions::View& reacting = desk->reactions().view();
    // Without a reactions model, the row gets no reaction column and no bar.
    if (auto rx = views::reactions_model(items, row, chat.reactions_rev().has_value(), reacting.bar_target,
                                         reacting.search_open, desk->bubbles, chat.emoji_found(),
                                         reacting.emoji_input)) {
      views::ReactionParts parts = views::render_reactions(*rx, desk->palette, *desk);
      m.reaction_seq = rx->seq;
      m.reactions = std::move(parts.column);
      m.reaction_bar = std::move(parts.bar);
    }
    // These three are set on each row, whether or not it has reactions of its own.
    m.bar_target = reacting.bar_target;
    m.pending_press = reacting.pending_press;
    m.long_press = reacting.long_press;
    return m;
  };
  ui::Element list = ui::virtual_list(scroller, views::feed_row_builder(std::move(row_model), palette, *this),
                                      {views::render_jump_to_latest(palette)})
                         .text_size(views::transcript_text_size(zoom));
  // Only the list is always in the column. The notice line is added when there is a notice, and
  // the find bar when render_find gives one, which it does not while the settings are open.
  views::ChatColumnModel column{
      std::nullopt, views::render_named_div("chat").flex_col().child(std::move(list).flex_1()), std::nullopt};
  if (notice) column.notice_line = views::render_notice_line(*notice, palette);
  column.find_bar = render_find();
  frame.chat_column = views::render_chat_column(std::move(column), palette, *this);

  if (const auto& q = chat.question()) {
    views::QuestionCardModel m{std::to_string(q->serial), *q->text, app.agent, question_guard, nullptr};
    // The keys must match, so a text opened whole for question 4 is not shown on question 5.
    if (whole_question && whole_question->key == m.key) m.whole = whole_question->whole;
    frame.question_card = views::render_question_card(m, palette, *this);
  }
  if (!app.queue.empty()) {
    const app::Pending& front = app.queue.front();
    auto model = approval_model(front, app, config, stages_.agent_look());
    // The opened preview and the first lines belong to one request; one kept from an earlier
    // request fails the key test and is left out. The first lines may still be null when they
    // needed no box.
    if (whole_preview && whole_preview->key == model.key) model.whole_preview = whole_preview->whole;
    if (first_lines && first_lines->key == model.key) model.first_lines = first_lines->whole;
    // The same guard frame_start told of this serial, so the card's buttons answer to what was
    // last drawn.
    model.guard = approval_guard;
    frame.approval_card = views::render_approval_card(model, palette, *this);
  }
  if (views::shows_typing(chat.waiting(), !app.queue.empty(), chat.question().has_value())) {
    frame.typing_row = views::render_typing_indicator(stages_.agent_look(), palette);
  }
  frame.composer = render_composer_block(chat.waiting());
  frame.browser_panel = render_panel();
  return with_global_actions(views::render_frame(std::move(frame), palette, *this));
}

}  // namespace parvisel::shell
