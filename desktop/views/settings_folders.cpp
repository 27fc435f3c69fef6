/*
 * Turns the list of shared folders into the children of the Folders section.
 * render_folders_section lays out the header, the card, the share button and any refusal; the
 * card's rows come from render_folder_rows, which calls folder_row, which in turn takes its
 * buttons from render_mode_chips. Row numbers serve for element ids, while the click handlers
 * carry the folder's name, so a click acts on the folder it was drawn for. Nothing here changes
 * the model: a click calls an Actions method.
 */
#include "desktop/views/settings_folders.hpp"

#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/settings_builders.hpp"

namespace parvisel::views {

using ui::percent;
using ui::px;
using ui::rem;

namespace {

// The mode names are written out here, while the buttons take theirs from config::mode_word, so a
// mode added to kFolderModes or renamed needs this text edited too.
constexpr std::string_view kDescription =
    "Each folder has a mode. Read lets your agent look but never change anything. Ask means every read, edit and "
    "command waits for you. Careful lets reads and edits through and asks before commands. All lets everything "
    "through.";

ui::Element folder_row(std::size_t row, const config::Root& root, const Palette& palette, Actions& actions) {
  const QColor escape = palette.color(slot::kDanger);
  // The same root.name goes to the chips and to "Stop sharing", so all the buttons of a row act on
  // one folder.
  ui::Element chips = render_option_row(palette).children(render_mode_chips(row, root, root.name, palette, actions));
  // The text column takes the width that is left, and min_w(0) on it and on both lines lets them
  // shrink until the ellipsis sets in. The chips and the button are flex_none and keep their full
  // width.
  return ui::div()
      .flex_row()
      .items_center()
      .gap(rem(0.75))
      .child(render_icon("folder", palette.colours[slot::kMuted], 18))
      .child(ui::div()
                 .flex_col()
                 .flex_1()
                 .min_w(px(0))
                 .child(ui::div()
                            .font_weight(600)
                            .text_color(palette.color(slot::kText))
                            .min_w(px(0))
                            .overflow_hidden()
                            .text_ellipsis()
                            .child(outside_text(root.name, escape)))
                 .child(ui::div()
                            .min_w(px(0))
                            .overflow_hidden()
                            .text_ellipsis()
                            .text_size(rem(0.75))
                            .text_color(palette.color(slot::kMuted))
                            .child(outside_text(root.path, escape))))
      .child(std::move(chips))
      .child(render_indexed_div("unshare", row)
                 .flex_none()
                 .padding_y(rem(0.25))
                 .padding_x(rem(0.5))
                 .rounded(rem(0.375))
                 .cursor_pointer()
                 .text_size(rem(0.875))
                 .text_color(palette.color(slot::kDanger))
                 .hover_bg(palette.color(slot::kPane))
                 .whitespace_nowrap()
                 .on_click(click_runs(actions, [share = root.name](Actions& a) { a.unshare_folder(share); }))
                 .child("Stop sharing"));
}

}  // namespace

// The root supplies the stored mode to compare with and share the name to act on; the caller has
// to pass the two for the same folder.
std::vector<ui::Element> render_mode_chips(std::size_t row, const config::Root& root, const std::string& share,
                                           const Palette& palette, Actions& actions) {
  std::vector<ui::Element> chips;
  for (std::size_t j = 0; j < kFolderModes.size(); ++j) {
    const config::Mode mode = kFolderModes[j];
    // Ids step by 8 per row: row 2 has 16 to 19 and row 3 starts at 24, so up to eight modes fit
    // before two rows would share an id. The handler copies share and mode because it runs after
    // this loop has ended.
    chips.push_back(
        render_choice_button("mode", 8 * row + j, std::string(config::mode_word(mode)), root.mode.is(mode), palette)
            .on_click(click_runs(actions, [share, mode](Actions& a) { a.set_folder_mode(share, mode); })));
  }
  return chips;
}

std::vector<ui::Element> render_folder_rows(const std::vector<config::Root>& roots, const Palette& palette,
                                            Actions& actions) {
  std::vector<ui::Element> rows;
  rows.reserve(roots.size());
  // The position in the list becomes the row number, so the ids below a removed folder move up by
  // one at the next render.
  for (std::size_t i = 0; i < roots.size(); ++i) rows.push_back(folder_row(i, roots[i], palette, actions));
  return rows;
}

std::vector<ui::Element> render_folders_section(const FoldersModel& model, const Palette& palette, Actions& actions) {
  std::vector<ui::Element> out;
  out.push_back(render_section_header(palette.colours[slot::kText], palette.colours[slot::kMuted], "Folders",
                                      std::string(kDescription)));
  std::vector<ui::Element> rows;
  // An empty list still yields one row of text, so the card has something in it before the first
  // folder is shared.
  if (model.roots.empty()) {
    rows.push_back(ui::div()
                       .text_size(rem(0.875))
                       .text_color(palette.color(slot::kMuted))
                       .child("Nothing is shared yet. Your agent can only ask to see files you share here."));
  } else {
    rows = render_folder_rows(model.roots, palette, actions);
  }
  out.push_back(render_section_body(palette, std::move(rows)));
  out.push_back(ui::div().flex_row().child(
      render_text_button("add-folder", "Share a folder…", true, palette).on_click(click_runs(actions, [](Actions& a) {
        a.share_folder_dialog();
      }))));
  // The refusal comes last, right under the button that led to it; an empty text adds no element
  // and so no gap.
  if (!model.refusal.empty()) {
    // The refusal names the folder the owner picked: a path from outside.
    out.push_back(render_named_div("share-refused")
                      .text_size(rem(0.875))
                      .text_color(palette.color(slot::kDanger))
                      .child(outside_text(model.refusal, palette.color(slot::kDanger))));
  }
  return out;
}

}  // namespace parvisel::views
