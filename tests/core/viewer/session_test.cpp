// The live view's session against a fake DevTools endpoint: what it sends, what it makes of what the
// page sends, and how it ends.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "core/browser/browser.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "tests/core/viewer/fake_devtools.hpp"

using namespace parvisel;
using namespace parvisel::viewer;
using namespace parvisel::viewer::test;

namespace {

// Set-up at 300 x 100 device pixels, scale 2: the page is 150 x 50 raised to the minimums.
const std::vector<std::string> kSetUp3001002{
    R"({"id":1,"method":"Page.enable","params":{}})",
    R"({"id":2,"method":"Emulation.setDeviceMetricsOverride","params":{"width":200,"height":150,"deviceScaleFactor":0,"mobile":false}})",
    R"({"id":3,"method":"Page.stopScreencast","params":{}})",
    R"({"id":4,"method":"Page.startScreencast","params":{"format":"jpeg","quality":75,"maxWidth":300,"maxHeight":150,"everyNthFrame":1}})",
};

// Gives what follows the first skip messages, so a test can compare only what came after the
// set-up. The size check matters when a session sent too little: begin() + skip would then point
// past the end, while an empty vector just fails the comparison.
std::vector<std::string> after(const std::vector<std::string>& got, std::size_t skip) {
  return got.size() <= skip ? std::vector<std::string>{} : std::vector<std::string>(got.begin() + skip, got.end());
}

// Reads the set-up, sends the page's messages, then records the rest.
FakeDevtools::Script page_sending(const std::vector<std::string>& messages) {
  // The messages are captured by copy because the script runs on the server's side, after the
  // caller's temporary vector is gone.
  return [messages](FakeDevtools& d, FakeDevtools::Page& p) {
    // Takes the four set-up messages first, so whatever the viewer sends in answer to the page is
    // numbered from 5.
    for (int i = 0; i < 4; ++i)
      if (!d.next(p)) return;
    for (const std::string& m : messages)
      if (!p.send(m)) return;
    (void)p.send_binary("dropped");
    // Goes on reading until the viewer closes the socket. This also sets the flag page_closed()
    // waits for; a script that returned earlier would leave that wait to run out.
    d.record_until_closed(p);
  };
}

}  // namespace

