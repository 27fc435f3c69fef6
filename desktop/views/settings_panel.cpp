/*
 * Composes the settings panel as one column from the model. Look and Account are built here; the
 * Folders and Browser sections come from their own functions as lists of children, which are
 * spliced into the column in order. The controls built here hold no state: they show the model,
 * and a click calls an Actions method, so a changed setting appears when the panel is rendered
 * again with a new model. The palette passed in both colours the panel and decides which tile is
 * selected.
 */
#include "desktop/views/settings_panel.hpp"

#include "desktop/views/app_words.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/settings_builders.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

// Slot 0 of Paper and of Umbrane: the two halves of "Match system", whatever the current palette.
constexpr std::uint32_t kMatchLight = 0xf7f3ec;
// Both halves are literals, so an edit to slot 0 of either palette has to be repeated here.
constexpr std::uint32_t kMatchDark = 0x14111b;

ui::Element header_row(const Palette& palette, Actions& actions) {
  return ui::div()
      .flex_row()
      .items_center()
      .justify_between()
      .child(ui::div()
                 .font_family(family(kFontTitle))
                 .text_size(rem(1.875))
                 .font_weight(700)
                 .text_color(palette.color(slot::kText))
                 .child("Settings"))
      .child(render_text_button("done", "Done", true, palette).on_click(click_runs(actions, [](Actions& a) {
        // Done hands over no values, since the tiles and layout buttons call their own action at
        // the click.
        a.reload_config();
      })));
}

// Size, corner and border repeat those of render_theme_preview, so that this tile lines up with
// the palette tiles beside it; change them together.
ui::Element match_system_tile(bool selected, const Palette& palette, Actions& actions) {
  return render_named_div("theme-auto")
      .flex_col()
      .gap(rem(0.25))
      .cursor_pointer()
      .on_click(click_runs(actions, [](Actions& a) { a.match_system(); }))
      .child(ui::div()
                 .w(px(92))
                 .h(px(58))
                 .flex_none()
                 .rounded(rem(0.5))
                 .overflow_hidden()
                 .border(2)
                 .border_color(palette.color(selected ? slot::kAccent : slot::kBorder))
                 .flex_row()
                 .child(ui::div().flex_1().bg(hsla(kMatchLight)))
                 .child(ui::div().flex_1().bg(hsla(kMatchDark))))
      .child(ui::div()
                 .text_size(rem(0.875))
                 .text_color(palette.color(selected ? slot::kText : slot::kMuted))
                 .when(selected, [](ui::Element e) { return std::move(e).font_weight(600); })
                 .child("Match system"));
}

ui::Element palette_grid(const SettingsModel& model, const Palette& palette, Actions& actions) {
  ui::Element grid = ui::div().flex_row().flex_wrap().gap(rem(0.75)).child(
      match_system_tile(model.follow_system, palette, actions));
  // The index i is at once the tile's id and the argument of set_theme, so both depend on the
  // order of kPalettes. It is captured by value because the loop variable moves on before any
  // click.
  for (std::size_t i = 0; i < kPalettes.size(); ++i) {
    grid.add_child(
        render_theme_row(i, kPalettes[i], model.follow_system, palette).on_click(click_runs(actions, [i](Actions& a) {
          a.set_theme(i);
        })));
  }
  return grid;
}

// One flag drives both buttons, so exactly one is selected. The handlers name the layout they want
// and do not toggle, so clicking the selected one asks for the same layout again.
ui::Element layout_row(const SettingsModel& model, const Palette& palette, Actions& actions) {
  return ui::div()
      .flex_row()
      .items_center()
      .justify_between()
      .gap(rem(0.75))
      .child(ui::div().text_size(rem(0.875)).text_color(palette.color(slot::kText)).child("Conversation layout"))
      .child(render_option_row(palette)
                 .child(render_option_button("Bubbles", "Bubbles", model.bubbles, palette)
                            .on_click(click_runs(actions, [](Actions& a) { a.set_layout(true); })))
                 .child(render_option_button("Columns", "Columns", !model.bubbles, palette)
                            .on_click(click_runs(actions, [](Actions& a) { a.set_layout(false); }))));
}

}  // namespace

