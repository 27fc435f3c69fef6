/*
 * Runs whole browser sessions against a fake local service and checks what they post, what they
 * show and how they end. A session has one thread that reads the event stream and one that posts
 * commands; both write to one shared view, and decoded frames go to a callback. The tests watch
 * from outside, through the view, the collected frames and the service's log of requests. As the
 * threads work on their own time, a test waits for a visible effect before it compares anything.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include "core/cloud/cloud.hpp"
#include "core/util/base64.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"

using namespace parvisel;
using namespace std::chrono_literals;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::Seen;
using parvisel::test::StreamWriter;
using viewer::Command;

namespace {

// What the frame callback got; shared with the session's thread, which may outlive a failed test.
struct Frames {
  // Guards got, which the session's thread appends to while the test reads it.
  std::mutex mu;
  std::vector<viewer::Frame> got;

  std::size_t size() {
    std::lock_guard lock(mu);
    return got.size();
  }
};

// Keeps only the commands, in the order they arrived, so stream requests and the test's own
// request do not disturb the comparisons.
std::vector<std::string> bodies(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const Seen& s : seen)
    if (s.path == "/browser/control" || s.path == "/browser/input") out.push_back(s.path + " " + s.body);
  return out;
}

class CloudSession : public ::testing::Test {
 protected:
  // Both guards are declared ahead of the service and the link, so they are in place before the
  // link is created and are undone after it is gone.
  test::EnvGuard api{"PARVISEL_API_BASE", std::nullopt};
  test::EnvGuard token{"PARVISEL_TOKEN", std::nullopt};
  FakeService svc;
  std::shared_ptr<Link> link = Link::create(svc.base(), "acct", 3);
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();

  CloudSession() {
    // A stream that shows one page and then stays open and quiet.
    svc.route("GET", "/browser/stream", [](const Seen&) {
      return Answer::events([](StreamWriter& w) {
        w.event("state", R"({"driver":"agent","url":"https://a.test/","title":"A"})");
        w.wait_until([](const std::vector<Seen>&) { return false; });
      });
    });
  }

  // A request of the test's own, answered once the session's threads have ended: what they sent before
  // their end has arrived by then.
  void round_trip() {
    // The request blocks until it is answered; the answer itself does not matter.
    httplib::Client client(svc.base());
    (void)client.Get(kAfter);
  }
  // The path is outside the two that bodies() keeps, but the request still counts in svc.seen().
  static constexpr const char* kAfter = "/after-the-end";

  // Width and height are in device pixels and are divided by the scale before posting: the
  // defaults 1600 by 1000 at 2 go out as 800 by 500.
  Cloud start(std::uint32_t width = 1600, std::uint32_t height = 1000, float scale = 2) {
    return Cloud::start(
        link, width, height,
        [f = frames](viewer::Frame frame) {
          // The lambda holds its own shared_ptr, so a late frame still has a live place to go
          // after the fixture is destroyed.
          std::lock_guard lock(f->mu);
          f->got.push_back(std::move(frame));
        },
        scale);
  }

  // Drops the handle and waits for both threads to let go of the View, which they hold to their end.
  static bool ended(Cloud cloud) {
    // A weak pointer watches without owning; a shared one would itself keep the View alive and the
    // wait could never succeed.
    std::weak_ptr<viewer::SharedView> view = cloud.view();
    {
      // The inner scope destroys the handle before the wait begins. Left in the parameter, it
      // would live until the function returns, and the threads would not be told to stop in time.
      Cloud gone = std::move(cloud);
    }
    return test::eventually([&] { return view.expired(); });
  }
};

}  // namespace

TEST_F(CloudSession, AnswersToPostsReachTheView) {
  // The first post gets a refusal that also names a driver: the driver is taken, but the error is
  // not shown as a notice.
  auto answer = std::make_shared<Answer>(Answer::json(Json{{"ok", false}, {"error", "ignored"}, {"driver", "owner"}}));
  // The route shares the answer with the test, so the loop below changes what the service says
  // next without setting a new route.
  auto route = [answer](const Seen& s) {
    // The probe after each command: its answer changes nothing.
    if (json::text_at(s.json(), "action") == "release") return Answer::json(Json::object());
    return *answer;
  };
  svc.route("POST", "/browser/control", route);
  svc.route("POST", "/browser/input", route);

  Cloud cloud = start();
  auto posts = [&] { return bodies(svc.seen()).size(); };
  ASSERT_TRUE(test::eventually([&] { return cloud.view()->read().driver == "owner"; }));
  EXPECT_EQ(bodies(svc.seen())[0],
            R"(/browser/control {"action":"viewport","width":800,"height":500,"scale":2.0,"fit":true})");
  EXPECT_EQ(cloud.view()->read().notice, "") << "the first post's refusal is not shown";

  // Only a JSON false in "ok" is a refusal: it sets the notice and leaves the driver alone, even
  // when the answer names one. A missing "ok" or the string "false" is no refusal, and then a
  // driver that is a string is taken. An empty error is shown as empty, while a missing one gets
  // the stock sentence. A null notice here stands for the 1 MiB error cut to kMaxShown.
  struct Case {
    Command command;
    Answer answer;
    const char* notice;
    const char* driver;
  } cases[] = {
      {Command::Take{}, Answer::json(Json{{"ok", true}, {"driver", "owner"}}), "before", "owner"},
      {Command::Text{"x"}, Answer::json(Json{{"driver", "agent"}}), "before", "agent"},
      {Command::Navigate{"a.test"}, Answer::json(Json{{"ok", false}, {"error", "not the driver"}}, 403),
       "not the driver", "before"},
      {Command::Back{}, Answer::json(Json{{"ok", false}, {"driver", "owner"}}), "the browser said no", "before"},
      {Command::Forward{}, Answer::json(Json{{"ok", false}, {"error", ""}}), "", "before"},
      {Command::Reload{}, Answer::json(Json{{"ok", "false"}, {"error", "x"}, {"driver", 3}}), "before", "before"},
      {Command::Click{1, 5, 5}, Answer::json(Json::array({Json{{"ok", false}}})), "before", "before"},
      {Command::Key{0, "Enter"}, Answer::text("<html>bad gateway</html>", 502),
       "Failed to read JSON: not valid JSON at byte 1", "before"},
      {Command::Text{"y"}, Answer::json(Json{{"ok", false}, {"error", std::string(1 << 20, 'e')}}), nullptr, "before"},
  };
  for (const Case& c : cases) {
    // Each round adds exactly two posts, the command and the release probe, so the wait below
    // looks for this count plus 2.
    const std::size_t before = posts();
    *answer = c.answer;
    // A marker in both fields tells a field left alone from one that was set to an empty text.
    cloud.view()->update([](viewer::View& v) { v.notice = v.driver = "before"; });
    ASSERT_TRUE(cloud.send(c.command));
    ASSERT_TRUE(cloud.send(Command::Release{}));
    // Posts go one at a time, so the probe's arrival means the command's answer was taken.
    ASSERT_TRUE(svc.wait_until([&](const std::vector<Seen>& seen) { return bodies(seen).size() == before + 2; }));
    const viewer::View v = cloud.view()->read();
    EXPECT_EQ(v.notice, c.notice ? std::string(c.notice) : std::string(viewer::kMaxShown, 'e'))
        << bodies(svc.seen())[before];
    EXPECT_EQ(v.driver, c.driver) << bodies(svc.seen())[before];
  }
  EXPECT_TRUE(ended(std::move(cloud)));
}

TEST_F(CloudSession, PostsGoOneAtATimeInOrderUntilStop) {
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  auto slow = [in_flight, most](const Seen&) {
    const int now = ++*in_flight;
    if (now > *most) *most = now;
    // Holding each post for a while gives a second one time to overlap, which would raise the
    // highest count above 1.
    std::this_thread::sleep_for(20ms);
    --*in_flight;
    return Answer::json(Json{{"ok", true}});
  };
  svc.route("POST", "/browser/control", slow);
  svc.route("POST", "/browser/input", slow);

  // Reaches the limits of the first sizing: 5000 / 3 gives 1666, 100 / 3 is raised to the least
  // height of 320, and the scale of 3 is posted as 2.
  Cloud cloud = start(5000, 100, 3);
  for (Command c : {Command{Command::Navigate{" https://b.test/ "}}, Command{Command::Click{2, 1.5, 2}},
                    Command{Command::Text{"hi"}}, Command{Command::Key{viewer::kCommand, "a"}},
                    Command{Command::Wheel{1, 2, 0, 120}}, Command{Command::Stop{}}, Command{Command::Back{}}})
    cloud.send(std::move(c));
  // After Stop the control thread ends, and with it every later send.
  ASSERT_TRUE(test::eventually([&] { return !cloud.send(Command::Reload{}); }));
  // The list ends at the wheel: Stop itself posts nothing, and neither the Back queued behind it
  // nor a Reload sent while polling reaches the service.
  EXPECT_EQ(bodies(svc.seen()),
            (std::vector<std::string>{
                R"(/browser/control {"action":"viewport","width":1666,"height":320,"scale":2.0,"fit":true})",
                R"(/browser/control {"action":"navigate","url":"https://b.test/"})",
                R"(/browser/input {"type":"click","x":1.5,"y":2.0,"count":2})",
                R"(/browser/input {"type":"text","text":"hi"})",
                R"(/browser/input {"type":"key","key":"a","modifiers":4})",
                R"(/browser/input {"type":"wheel","x":1.0,"y":2.0,"dx":0.0,"dy":120.0})",
            }));
  EXPECT_EQ(*most, 1);
  EXPECT_EQ(svc.seen("/browser/control")[0].header("authorization"), std::string("Bearer ") + FakeService::kLinkToken);
  EXPECT_TRUE(ended(std::move(cloud)));
}

TEST_F(CloudSession, FramesFlowAgainAfterADroppedConnection) {
  const std::string one = base64::encode("frame one"), two = base64::encode("frame two");
  auto n = std::make_shared<std::atomic<int>>(0);
  svc.route("GET", "/browser/stream", [=](const Seen&) {
    // Counts connections, so the first gets the broken stream and later ones the quiet one.
    const int k = ++*n;
    return Answer::events([=](StreamWriter& w) {
      if (k == 1) {
        w.event("state", R"({"driver":"owner","url":"https://a.test/","title":"A"})");
        w.event("frame", R"({"data":")" + one + R"(","w":1280,"h":800})");
        // The event breaks off inside its data, with no blank line to finish it. It must be
        // dropped: delivered in part or joined to the next connection's bytes, it would spoil the
        // second frame or add a third.
        w.send("event: frame\ndata: {\"data\":\"" + two.substr(0, 4));
        w.cut();
        return;
      }
      w.event("frame", R"({"data":")" + two + R"(","w":640})");
      w.wait_until([](const std::vector<Seen>&) { return false; });
    });
  });
  svc.route("POST", "/browser/control", [](const Seen&) { return Answer::json(Json{{"ok", true}}); });

  Cloud cloud = start();
  ASSERT_TRUE(test::eventually([&] { return frames->size() == 2; }));
  {
    std::lock_guard lock(frames->mu);
    EXPECT_EQ(frames->got[0].data, "frame one");
    EXPECT_EQ(frames->got[0].width, 1280.0);
    EXPECT_EQ(frames->got[0].height, 800.0);
    EXPECT_EQ(frames->got[0].seq, 1u);
    EXPECT_EQ(frames->got[1].data, "frame two");
    EXPECT_EQ(frames->got[1].height, 0.0);
    // Numbering runs on across connections, so the first frame after the reconnect is 2 and not 1
    // again.
    EXPECT_EQ(frames->got[1].seq, 2u);
  }
  // The second connection sends no state event, so the address, title and driver still come from
  // the first.
  EXPECT_EQ(cloud.view()->read(), (viewer::View{"https://a.test/", "A", "", "owner", "", 2}));
  EXPECT_EQ(svc.count("/browser/stream"), 2u);
  EXPECT_TRUE(ended(std::move(cloud)));
}

TEST_F(CloudSession, DroppingTheHandleEndsBothThreadsAndPostsNothing) {
  svc.route("POST", "/browser/control", [](const Seen&) { return Answer::json(Json{{"ok", true}}); });
  Cloud cloud = start();
  // Waits for both threads to have done their work, the stream's state shown and the sizing
  // posted, so that the drop meets a session in full run.
  ASSERT_TRUE(test::eventually(
      [&] { return cloud.view()->read().url == "https://a.test/" && svc.count("/browser/control") == 1; }));
  // The stream is open and quiet: only the stop flag can end its read.
  EXPECT_TRUE(ended(std::move(cloud)));
  round_trip();
  // The one post is the sizing from before the drop; ending a session sends no release or other
  // farewell.
  EXPECT_EQ(bodies(svc.seen()).size(), 1u);
  EXPECT_EQ(svc.count("/browser/stream"), 1u);

  // A handle dropped at once: nothing is asked of the service after the stop. Its control thread may
  // already be past its look at the stop flag, so the first sizing may still go out, and nothing after it.
  const std::size_t seen = svc.seen().size();
  EXPECT_TRUE(ended(start()));
  round_trip();
  // The 1 taken off is the request made by the round_trip() just above; the earlier one is already
  // in the count saved before the start.
  EXPECT_LE(svc.seen().size() - 1, seen + 2) << "at most the attach and a stream opened before the stop";
  const auto posted = bodies(svc.seen());
  ASSERT_GE(posted.size(), 1u);
  ASSERT_LE(posted.size(), 2u);
  // The log still holds the first session's sizing, and both sessions start with the same default
  // size, so a sizing from the second must have the same text.
  if (posted.size() == 2) EXPECT_EQ(posted[1], posted[0]) << "only the first sizing, begun before the stop";
}
