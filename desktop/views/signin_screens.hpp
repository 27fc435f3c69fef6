#pragma once
// The screens shown before an agent is chosen and while connecting: "Connecting…", the sign-in screen and
// the page shown while the owner finishes signing in in the system browser. Pure functions of their
// models; built and clicked on the main thread.
#include <string>

#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

ui::Element render_connecting(const Palette& palette);

struct SignInModel {
  std::string identity_host;  // host name of the identity service, named in the note under the button
};
// "signin" calls Actions::sign_in.
ui::Element render_sign_in(const SignInModel& model, const Palette& palette, Actions& actions);

struct SigningInModel {
  std::string page_address;  // the sign-in page that was opened
  bool link_copied = false;  // "Copy link" was used during this sign-in
};
// "copy-link" and "reopen" act on the address drawn on this frame; "cancel-signin" cancels.
ui::Element render_signing_in(const SigningInModel& model, const Palette& palette, Actions& actions);

}  // namespace parvisel::views
