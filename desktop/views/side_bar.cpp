/*
 * Builds the side bar from its model: lending status, shared folders and the browser section at
 * the top, the update area and the account block at the bottom. Whether there is a session shapes
 * much of it: without one, the pause button, the browser section and "Choose another agent" are
 * left out. lending_status turns the session into a colour and a text, and update_area turns the
 * update state into one element or none. Clicks go to Actions, and the bar itself keeps no state
 * between renders.
 */
#include "desktop/views/side_bar.hpp"

#include "desktop/views/app_words.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/outside_text.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

// Takes a slot number, not a colour, and looks it up in the current palette, so callers name the
// role of the text.
ui::Element small_text(std::string text, std::size_t colour_slot, const Palette& palette) {
  return ui::div().text_size(rem(0.75)).text_color(palette.color(colour_slot)).child(std::move(text));
}

ui::Element status_section(const std::optional<SideSession>& session, const Palette& palette, Actions& actions) {
  const LendingStatus status = lending_status(session);
  ui::Element section = render_side_section("laptop", std::string(kThisComputer), palette);
  section.add_child(render_status_line(status.dot_slot, status.text, palette));
  if (session) {
    // The label names what the click will bring, so a paused session shows "Resume". One handler
    // serves both, as toggle_pause takes no argument.
    section.add_child(
        ui::div().flex_row().child(render_text_button("pause", session->paused ? "Resume" : "Pause", false, palette)
                                       .on_click(click_runs(actions, [](Actions& a) { a.toggle_pause(); }))));
  }
  return section;
}

ui::Element folders_section(const std::vector<SideFolder>& folders, const Palette& palette, Actions& actions) {
  ui::Element section = render_side_section("folder", "Folders", palette);
  if (folders.empty()) {
    section.add_child(
        ui::div().text_size(rem(0.875)).text_color(palette.color(slot::kMuted)).child("Nothing shared yet"));
  } else {
    // The rows are spliced straight into the section, so its own spacing applies between them.
    section = std::move(section).children(render_side_folder_rows(folders, palette));
  }
  // The id differs from the "add-folder" button of the settings panel, so the two can be told
  // apart; both open the same dialog.
  section.add_child(render_named_div("add-folder-side")
                        .flex_row()
                        .items_center()
                        .gap(rem(0.25))
                        .cursor_pointer()
                        .text_size(rem(0.875))
                        .text_color(palette.color(slot::kAccent))
                        .on_click(click_runs(actions, [](Actions& a) { a.share_folder_dialog(); }))
                        .child(render_icon("folder-plus", palette.colours[slot::kAccent], 14))
                        .child("Share a folder…"));
  return section;
}

// The version appears in the heading and on the button, so "2.1" gives "Parvisel 2.1 is ready" and
// "Update to 2.1". The click passes no version on: install_update takes none.
ui::Element release_card(const std::string& version, const Palette& palette, Actions& actions) {
  return ui::div()
      .flex_col()
      .gap(rem(0.5))
      .padding(rem(0.75))
      .rounded(rem(0.75))
      .bg(palette.color(slot::kHighlight))
      .border(1)
      .border_color(palette.color(slot::kAccent))
      .child(ui::div()
                 .flex_row()
                 .items_center()
                 .gap(rem(0.5))
                 .child(render_icon("sparkles", palette.colours[slot::kAccent], 15))
                 .child(ui::div()
                            .text_size(rem(0.875))
                            .font_weight(600)
                            .text_color(palette.color(slot::kText))
                            .child("Parvisel " + version + " is ready")))
      .child(ui::div().flex_row().child(render_text_button("b-update", "Update to " + version, true, palette)
                                            .on_click(click_runs(actions, [](Actions& a) { a.install_update(); }))));
}

// Which fields of the update count depends on its kind: text for Installing and Notice, page for
// Notice, version for Available. No value means the bar adds no child, so an idle updater leaves
// no extra gap.
std::optional<ui::Element> update_area(const UpdateShown& update, const Palette& palette, Actions& actions) {
  using Kind = UpdateShown::Kind;
  switch (update.kind) {
    case Kind::Idle: return std::nullopt;
    case Kind::Checking: return small_text("Checking for updates…", slot::kMuted, palette);
    case Kind::UpToDate: return small_text("Up to date", slot::kMuted, palette);
    case Kind::Installing: return small_text(update.text, slot::kMuted, palette);
    case Kind::Notice: {
      ui::Element notice = ui::div().flex_col().gap(rem(0.25)).child(small_text(update.text, slot::kDanger, palette));
      // A notice without a page is text alone. The address is copied into the handler, since the
      // model may be gone by the time of the click.
      if (!update.page.empty()) {
        notice.add_child(ui::div().flex_row().child(
            render_text_button("b-update-page", "Download it", false, palette)
                .on_click(click_runs(actions, [page = update.page](Actions& a) { a.open_page(page); }))));
      }
      return notice;
    }
    case Kind::Available: return release_card(update.version, palette, actions);
  }
  // Every case above returns, so this is reached only by a kind that has no case, which then shows
  // nothing.
  return std::nullopt;
}