// Sends a batch of commands through the handle and compares the complete recorded traffic with the
// expected texts, so order, ids and the absence of extra messages are all checked at once.
TEST(ViewerSession, SetUpThenEachCommandAsItsMessagesWithIdsCountingUp) {
  FakeDevtools devtools;
  Viewer viewer = Viewer::start(devtools.port(), "T1", 300, 100, 2, {});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Click takes the click count first and then x and y; Wheel takes x, y and then the two deltas.
  // So Click{2, 10.5, 20} is a double click at 10.5, 20, and Wheel{1, 2, 0, -120} changes only
  // deltaY.
  for (Command c : std::vector<Command>{
           Command::Navigate{"  example.com\n"}, Command::Back{}, Command::Forward{}, Command::Reload{},
           Command::Click{2, 10.5, 20}, Command::Wheel{1, 2, 0, -120}, Command::Text{"h\u00e9llo"},
           Command::Key{0, "Enter"}, Command::Key{kShift, "Enter"}, Command::Key{0, "Tab"},
           Command::Key{0, "NoSuchKey"}, Command::Take{}, Command::Release{}, Command::Resize{1000, 600, 0},
           Command::Click{1, nan, std::numeric_limits<double>::infinity()}})
    ASSERT_TRUE(viewer.send(std::move(c)));
  // 4 set-up messages and 21 from the commands: 4 for Navigate to Reload, 3 for the click, 1 each
  // for wheel and text, 6 for the three known keys, 3 for the resize and 3 for the last click.
  // Waiting for them before the drop puts its Stop at id 26.
  ASSERT_TRUE(devtools.has_got(25));
  ASSERT_TRUE(ended(std::move(viewer)));
  ASSERT_TRUE(devtools.page_closed());

  std::vector<std::string> want = kSetUp3001002;
  // Plain Enter is a keyDown carrying "\r", whereas Shift+Enter and Tab are rawKeyDown with empty
  // text. The click count is 0 on the move and the real count on press and release. The two
  // history lines need the R"j( delimiter, since the )" inside them would end an ordinary raw
  // string.
  for (
      const char* m : {
          R"({"id":5,"method":"Page.navigate","params":{"url":"https://example.com"}})",
          R"j({"id":6,"method":"Runtime.evaluate","params":{"expression":"history.back()"}})j",
          R"j({"id":7,"method":"Runtime.evaluate","params":{"expression":"history.forward()"}})j",
          R"({"id":8,"method":"Page.reload","params":{}})",
          R"({"id":9,"method":"Input.dispatchMouseEvent","params":{"type":"mouseMoved","x":10.5,"y":20.0,"button":"left","buttons":0,"clickCount":0}})",
          R"({"id":10,"method":"Input.dispatchMouseEvent","params":{"type":"mousePressed","x":10.5,"y":20.0,"button":"left","buttons":1,"clickCount":2}})",
          R"({"id":11,"method":"Input.dispatchMouseEvent","params":{"type":"mouseReleased","x":10.5,"y":20.0,"button":"left","buttons":0,"clickCount":2}})",
          R"({"id":12,"method":"Input.dispatchMouseEvent","params":{"type":"mouseWheel","x":1.0,"y":2.0,"deltaX":0.0,"deltaY":-120.0}})",
          "{\"id\":13,\"method\":\"Input.insertText\",\"params\":{\"text\":\"h\u00e9llo\"}}",
          R"({"id":14,"method":"Input.dispatchKeyEvent","params":{"type":"keyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"text":"\r","modifiers":0}})",
          R"({"id":15,"method":"Input.dispatchKeyEvent","params":{"type":"keyUp","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"modifiers":0}})",
          R"({"id":16,"method":"Input.dispatchKeyEvent","params":{"type":"rawKeyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"text":"","modifiers":8}})",
          R"({"id":17,"method":"Input.dispatchKeyEvent","params":{"type":"keyUp","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"modifiers":8}})",
          R"({"id":18,"method":"Input.dispatchKeyEvent","params":{"type":"rawKeyDown","key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"text":"","modifiers":0}})",
          R"({"id":19,"method":"Input.dispatchKeyEvent","params":{"type":"keyUp","key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"modifiers":0}})",
           // An unknown key, Take and Release send nothing; a scale of 0 counts as 1.
          R"({"id":20,"method":"Emulation.setDeviceMetricsOverride","params":{"width":1000,"height":600,"deviceScaleFactor":0,"mobile":false}})",
          R"({"id":21,"method":"Page.stopScreencast","params":{}})",
          R"({"id":22,"method":"Page.startScreencast","params":{"format":"jpeg","quality":75,"maxWidth":1000,"maxHeight":600,"everyNthFrame":1}})",
           // Numbers that are not finite go as null.
          R"({"id":23,"method":"Input.dispatchMouseEvent","params":{"type":"mouseMoved","x":null,"y":null,"button":"left","buttons":0,"clickCount":0}})",
          R"({"id":24,"method":"Input.dispatchMouseEvent","params":{"type":"mousePressed","x":null,"y":null,"button":"left","buttons":1,"clickCount":1}})",
          R"({"id":25,"method":"Input.dispatchMouseEvent","params":{"type":"mouseReleased","x":null,"y":null,"button":"left","buttons":0,"clickCount":1}})",
           // The drop's Stop.
          R"({"id":26,"method":"Page.stopScreencast","params":{}})",
      })
    want.push_back(m);
  // The record is complete here, because page_closed() has already seen the script read up to the
  // end of the socket.
  EXPECT_EQ(devtools.got(), want);
}

