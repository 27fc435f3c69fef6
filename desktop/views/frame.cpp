#include "desktop/views/frame.hpp"

#include "desktop/ui/recorder.hpp"

#include "desktop/views/app_words.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

constexpr float kDropRingPx = 2.0f;

ui::Element title_bar(const FrameModel& model, const Palette& palette, Actions& actions) {
  const bool session = model.session.has_value();
  ui::Element lines = ui::div().flex_col().min_w(px(0)).child(
      ui::div()
          .font_family(family(kFontTitle))
          .text_size(rem(1.125))
          .font_weight(700)
          .text_color(palette.color(slot::kText))
          .overflow_hidden()
          .text_ellipsis()
          .child(session ? outside_text(model.session->agent_name, palette.color(slot::kDanger))
                         : ui::text("your agent")));
  if (session) {
    lines.add_child(ui::div()
                        .text_size(rem(0.75))
                        .text_color(palette.color(slot::kMuted))
                        .overflow_hidden()
                        .text_ellipsis()
                        .child(outside_text(status_line(*model.session), palette.color(slot::kDanger))));
  }
  ui::Element left = ui::div().flex_row().flex_1().min_w(px(0)).items_center().gap(rem(0.75));
  if (session) left.add_child(render_avatar(model.session->face, palette, 32));
  left.add_child(std::move(lines));

  ui::Element right = ui::div().flex_row().items_center().gap(rem(0.25));
  if (session) {
    right.add_child(render_title_button("browser-btn", "globe", model.browser_open, palette)
                        .on_click(click_runs(actions, [](Actions& a) { a.toggle_browser_panel(); })));
    right.add_child(render_title_button("side-btn", "panel-right", model.side_open, palette)
                        .on_click(click_runs(actions, [](Actions& a) { a.toggle_side_bar(); })));
  }
  right.add_child(render_title_button("settings-btn", "settings", model.settings_open, palette)
                      .on_click(click_runs(actions, [](Actions& a) { a.toggle_settings(); })));

  return ui::div()
      .flex_row()
      .items_center()
      .justify_between()
      .h(px(56))
      .padding_x(rem(1))
      .gap(rem(0.75))
      .bg(palette.color(slot::kBackdrop))
      .border_bottom(1)
      .border_color(palette.color(slot::kBorder))
      .child(std::move(left))
      .child(std::move(right));
}

// The main content: the stage with the notice under its centred screen, the settings panel with the
// notice over it (the end of its long page is out of sight), or the chat column.
ui::Element main_content(FrameModel& model, const Palette& palette) {
  if (model.session && !model.settings_open && model.chat_column) return std::move(*model.chat_column);
  if (model.settings_open && model.settings_panel) {
    if (!model.notice) return std::move(*model.settings_panel);
    return ui::div()
        .flex_col()
        .flex_1()
        .min_w(px(0))
        .min_h(px(0))
        .child(render_notice_line(*model.notice, palette).padding_bottom(rem(0.75)))
        .child(std::move(*model.settings_panel));
  }
  // A column, so that a screen's room above its block can give way to the screen.
  ui::Element content = render_named_div("transcript")
                            .flex_col()
                            .flex_1()
                            .min_w(px(0))
                            .overflow_y_scroll()
                            .padding_y(rem(0.75))
                            .padding_x(rem(1));
  if (model.stage_screen) content.add_child(std::move(*model.stage_screen));
  if (model.notice) {
    // Lined up with the screen's text block, which is centred.
    content.add_child(ui::div()
                          .w(percent(100))
                          .flex_row()
                          .justify_center()
                          .child(render_notice_line(*model.notice, palette)
                                     .padding_x(px(0))
                                     .w(percent(100))
                                     .max_w(px(kTextBlockMaxPx))));
  }
  return content;
}

// The question card above the approval card, in the room the transcript's few lines leave. Each shrinks
// as far as its title, the first lines of its body and its buttons; when that is more than the room, they
// scroll together, and when one card alone needs more, the transcript gives up its lines. Named by the
// cards they hold, so that new cards open at their top.
ui::Element cards(FrameModel& model) {
  std::string name = "cards";
  for (const auto* card : {&model.question_card, &model.approval_card}) {
    if (*card) name += "|" + (*card)->id_text();
  }
  ui::Element stack = ui::div().id(name).flex_col().min_w(px(0)).min_h_from_items().overflow_y_scroll();
  if (model.question_card) stack.add_child(std::move(*model.question_card));
  if (model.approval_card) stack.add_child(std::move(*model.approval_card));
  return ui::recorded_as(std::move(stack), "cards");
}

}  // namespace