ui::Element account_block(const SideBarModel& model, const Palette& palette, Actions& actions) {
  ui::Element block = ui::div().flex_col().gap(rem(0.25)).padding_top(rem(0.5)).border_top(1).border_color(
      palette.color(slot::kBorder));
  // Signed out, the block shrinks to its top line and the version. Signed in without an address,
  // only the address line is missing and the menu rows remain.
  if (model.signed_in) {
    if (!model.account_email.empty()) {
      block.add_child(ui::div()
                          .min_w(px(0))
                          .overflow_hidden()
                          .text_ellipsis()
                          .text_size(rem(0.75))
                          .text_color(palette.color(slot::kMuted))
                          .child(outside_text(model.account_email, palette.color(slot::kDanger))));
    }
    // Choosing another agent needs a session to switch from; signing out does not, so that row
    // stays outside this test.
    if (model.session) {
      block.add_child(render_menu_row("switch", "users", "Choose another agent", slot::kText, palette)
                          .on_click(click_runs(actions, [](Actions& a) { a.switch_agent(); })));
    }
    block.add_child(render_menu_row("signout", "log-out", "Sign out", slot::kDanger, palette)
                        .on_click(click_runs(actions, [](Actions& a) { a.sign_out(); })));
  }
  block.add_child(small_text(version_line(), slot::kMuted, palette).padding_top(rem(0.25)));
  return block;
}

}  // namespace

// The order of the tests is the order of importance. A paused session reads "paused: nothing
// passes" even while its status line says it is reconnecting, because the pause is tested before
// the status line.
LendingStatus lending_status(const std::optional<SideSession>& session) {
  if (!session) return {slot::kMuted, "not connected"};
  if (session->paused) return {slot::kDanger, "paused: nothing passes"};
  // Only a link that is up is green: "reconnecting: …" and the like wait in the muted colour.
  if (!session->status_line.empty()) return {session->linked ? slot::kSuccess : slot::kMuted, session->status_line};
  return {slot::kSuccess, "lent"};
}

// An empty list gives no rows; folders_section tests for that first and puts a line of text in
// their place.
std::vector<ui::Element> render_side_folder_rows(const std::vector<SideFolder>& folders, const Palette& palette) {
  std::vector<ui::Element> rows;
  rows.reserve(folders.size());
  const QColor escape = palette.color(slot::kDanger);
  for (const auto& folder : folders) {
    // The name may shrink and end in an ellipsis, so a long one does not push the mode out of the
    // bar. The mode's word goes through outside_text like the name, as a stored word need not be
    // one of the known modes.
    rows.push_back(ui::div()
                       .flex_row()
                       .items_center()
                       .justify_between()
                       .gap(rem(0.5))
                       .child(ui::div()
                                  .min_w(px(0))
                                  .overflow_hidden()
                                  .text_ellipsis()
                                  .text_size(rem(0.875))
                                  .text_color(palette.color(slot::kText))
                                  .child(outside_text(folder.name, escape)))
                       .child(render_pill(outside_text(folder.mode.word(), escape), palette)));
  }
  return rows;
}

// The model is taken by value because the ready-made browser section is moved out of it; a caller
// that needs its model afterwards passes a copy.
ui::Element render_side_bar(SideBarModel model, const Palette& palette, Actions& actions) {
  ui::Element side = ui::div()
                         .id("side")
                         .w(px(272))
                         .flex_none()
                         .bg(palette.color(slot::kPane))
                         .border_left(1)
                         .border_color(palette.color(slot::kBorder))
                         .flex_col()
                         .gap(rem(1))
                         .padding(rem(1))
                         .overflow_y_scroll()
                         .child(status_section(model.session, palette, actions))
                         .child(folders_section(model.folders, palette, actions));
  // Both are needed: a section supplied without a session is dropped. After the move
  // browser_section must not be read again, and the calls below use other fields of the model.
  if (model.session && model.browser_section) side.add_child(std::move(*model.browser_section));
  // This empty box takes the spare height and so pushes the update area and the account block to
  // the bottom. When the content is taller than the bar there is nothing to take, and the bar
  // scrolls.
  side.add_child(ui::div().flex_1());
  if (auto area = update_area(model.update, palette, actions)) side.add_child(std::move(*area));
  side.add_child(account_block(model, palette, actions));
  return side;
}

}  // namespace parvisel::views