// Plays a fixed list of page messages to the session, good and malformed ones mixed, then checks
// three results: the View, the frames given to the callback and the messages sent back. A
// malformed message must not end the session, as the ones after it are still expected to take
// effect.
TEST(ViewerSession, PageMessagesReachTheViewAndTheCallbackAndEveryFrameIsAcknowledged) {
  // The 14 bytes are 4 of JPEG start and 10 of text. The space after \xE0 is needed: an a directly
  // behind it would be read as another hex digit of the escape.
  const std::string picture("\xFF\xD8\xFF\xE0 a picture", 14);
  // A page may name itself at length; the panel gets at most kMaxShown bytes, cut between characters.
  std::string title = "a";
  // One byte and then 40000 characters of two bytes make 80001 bytes. The leading a puts the
  // character boundaries at odd lengths (1, 3, 5), so a cut at an even limit would fall inside a
  // character.
  for (int i = 0; i < 40000; ++i) title += "\u00e9";
  // The reply with id 5 is sent without waiting for the request. It still matches, because the
  // load event ahead of it makes the session ask for document.title as its fifth message. The
  // later domContentEventFired asks again and gets no reply, so the first title stays.
  FakeDevtools devtools(page_sending({
      R"({"id":1,"result":{}})",
      R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F","url":"https://main.test/"}}})",
      R"({"method":"Page.frameNavigated","params":{"frame":{"id":"C","parentId":"F","url":"https://child.test/"}}})",
      R"({"method":"Page.loadEventFired","params":{"timestamp":1}})",
      R"({"id":5,"result":{"result":{"type":"string","value":")" + title + "\"}}}",
      "not json",
      R"({"method":"Page.screencastFrame","params":{"data":")" + base64::encode(picture) +
          R"(","sessionId":7,"metadata":{"deviceWidth":640,"deviceHeight":400.5}}})",
      R"({"method":"Page.screencastFrame","params":{"data":"@@not base64","sessionId":8}})",
      R"({"method":"Page.screencastFrame","params":{"data":")" + base64::encode("xyz") + "\"}}",
      R"({"method":"Page.domContentEventFired","params":{}})",
      R"({"method":"Some.otherEvent","params":{}})",
  }));
  auto frames = std::make_shared<Frames>();
  Viewer viewer = Viewer::start(devtools.port(), "T1", 300, 100, 2, collect_into(frames));
  // 4 set-up messages, 2 requests for the title and 3 frame acknowledgements.
  ASSERT_TRUE(devtools.has_got(9));
  // Waited for separately: messages reaching the endpoint do not prove that the View's count has
  // been updated as well.
  ASSERT_TRUE(parvisel::test::eventually([&] { return viewer.view()->read().frames == 2; }));
  // Copied now because ended() takes the handle away.
  const View v = viewer.view()->read();
  ASSERT_TRUE(ended(std::move(viewer)));
  ASSERT_TRUE(devtools.page_closed());

  EXPECT_EQ(v.url, "https://main.test/") << "a child frame's navigation is not the page's";
  // One byte below the limit, as the cut at kMaxShown would split a two-byte character.
  EXPECT_EQ(v.title, title.substr(0, kMaxShown - 1));
  EXPECT_TRUE(text::valid_utf8(v.title));
  EXPECT_EQ(v.problem, "");
  // Acknowledgements repeat the page's sessionId, and a frame that came without one is answered
  // with null. The frame that cannot be decoded needs its acknowledgement too, since chromium
  // holds back further frames while earlier ones are unacknowledged.
  EXPECT_EQ(after(devtools.got(), 4),
            (std::vector<std::string>{
                R"({"id":5,"method":"Runtime.evaluate","params":{"expression":"document.title"}})",
                R"({"id":6,"method":"Page.screencastFrameAck","params":{"sessionId":7}})",
                R"({"id":7,"method":"Page.screencastFrameAck","params":{"sessionId":8}})",
                R"({"id":8,"method":"Page.screencastFrameAck","params":{"sessionId":null}})",
                R"({"id":9,"method":"Runtime.evaluate","params":{"expression":"document.title"}})",
                R"({"id":10,"method":"Page.stopScreencast","params":{}})",
            }));
  const std::vector<Frame> got = frames->all();
  ASSERT_EQ(got.size(), 2u) << "the frame with bad base64 is acknowledged, not counted";
  EXPECT_EQ(got[0].data, picture);
  EXPECT_EQ(got[0].width, 640);
  EXPECT_EQ(got[0].height, 400.5);
  EXPECT_EQ(got[0].seq, 1u);
  EXPECT_EQ(got[1].data, "xyz");
  EXPECT_EQ(got[1].width, 0) << "no metadata, no size";
  EXPECT_EQ(got[1].height, 0);
  // The second good frame is the third one sent; the undecodable frame between them used up no
  // number.
  EXPECT_EQ(got[1].seq, 2u);
}

