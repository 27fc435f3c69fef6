/*
 * Builds the three sign-in stage screens as element trees and keeps no state between calls. Each
 * one fills a block with render_screen_block, adds its own children and hands the result to
 * render_screen. Buttons reach the root view only through Actions, by handlers wrapped in
 * click_runs, so drawing a screen triggers nothing by itself.
 */
#include "desktop/views/signin_screens.hpp"

#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/screen_frame.hpp"
#include "desktop/views/theme.hpp"

namespace parvisel::views {

using ui::px;
using ui::rem;

// Takes no Actions because nothing on this screen can be clicked; the empty second text leaves the
// block with its title alone.
ui::Element render_connecting(const Palette& palette) {
  return render_screen(render_screen_block(palette, "Connecting…", ""));
}

// The button is finished first, then moved into the block, so it must not be used after that
// point. The host name is joined into the note as plain text on each call.
ui::Element render_sign_in(const SignInModel& model, const Palette& palette, Actions& actions) {
  ui::Element button = render_text_button("signin", "Sign in with Yeb ID", true, palette)
                           .padding_x(rem(1.25))
                           .padding_y(rem(0.5))
                           .text_size(rem(1))
                           .on_click(click_runs(actions, [](Actions& a) { a.sign_in(); }));
  ui::Element block = render_screen_block(
                          palette, "Parvisel",
                          "Let your Yeb agent work on this computer, with you deciding what it can see and do.")
                          .child(ui::div().flex_row().padding_top(rem(0.5)).child(std::move(button)))
                          .child(ui::div()
                                     .text_size(rem(0.875))
                                     .text_color(palette.color(slot::kMuted))
                                     .child("Signing in opens " + model.identity_host +
                                            " in your browser. Nothing here is shared until you share a folder."));
  return render_screen(std::move(block));
}

ui::Element render_signing_in(const SigningInModel& model, const Palette& palette, Actions& actions) {
  // A reference, yet the [address] captures below copy the string itself. Each handler thus owns
  // its text and still works after the model is gone.
  const std::string& address = model.page_address;
  // Only the label depends on link_copied. The id stays "copy-link" and the handler stays
  // attached, so the link can be copied again while the button reads "Copied".
  ui::Element buttons =
      ui::div()
          .flex_row()
          .flex_wrap()
          .gap(rem(0.5))
          .child(render_text_button("copy-link", model.link_copied ? "Copied" : "Copy link", true, palette)
                     .on_click(click_runs(actions, [address](Actions& a) { a.copy_sign_in_link(address); })))
          .child(render_text_button("reopen", "Open the browser again", false, palette)
                     .on_click(click_runs(actions, [address](Actions& a) { a.reopen_sign_in_page(address); })))
          .child(render_text_button("cancel-signin", "Cancel", false, palette)
                     .text_color(palette.color(slot::kDanger))
                     .on_click(click_runs(actions, [](Actions& a) { a.cancel_sign_in(); })));
  // A long address ends in an ellipsis, so it reads as cut rather than whole.
  ui::Element shown_address = ui::div()
                                  .min_w(px(0))
                                  .overflow_hidden()
                                  .text_ellipsis()
                                  .text_size(rem(0.75))
                                  .font_family(family(kFontMono))
                                  .text_color(palette.color(slot::kMuted))
                                  .child(address);
  // The buttons go in before the address, so they keep their place however long the address is.
  ui::Element block = render_screen_block(palette, "Finish in your browser",
                                          "Sign in on the page that just opened, then come back here.")
                          .child(std::move(buttons))
                          .child(std::move(shown_address));
  return render_screen(std::move(block));
}

}  // namespace parvisel::views