std::string status_line(const SessionTitle& s) {
  if (!s.phrase.empty()) return s.agent_name + " is " + s.phrase;
  if (s.waiting) return s.agent_name + " is working…";
  if (!s.activity.empty()) return s.agent_name + ": " + s.activity;
  if (s.paused) return "paused: nothing passes";
  return std::string(kOnThisComputer);
}

ui::Element render_notice_line(const std::string& notice, const Palette& palette) {
  return ui::div()
      .padding_x(rem(1))
      .padding_top(rem(0.75))
      .text_color(palette.color(slot::kDanger))
      .child(outside_text(notice, palette.color(slot::kDanger)));
}

ui::Element render_frame(FrameModel model, const Palette& palette, Actions& actions) {
  const bool browser_shown = model.browser_open && model.session && !model.settings_open && model.browser_panel;
  const bool side_docked = !browser_shown && model.side_open && model.viewport_width >= kSideBarMinViewportPx &&
                           model.side_bar;

  ui::Element main_column = ui::div().flex_col().min_w(px(0));
  if (browser_shown) {
    main_column = std::move(main_column).w(px(kMainColumnBesideBrowserPx)).flex_none();
  } else {
    main_column = std::move(main_column).flex_1();
  }
  // What stands above the composer shares the room the composer leaves.
  ui::Element above = ui::div().flex_col().flex_1().min_w(px(0)).min_h(px(0)).child(main_content(model, palette));
  // The typing row belongs with the composer, which the settings panel leaves out too.
  if (model.typing_row && !model.settings_open) above.add_child(std::move(*model.typing_row));
  if (model.question_card || model.approval_card) above.add_child(cards(model));
  main_column.add_child(std::move(above));
  if (model.composer && !model.settings_open) main_column.add_child(std::move(*model.composer));

  // The drag's border is a ring over the body's edge: it takes no room, so a drag never moves the layout
  // and no empty edge shows around the panels the rest of the time.
  ui::Element body = ui::div()
                         .flex_row()
                         .flex_1()
                         .min_h(px(0))
                         .drag_over_bg(palette.color(slot::kPane))
                         .drag_over_ring(kDropRingPx, palette.color(slot::kAccent))
                         .on_drop([run = later(actions,
                                               [](Actions& a, std::vector<std::string> paths) {
                                                 a.hand_files(std::move(paths));
                                               })](const ui::DropEvent& drop, ui::EventContext&) { run(drop.paths); })
                         .child(std::move(main_column));
  if (side_docked) body.add_child(std::move(*model.side_bar));
  if (browser_shown) body.add_child(std::move(*model.browser_panel));

  ui::Element desk = render_named_div("desk")
                         .relative()
                         .w(percent(100))
                         .h(percent(100))
                         .flex_col()
                         .bg(palette.color(slot::kBackdrop))
                         .text_color(palette.color(slot::kText))
                         .text_size(rem(0.875))
                         .line_height(1.45f)
                         .font_family(model.ui_font)
                         .font_fallbacks(root_font_fallbacks())
                         .font_weight(400)
                         .italic(false)
                         .on_action("parvisel::CopyMessage", later(actions, [](Actions& a) { a.copy_message(); }))
                         .on_action("parvisel::FindInChat", later(actions, [](Actions& a) { a.open_find(); }))
                         .on_action("parvisel::OpenSwitcher", later(actions, [](Actions& a) { a.open_switcher(); }))
                         .on_action("parvisel::QuoteMessage", later(actions, [](Actions& a) { a.quote_message(); }))
                         .child(title_bar(model, palette, actions))
                         .child(std::move(body));
  if (model.focus) desk = std::move(desk).track_focus(*model.focus);
  if (model.switcher) desk.add_child(std::move(*model.switcher));
  return desk;
}

}  // namespace parvisel::views