// How a session that cannot start ends: the text in the View, and no websocket opened where none should be.
TEST(ViewerSession, TargetListFailures) {
  // One answer to the target list and what the session must make of it.
  struct Case {
    const char* name;
    int status;
    std::string body;  // "{ws}" stands for the page's websocket address on the fake endpoint
    std::string problem;  // empty: any text
    int requests;  // on the endpoint: the list alone, or the list and the upgrade
  };
  // In "no address" the bare string is passed over and the first object with id T1 decides: it has
  // no address, so the complete entry behind it is not used. An id of the wrong type counts as no
  // match, giving "that tab is gone".
  const std::vector<Case> cases{
      {"no such id", 200, R"([{"id":"T2","webSocketDebuggerUrl":"{ws}"}])", "that tab is gone", 1},
      {"empty list", 200, "[]", "that tab is gone", 1},
      {"not a list", 200, R"({"id":"T1","webSocketDebuggerUrl":"{ws}"})", "that tab is gone", 1},
      {"id not a string", 200, R"([{"id":1,"webSocketDebuggerUrl":"{ws}"}])", "that tab is gone", 1},
      {"no address", 200, R"(["T1",{"id":"T1"},{"id":"T1","webSocketDebuggerUrl":"{ws}"}])",
       "that tab cannot be watched", 1},
      {"address not text", 200, R"([{"id":"T1","webSocketDebuggerUrl":7}])", "that tab cannot be watched", 1},
      {"error status", 500, "[]", "the browser answered 500", 1},
      {"not json", 200, "[{", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevtools devtools;
    std::string body = c.body;
    // Puts in this endpoint's real page address, so a refusal comes from the rest of the answer
    // and not from a bad address.
    if (auto at = body.find("{ws}"); at != std::string::npos) body.replace(at, 4, devtools.page_address());
    devtools.set_list({.status = c.status, .body = body, .content_type = "application/json"});
    Viewer viewer = Viewer::start(devtools.port(), "T1", 640, 400, 1, {});
    // Once the View has no owner but the handle, the session's thread is finished and the problem
    // text can no longer change.
    ASSERT_TRUE(ended_alone(viewer));
    const std::string problem = viewer.view()->read().problem;
    if (c.problem.empty())
      EXPECT_NE(problem, "");
    else
      EXPECT_EQ(problem, c.problem);
    // The counter includes websocket upgrades, so 1 proves that none was tried.
    EXPECT_EQ(devtools.requests(), c.requests);
  }
}

TEST(ViewerSession, NoEndpointOrARefusedUpgradeEndsWithTheClientsText) {
  int closed_port;
  {
    // The temporary endpoint is destroyed at the end of this statement and leaves behind a port
    // number with no server of its own.
    closed_port = FakeDevtools().port();
  }
  Viewer nobody = Viewer::start(static_cast<std::uint16_t>(closed_port), "T1", 640, 400, 1, {});
  ASSERT_TRUE(ended_alone(nobody));
  EXPECT_NE(nobody.view()->read().problem, "");

  FakeDevtools devtools;
  // The target list is still answered normally; only the upgrade gets 403. Hence the 2 requests
  // below, and no recorded message.
  devtools.set_upgrade_status(403);
  Viewer refused = Viewer::start(devtools.port(), "T1", 640, 400, 1, {});
  ASSERT_TRUE(ended_alone(refused));
  EXPECT_NE(refused.view()->read().problem, "");
  EXPECT_EQ(devtools.requests(), 2);
  EXPECT_TRUE(devtools.got().empty());
}

// Whatever listens on the DevTools port can name any address in its list; the session connects only to
// the browser's own page endpoint on this computer, at the port it was given.
TEST(ViewerSession, ATargetListNamingAnotherAddressIsRefusedUnused) {
  FakeDevtools elsewhere;  // would accept the session, were it ever asked
  for (std::string address :
       {"ws://127.0.0.1:{other}/devtools/page/T1", "ws://localhost:{port}/devtools/page/T1",
        "ws://127.0.0.1:{port}@127.0.0.1:{other}/devtools/page/T1", "wss://127.0.0.1:{port}/devtools/page/T1",
        "ws://127.0.0.1:{port}/json/T1", "ws://127.0.0.1:{port}"}) {
    FakeDevtools devtools;
    for (auto [key, port] : {std::pair{"{port}", devtools.port()}, std::pair{"{other}", elsewhere.port()}})
      if (auto at = address.find(key); at != std::string::npos)
        address.replace(at, std::string(key).size(), std::to_string(port));
    SCOPED_TRACE(address);
    devtools.set_list({.status = 200,
                       .body = json::dump(Json::array({Json{{"id", "T1"}, {"webSocketDebuggerUrl", address}}})),
                       .content_type = "application/json"});
    Viewer viewer = Viewer::start(devtools.port(), "T1", 640, 400, 1, {});
    ASSERT_TRUE(ended_alone(viewer));
    // The expected text comes from the browser module's own check, so the session must report that
    // check's error unchanged and this test need not repeat the wording.
    auto checked = browser::checked_devtools_address(address, static_cast<std::uint16_t>(devtools.port()));
    ASSERT_FALSE(checked);
    EXPECT_EQ(viewer.view()->read().problem, checked.error());
    EXPECT_EQ(devtools.requests(), 1) << "only the target list";
  }
  // Checked after the loop, so it covers all the addresses together.
  EXPECT_EQ(elsewhere.requests(), 0);
}

// Ends the page's socket right after the set-up, once with a close and once by a plain drop; both
// must be reported with the same prefix.
TEST(ViewerSession, ThePageGoingAwayEndsWithLostTheBrowser) {
  for (bool with_close_frame : {false, true}) {
    SCOPED_TRACE(with_close_frame ? "closed" : "dropped");
    FakeDevtools devtools([with_close_frame](FakeDevtools& d, FakeDevtools::Page& p) {
      // All four messages are read before the socket goes, so the comparison with the set-up at
      // the end does not depend on timing.
      for (int i = 0; i < 4; ++i)
        if (!d.next(p)) return;
      if (with_close_frame)
        p.close();
      else
        p.drop();
    });
    Viewer viewer = Viewer::start(devtools.port(), "T1", 300, 100, 2, {});
    ASSERT_TRUE(ended_alone(viewer));
    const std::string problem = viewer.view()->read().problem;
    EXPECT_TRUE(problem.starts_with("lost the browser: ")) << problem;
    // Longer than the prefix alone, so some reason must follow it.
    EXPECT_GT(problem.size(), std::string_view("lost the browser: ").size());
    EXPECT_EQ(devtools.got(), kSetUp3001002);
  }
}

// Holds the target list back until the handle has been dropped, which fixes the order of events
// without sleeping. The drop must not cut the set-up short: the session finishes it, sends its
// Stop and closes the socket.
TEST(ViewerSession, DroppedWhileConnectingFinishesTheSetUpAndEndsWithoutAProblem) {
  FakeDevtools devtools;
  std::promise<void> asked, go_on;
  std::shared_future<void> go = go_on.get_future().share();
  // A promise can be set only once, so call_once guards against a second request for the list. The
  // flag sits behind a shared_ptr and the future is a shared one because std::function needs a
  // hook that can be copied.
  devtools.on_list([&asked, go, once = std::make_shared<std::once_flag>()] {
    std::call_once(*once, [&] { asked.set_value(); });
    go.wait();
  });
  Viewer viewer = Viewer::start(devtools.port(), "T1", 300, 100, 2, {});
  // A second owner of the View, so it can be read after the handle is gone; a use count of 1 later
  // means the session's thread has let go of it.
  std::shared_ptr<SharedView> kept = viewer.view();
  asked.get_future().wait();
  {
    // The drop has to return while the session is still held up: go_on is set only afterwards on
    // this same thread, so a drop that waited for the session would hang here.
    Viewer gone = std::move(viewer);
  }
  go_on.set_value();
  ASSERT_TRUE(devtools.page_closed());
  ASSERT_TRUE(parvisel::test::eventually([&] { return kept.use_count() == 1; }));
  // Equal to a fresh View: no address, no title, no frames and above all no problem text, since a
  // drop is not a failure.
  EXPECT_EQ(kept->read(), View{});
  std::vector<std::string> want = kSetUp3001002;
  want.push_back(R"({"id":5,"method":"Page.stopScreencast","params":{}})");
  EXPECT_EQ(devtools.got(), want);
}
