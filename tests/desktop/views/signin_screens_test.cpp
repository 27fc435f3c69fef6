// The connecting, sign-in and signing-in screens: their texts, where they sit, and what their buttons ask
// of the root view, clicked at their centres in a real window.
#include <gtest/gtest.h>

#include "desktop/views/signin_screens.hpp"
#include "tests/desktop/views/road_support.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


// Named apart from the other screens' helpers: the test program compiles files together in batches.
ui::Element on_signin_stage(ui::Element screen) {
  return ui::div().w(ui::percent(100)).h(ui::percent(100)).bg(umbrane.color(slot::kBackdrop)).child(std::move(screen));
}

TEST(SignInScreens, TheSignInScreenNamesTheIdentityHostAndItsButtonSignsIn) {
  auto actions = test::recorded_actions();
  test::ViewHost host([&] { return on_signin_stage(render_sign_in({"id.example.test"}, umbrane, *actions)); },
                      {800, 600});
  EXPECT_EQ(test::texts_of(host.window.tree()),
            (std::vector<std::string>{
                "Parvisel", "Let your Yeb agent work on this computer, with you deciding what it can see and do.",
                "Sign in with Yeb ID",
                "Signing in opens id.example.test in your browser. Nothing here is shared until you share a folder."}));
  // The block sits 72 px from the top, centred, at most 460 px wide.
  QRectF button = host.bounds("signin");
  const ui::Element& block = host.window.tree().kids().front().kids().back().kids().front();
  EXPECT_NEAR(block.laid.rect.top(), 72, 0.01);
  EXPECT_DOUBLE_EQ(block.laid.rect.width(), 460);
  EXPECT_NEAR(block.laid.rect.center().x(), 400, 0.5);
  EXPECT_GT(button.height(), 30);  // made larger than a plain text button

  host.click("signin");
  EXPECT_EQ(actions->take(), std::vector<std::string>{"sign_in"});
  EXPECT_GE(actions->redraws, 1);
}

TEST(SignInScreens, ConnectingShowsOnlyItsHeading) {
  ui::Element screen = render_connecting(umbrane);
  EXPECT_EQ(test::texts_of(screen), (std::vector<std::string>{"Connecting…", ""}));
}

TEST(SignInScreens, SigningInButtonsActOnTheAddressDrawnOnTheirFrame) {
  auto actions = test::recorded_actions();
  SigningInModel model{"http://127.0.0.1:4100/authorize?state=abc", false};
  test::ViewHost host([&] { return on_signin_stage(render_signing_in(model, umbrane, *actions)); }, {800, 600});
  EXPECT_EQ(test::texts_of(*ui::find(host.window.tree(), "copy-link")), std::vector<std::string>{"Copy link"});
  EXPECT_EQ(test::texts_of(*ui::find(host.window.tree(), "cancel-signin")), std::vector<std::string>{"Cancel"});
  EXPECT_EQ(ui::find(host.window.tree(), "cancel-signin")->style().text.color, umbrane.color(slot::kDanger));
  // Buttons in order on one row.
  EXPECT_LT(host.bounds("copy-link").right(), host.bounds("reopen").left());
  EXPECT_LT(host.bounds("reopen").right(), host.bounds("cancel-signin").left());

  // The model changes after the frame: a click still uses the address the owner saw.
  const std::string shown = model.page_address;
  model.page_address = "http://127.0.0.1:4100/authorize?state=later";
  host.click("copy-link");
  host.click("reopen");
  host.click("cancel-signin");
  EXPECT_EQ(actions->take(),
            (std::vector<std::string>{"copy_sign_in_link " + shown, "reopen_sign_in_page " + shown, "cancel_sign_in"}));

  model.link_copied = true;
  host.window.frame_now();
  EXPECT_EQ(test::texts_of(*ui::find(host.window.tree(), "copy-link")), std::vector<std::string>{"Copied"});
}

TEST(SignInScreens, ALongAddressEndsInAnEllipsisOnOneLineAndAnEmptyOneCopiesEmptyText) {
  auto actions = test::recorded_actions();
  SigningInModel model{"http://127.0.0.1:4100/authorize?" + std::string(600, 'q'), false};
  test::ViewHost host([&] { return on_signin_stage(render_signing_in(model, umbrane, *actions)); }, {800, 600});
  const ui::Element& block = host.window.tree().kids().front().kids().back().kids().front();
  const ui::Element& address = block.kids().back();
  EXPECT_LE(address.laid.rect.width(), 460);
  EXPECT_LT(address.laid.rect.height(), 20);  // one line of 0.75 rem text
  EXPECT_EQ(address.style().text.family, QString("JetBrains Mono"));
  ASSERT_EQ(address.kids().size(), 1u);
  ASSERT_TRUE(address.kids()[0].laid.text);
  EXPECT_TRUE(address.kids()[0].laid.text->elided) << "cut, and seen to be cut";

  model.page_address.clear();
  host.window.frame_now();
  host.click("copy-link");
  EXPECT_EQ(actions->take(), std::vector<std::string>{"copy_sign_in_link "});
}

}  // namespace
}  // namespace parvisel::views