// A failure of "disk full" reads "… could not be written (disk full), so it was not saved." The
// view is copied into a string because the pieces are joined with +.
std::string kept_unwritten_text(std::string_view failure) {
  return "This change holds until Parvisel quits: config.json could not be written (" + std::string(failure) +
         "), so it was not saved.";
}

// signed_in is tested first, so an address left in the model after signing out is not shown.
// Signed in with no address gives plain "Signed in".
std::string account_line(bool signed_in, const std::string& account_email) {
  if (!signed_in) return "Not signed in";
  if (!account_email.empty()) return "Signed in as " + account_email;
  return "Signed in";
}

ui::Element render_settings_panel(const SettingsModel& model, const Palette& palette, Actions& actions) {
  // Taken as raw colour words, not through palette.color, because render_section_header converts
  // them itself.
  const std::uint32_t title = palette.colours[slot::kText];
  const std::uint32_t description = palette.colours[slot::kMuted];
  ui::Element column = ui::div()
                           .w(percent(100))
                           .max_w(px(720))
                           .padding_x(rem(1.5))
                           .padding_top(rem(1.5))
                           .padding_bottom(rem(2))
                           .flex_col()
                           .gap(rem(0.75))
                           .child(header_row(palette, actions));
  // kept_in_memory decides whether the notice appears and kept_write_failure only which wording it
  // gets: empty means the file could not be read, otherwise the write failed. A failure text
  // without the flag shows nothing.
  if (model.kept_in_memory) {
    column.add_child(render_named_div("kept-in-memory")
                         .text_size(rem(0.875))
                         .text_color(palette.color(slot::kDanger))
                         .child(model.kept_write_failure.empty() ? std::string(kKeptInMemoryText)
                                                                 : kept_unwritten_text(model.kept_write_failure)));
  }
  column.add_child(
      render_section_header(title, description, "Look", "How Parvisel looks " + std::string(kOnThisComputer) + "."));
  column.add_child(palette_grid(model, palette, actions));
  column.add_child(layout_row(model, palette, actions));
  // The column is moved into children and the result assigned back, so it can be used again by the
  // next call. The order of these calls is the order on the screen.
  column = std::move(column).children(render_folders_section(model.folders, palette, actions));
  column = std::move(column).children(render_browser_section(model.browser, palette, actions));
  column.add_child(render_section_header(title, description, "Account", ""));

  OutsideText account(palette.color(slot::kDanger));
  // The address is text from outside, so it is added through outside() and the panel's own words
  // through plain(). This wording repeats that of account_line, and the two have to stay the same.
  if (model.signed_in && !model.account_email.empty()) {
    account.plain("Signed in as ").outside(model.account_email);
  } else {
    // Reached when signed out or without an address, so account_line can answer only "Not signed
    // in" or "Signed in" here, and no outside text passes through plain().
    account.plain(account_line(model.signed_in, model.account_email));
  }
  std::vector<ui::Element> account_rows;
  account_rows.push_back(
      ui::div().text_size(rem(0.875)).text_color(palette.color(slot::kText)).child(account.element()));
  column.add_child(render_section_body(palette, std::move(account_rows)));
  column.add_child(ui::div()
                       .padding_top(rem(1.5))
                       .text_size(rem(0.75))
                       .text_color(palette.color(slot::kMuted))
                       .child(version_build_line()));

  // The scroll is on this outer frame, so the header with "Done" scrolls away with the rest.
  // min_w(0) lets the frame shrink beside its neighbours, while the column inside stops growing at
  // 720 px.
  return render_named_div("settings")
      .flex_1()
      .min_w(px(0))
      .overflow_y_scroll()
      // A column centring its one child across: the same as a centred row, and its height scrolls.
      .flex_col()
      .items_center()
      .child(std::move(column));
}

}  // namespace parvisel::views
