// The browser side panel against a fake cloud browser on 127.0.0.1: pictures from the stream thread, the
// owner's commands, the stream sized to the page area, and the session's end.
#include <QBuffer>
#include <QImage>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>

#include "core/util/base64.hpp"
#include "desktop/shell/browser_panel.hpp"
#include "desktop/shell/jpeg_shape.hpp"
#include "tests/desktop/shell/desk_host.hpp"
#include "tests/desktop/shell/jpeg_fixtures.hpp"

namespace parvisel::shell {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeService;
using test::Seen;
using test::StreamWriter;
using viewer::Command;

// A real kJpeg of one colour.
std::string jpeg(int width, int height, QColor colour = QColor(40, 120, 200)) {
  // One flat colour comes through JPEG's loss nearly unchanged, so a test can check a single pixel
  // with a small tolerance.
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "JPEG", 80));
  return bytes.toStdString();
}

// A small real kJpeg whose header claims another size (the pixels that follow are far too few).
std::string claiming(int width, int height) {
  // The search starts at 2 to step over the start-of-image marker. From the FF C0 marker on come a
  // two-byte length and one precision byte, so the height sits at +5 and +6 and the width at +7
  // and +8, high byte first. 30000 is 0x7530 and goes in as 75 30.
  std::string bytes = jpeg(16, 16);
  const std::size_t sof = bytes.find("\xFF\xC0", 2);
  EXPECT_NE(sof, std::string::npos);
  bytes[sof + 5] = static_cast<char>(height >> 8);
  bytes[sof + 6] = static_cast<char>(height & 0xFF);
  bytes[sof + 7] = static_cast<char>(width >> 8);
  bytes[sof + 8] = static_cast<char>(width & 0xFF);
  return bytes;
}

// The page width doubles as a tag: decoding leaves it alone, so a test tells from
// `frame->page_width` which of its pictures is shown, whatever size the image was reduced to.
std::string frame_event(const std::string& picture, double page_width) {
  return Json{{"data", base64::encode(picture)}, {"w", page_width}, {"h", 800}}.dump();
}

// The cloud browser's stream: every request gets the events the test feeds, in order, until the test
// cuts it. Requests after a cut are refused when `refuse_after_cut`.
struct Feed {
  // Guards `events` and `cut`, which the test thread writes and the stream's thread takes.
  // `refuse_after_cut` is read without it, so set that before the first stream is requested.
  std::mutex mu;
  std::deque<std::pair<std::string, std::string>> events;
  // Good for one stream: the stream that takes the cut clears it. Events still queued then stay
  // for a later request.
  bool cut = false;
  bool refuse_after_cut = false;
  // Counts accepted requests only; a refused one returns before the increment.
  std::atomic<int> opened{0};
  std::atomic<int> ended{0};  // streams whose client went away
};

// Registers the routes the panel talks to. The handlers share ownership of the feed, so a stream
// still running keeps it alive after the test has let go of its own pointer.
void serve_stream(FakeService& svc, const std::shared_ptr<Feed>& feed) {
  svc.route("GET", "/browser/stream", [feed](const Seen&) {
    // Goes by an earlier stream having been opened, not by the cut itself: with the flag set, the
    // first request is served and each later one gets a 503.
    if (feed->refuse_after_cut && feed->opened > 0) return Answer::text("down", 503, "text/plain");
    ++feed->opened;
    return Answer::events([feed](StreamWriter& w) {
      (void)w.event("state", R"({"driver":"agent","url":"https://a.test/","title":"A"})");
      // The state event above goes out before the queue is looked at, so a panel learns the page's
      // address and driver without the test pushing anything.
      for (;;) {
        std::pair<std::string, std::string> next;
        bool cut = false;
        // The list of requests is ignored; this borrows the service's wait to sleep until the feed
        // has something. `push` pokes the service after queueing, which makes the condition be
        // looked at again.
        const bool woke = w.wait_until([&](const std::vector<Seen>&) {
          std::lock_guard lock(feed->mu);
          return !feed->events.empty() || feed->cut;
        });
        if (!woke) return;
        {
          // The lock was dropped when the wait returned. Taking the front here relies on no other
          // stream drawing from the same feed in between, so give each live stream its own feed.
          std::lock_guard lock(feed->mu);
          // A cut goes ahead of queued events.
          if (feed->cut) {
            feed->cut = false;
            cut = true;
          } else {
            next = std::move(feed->events.front());
            feed->events.pop_front();
          }
        }
        if (cut) {
          w.cut();
          return;
        }
        // The write happens outside the lock, so a slow client does not hold up `push`. A client
        // that has gone is noticed only by a failed write, which is why tests waiting for `ended`
        // keep pushing notices.
        if (!w.event(next.first, next.second)) {
          ++feed->ended;
          return;
        }
      }
    });
  });
  // The answer's content is not what the tests look at: they read the posted bodies back from the
  // service's record.
  auto ok = [](const Seen&) { return Answer::json(Json{{"ok", true}}); };
  svc.route("POST", "/browser/control", ok);
  svc.route("POST", "/browser/input", ok);
}

// Queues one event and wakes the stream. The lock is released before the poke, so the woken thread
// can take it straight away.
void push(FakeService& svc, Feed& feed, std::string name, std::string data) {
  {
    std::lock_guard lock(feed.mu);
    feed.events.emplace_back(std::move(name), std::move(data));
  }
  svc.poke();
}

// Flattens the recorded commands to "path body" strings in recorded order, so a test can compare a
// whole exchange with one vector. Stream requests are left out.
std::vector<std::string> posts(const FakeService& svc) {
  std::vector<std::string> out;
  for (const Seen& s : svc.seen())
    if (s.path == "/browser/control" || s.path == "/browser/input") out.push_back(s.path + " " + s.body);
  return out;
}

// Works on the list a `wait_until` condition is handed, rather than on the service.
std::size_t count(const std::vector<Seen>& seen, std::string_view path) {
  return static_cast<std::size_t>(
      std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.path == path; }));
}

// The exact post for a resize. Width and height are page pixels, that is device pixels divided by
// the scale. The scale is passed as text because the comparison is byte for byte and the JSON
// writes 2 as 2.0.
std::string viewport(int width, int height, const char* scale) {
  return std::string(R"(/browser/control {"action":"viewport","width":)") + std::to_string(width) + R"(,"height":)" +
         std::to_string(height) + R"(,"scale":)" + scale + R"(,"fit":true})";
}

// A panel on its own, on a link to the fake service, with a wake that counts.
class Panel : public ::testing::Test {
 protected:
  test::EnvGuard api{"PARVISEL_API_BASE", std::nullopt};
  test::EnvGuard token{"PARVISEL_TOKEN", std::nullopt};
  FakeService svc;
  std::shared_ptr<Feed> feed = std::make_shared<Feed>();
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  // Holds its own reference to the counter, so a stream thread that calls it late still has
  // something to count into.
  Wake wake = [w = wakes] { ++*w; };
  // Declared last and so destroyed first, while the service, the feed and the wake it uses still
  // exist.
  BrowserPanel panel;

  Panel() {
    serve_stream(svc, feed);
    // Setting the link and the open flag starts nothing yet; the first `tick` opens the session. A
    // test can therefore set the page area's bounds beforehand.
    panel.link = Link::create(svc.base(), "acct", 7);
    panel.open = true;
  }

  // Posts go one at a time in order: once this probe arrives, every command sent before it has been
  // posted. The posts so far, the probes left out.
  std::vector<std::string> posts_before_probe() {
    const std::string probe = R"(/browser/control {"action":"reload"})";
    auto probes = [&](const std::vector<Seen>& seen) {
      // Counts the probes rather than looking for one, because probes from earlier calls stay in
      // the service's record.
      return std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.path + " " + s.body == probe; });
    };
    const auto before = probes(svc.seen());
    panel.send(Command::Reload{});
    EXPECT_TRUE(svc.wait_until([&](const std::vector<Seen>& seen) { return probes(seen) > before; }));
    auto all = posts(svc);
    // Removes the earlier calls' probes too, so a test using this helper cannot check a Reload of
    // its own.
    std::erase(all, probe);
    return all;
  }
};

TEST(DeviceSize, TruncatesAndClampsEachSide) {
  struct Case {
    QRectF bounds;
    float scale;
    PixelSize want;
  } cases[] = {
      {{10, 20, 400, 300}, 2, {800, 600}},
      {{0, 0, 100.9, 333.7}, 1.5, {151, 500}},
      {{0, 0, -5, 0}, 1, {0, 0}},
      {{0, 0, std::numeric_limits<double>::quiet_NaN(), 1}, 1, {0, 1}},
      {{0, 0, 3e9, 1e12}, 2, {4294967295u, 4294967295u}},
  };
  // The product is truncated, not rounded: 333.7 * 1.5 = 500.55 gives 500. A negative or NaN side
  // gives 0, and 3e9 * 2 is held at 4294967295, the largest 32-bit value. Each side is treated
  // alone, so a NaN width leaves the height at 1.
  for (const Case& c : cases) {
    const PixelSize got = device_size(c.bounds, c.scale);
    EXPECT_EQ(got.width, c.want.width) << c.bounds.width();
    EXPECT_EQ(got.height, c.want.height) << c.bounds.height();
  }
}

TEST(DecodeFrame, DropsWhatIsNotAJpegOrCostsTooMuch) {
  const std::string picture = jpeg(1280, 800);
  // The page size differs from the picture's pixel size on purpose: the two must come out
  // separately, 1280 pixels across showing a page 1440 wide.
  auto good = decode_frame({picture, 1440, 900, 1});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->image.format(), QImage::Format_RGB32);
  EXPECT_EQ(good->image.size(), QSize(1280, 800));
  EXPECT_EQ(good->pixel_width, 1280.0);
  EXPECT_EQ(good->page_width, 1440.0);
  EXPECT_EQ(good->page_height, 900.0);
  EXPECT_NEAR(qBlue(good->image.pixel(640, 400)), 200, 8);
  EXPECT_TRUE(decode_frame({jpeg(640, 320), 0, 0, 1}, {100, 100}))
      << "the service's smallest picture fits a page area of any size";
  // Too wide, too tall, and more than thirteen times too wide with hardly any height: each must be
  // reduced on both sides, not refused.
  for (const auto& [width, height] : {std::pair{2600, 800}, {100, 1700}, {17000, 60}}) {
    const auto large = decode_frame({jpeg(width, height), 100, 100, 1}, {1280, 800});
    ASSERT_TRUE(large) << width << "x" << height << ": larger than the page area, made to fit it";
    EXPECT_LE(large->image.width(), 1280);
    EXPECT_LE(large->image.height(), 800);
  }

  // A valid picture that Qt can write and read, so its refusal below comes from the format and not
  // from damaged bytes.
  QByteArray png;
  QBuffer png_buffer(&png);
  png_buffer.open(QIODevice::WriteOnly);
  QImage(8, 8, QImage::Format_RGB32).save(&png_buffer, "PNG");

  struct Case {
    const char* what;
    std::string bytes;
  } dropped[] = {
      {"empty", ""},
      {"text", "not a picture"},
      {"jpeg marker then junk", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(4000, 'x')},
      {"a png", png.toStdString()},
      {"a header claiming 30000 by 30000", claiming(30000, 30000)},
      {"a header claiming more than the memory limit", claiming(12000, 12000)},
  };
  // At four bytes a pixel, 12000 by 12000 would need 576 million bytes and 30000 by 30000 would
  // need 3.6 billion, though both files are tiny. The header alone has to be enough to refuse
  // them.
  for (const Case& c : dropped) {
    EXPECT_FALSE(decode_frame({c.bytes, 100, 100, 1}).has_value()) << c.what;
  }
}

TEST_F(Panel, OnlyTheNewestPictureIsShownAndNoneTwice) {
  ASSERT_TRUE(panel.tick(wake, 1));
  ASSERT_TRUE(test::eventually([&] { return feed->opened == 1; }));
  for (double tag : {1001.0, 1002.0, 1003.0}) push(svc, *feed, "frame", frame_event(jpeg(640, 400), tag));
  // One wake for each decoded picture; the opening state event adds none.
  ASSERT_TRUE(test::eventually([&] { return *wakes == 3; }));

  EXPECT_TRUE(panel.tick(wake, 1)) << "a waiting picture asks for a frame";
  panel.swap_frame();
  ASSERT_TRUE(panel.frame);
  EXPECT_EQ(panel.frame->page_width, 1003.0);
  // Kept to compare the object itself: a swap with nothing waiting must leave the same picture in
  // place, neither clearing it nor showing it as new.
  const FramePtr shown = panel.frame;
  EXPECT_FALSE(panel.tick(wake, 1));
  panel.swap_frame();
  EXPECT_EQ(panel.frame, shown);
  EXPECT_EQ(panel.page.url, "https://a.test/");
}

TEST_F(Panel, GarbageAndHugePicturesAreDroppedWithoutAWake) {
  ASSERT_TRUE(panel.tick(wake, 1));  // no bounds yet: 1280 by 800
  ASSERT_TRUE(test::eventually([&] { return feed->opened == 1; }));
  push(svc, *feed, "frame", frame_event("garbage", 1));
  // Starts like a JPEG and then holds only zeros, so a look at the first bytes is not enough to
  // drop it.
  push(svc, *feed, "frame", frame_event(std::string("\xFF\xD8\xFF", 3) + std::string(100, '\0'), 2));
  push(svc, *feed, "frame", frame_event(claiming(30000, 30000), 3));
  push(svc, *feed, "frame", frame_event(test::progressive(8000, 8000, 0), 4));
  push(svc, *feed, "frame", frame_event(jpeg(1280, 800), 5));
  // The stream thread takes them in order: the last one's wake comes after the others were dealt with.
  ASSERT_TRUE(test::eventually([&] { return *wakes >= 1; }));
  EXPECT_EQ(*wakes, 1);
  panel.swap_frame();
  ASSERT_TRUE(panel.frame);
  EXPECT_EQ(panel.frame->page_width, 5.0);
}

TEST_F(Panel, TheStreamFollowsThePageAreaWithOneResizePerChange) {
  // Before the first layout the stream starts at its first size, and nothing more is sent.
  ASSERT_TRUE(panel.tick(wake, 2));
  EXPECT_EQ(panel.last_size(), (PixelSize{1280, 800}));
  (void)panel.tick(wake, 2);
  // `last_size` is in device pixels and the post in page pixels: 1280 by 800 at scale 2 is posted
  // as 640 by 400.
  EXPECT_EQ(posts_before_probe(), (std::vector<std::string>{viewport(640, 400, "2.0")}));

  struct Step {
    QRectF bounds;
    float scale;
    PixelSize size;
    std::size_t posts;  // so far
  } steps[] = {
      {{20, 40, 400, 300}, 2, {800, 600}, 2},
      {{20, 40, 400, 300}, 2, {800, 600}, 2},  // the same size again sends nothing
      {{0, 0, 400.4, 300.2}, 2, {800, 600}, 2},
      {{0, 0, 500, 300}, 2, {1000, 600}, 3},
      {{0, 0, 500, 300}, 1, {500, 300}, 4},
      {{0, 0, 0, 0}, 1, {0, 0}, 5},
  };
  std::vector<std::string> want = {viewport(640, 400, "2.0")};
  // The service is never asked for less than 320 page pixels a side.
  const std::vector<std::string> sent_for = {viewport(400, 320, "2.0"), viewport(500, 320, "2.0"),
                                             viewport(500, 320, "1.0"), viewport(320, 320, "1.0")};
  std::size_t next = 0;
  // At scale 2, 400 by 300 is 800 by 600 on the device, but the post says 400 by 320 because of
  // the floor. 400.4 by 300.2 truncates to the same 800 by 600, so nothing is posted. An empty
  // area is kept as 0 by 0 and posted as 320 by 320.
  for (const Step& s : steps) {
    // Written by hand in place of a layout pass; the next `tick` reads it.
    panel.size_cell->bounds = s.bounds;
    (void)panel.tick(wake, s.scale);
    (void)panel.tick(wake, s.scale);
    // The second tick sees the same size again and must not post a second time.
    EXPECT_EQ(panel.last_size(), s.size);
    while (want.size() < s.posts) want.push_back(sent_for[next++]);
    EXPECT_EQ(posts_before_probe(), want) << s.bounds.width() << " at " << s.scale;
  }
  EXPECT_EQ(svc.count("/browser/stream"), 1u) << "a resize never starts another session";
}

TEST_F(Panel, AKnownPageAreaSizesTheSessionFromItsStart) {
  panel.size_cell->bounds = QRectF(0, 0, 400, 300);
  ASSERT_TRUE(panel.tick(wake, 2));
  EXPECT_EQ(panel.last_size(), (PixelSize{800, 600}));
  // Just one post: the 1280 by 800 starting size is not sent first and then corrected.
  EXPECT_EQ(posts_before_probe(), (std::vector<std::string>{viewport(400, 320, "2.0")}));
}

TEST_F(Panel, PicturesArriveAtTheSizeThePageAreaDrawsThem) {
  panel.size_cell->bounds = QRectF(0, 0, 400, 300);
  ASSERT_TRUE(panel.tick(wake, 2));
  ASSERT_TRUE(test::eventually([&] { return feed->opened == 1; }));
  // The area is 800 by 600 device pixels. The width sets the factor, 800 / 1600 = 0.5, so 1000
  // rows become 500.
  push(svc, *feed, "frame", frame_event(jpeg(1600, 1000), 1));  // twice the area: halved while decoding
  ASSERT_TRUE(test::eventually([&] { return *wakes == 1; }));
  panel.swap_frame();
  ASSERT_TRUE(panel.frame);
  EXPECT_EQ(panel.frame->image.size(), QSize(800, 500));

  // Now 400 by 600 on the device: 800 by 600 is halved to 400 by 300, keeping its proportions.
  panel.size_cell->bounds = QRectF(0, 0, 200, 300);  // narrower: the next picture follows at once
  (void)panel.tick(wake, 2);
  push(svc, *feed, "frame", frame_event(jpeg(800, 600), 2));
  ASSERT_TRUE(test::eventually([&] { return *wakes == 2; }));
  panel.swap_frame();
  EXPECT_EQ(panel.frame->image.size(), QSize(400, 300));
  EXPECT_EQ(panel.frame->page_width, 2.0);

  panel.size_cell->bounds = QRectF(0, 0, 400, 300);
  (void)panel.tick(wake, 2);
  // Here the height decides: 600 / 4000 = 0.15 on both sides gives 600 by 600.
  push(svc, *feed, "frame", frame_event(jpeg(4000, 4000), 3));  // far larger than the area: reduced, not dropped
  ASSERT_TRUE(test::eventually([&] { return *wakes == 3; }));
  panel.swap_frame();
  EXPECT_EQ(panel.frame->image.size(), QSize(600, 600));
  EXPECT_EQ(panel.frame->page_width, 3.0);
}

TEST_F(Panel, ClosingThePanelEndsTheSessionAndClearsThePicture) {
  ASSERT_TRUE(panel.tick(wake, 1));
  // Waiting for the first viewport post as well makes sure it is on record before the panel
  // closes; the list at the end counts on it.
  ASSERT_TRUE(test::eventually([&] { return feed->opened == 1 && svc.count("/browser/control") == 1; }));
  push(svc, *feed, "frame", frame_event(jpeg(64, 40), 1));
  ASSERT_TRUE(test::eventually([&] { return *wakes == 1; }));
  panel.swap_frame();
  ASSERT_TRUE(panel.frame);

  panel.open = false;
  EXPECT_TRUE(panel.tick(wake, 1));
  EXPECT_FALSE(panel.frame);
  EXPECT_FALSE(panel.session_running());
  EXPECT_FALSE(panel.tick(wake, 1)) << "nothing more to take down";
  // The stream's client has gone: an event sent now finds nobody.
  EXPECT_TRUE(test::eventually([&] {
    // Pushes until a write fails, since one write may still succeed after the client has closed
    // its end.
    if (feed->ended > 0) return true;
    push(svc, *feed, "notice", R"({"text":"still there?"})");
    std::this_thread::sleep_for(50ms);
    return false;
  }));
  EXPECT_EQ(*wakes, 1);
  panel.send(Command::Back{});
  // Opened again, a new session's probe comes after anything the closed panel might have sent.
  panel.open = true;
  ASSERT_TRUE(panel.tick(wake, 1));
  // One viewport post from each session. A Back sent while closed would stand between them, as
  // posts keep their order.
  EXPECT_EQ(posts_before_probe(), (std::vector<std::string>{viewport(1280, 800, "1.0"), viewport(1280, 800, "1.0")}))
      << "a closed panel sends nothing";
}

TEST_F(Panel, AHostilePictureNeitherHoldsTheStreamNorOutlivesItsStop) {
  // Qt would log a warning for each damaged scan. The rule is global to the process, so the end of
  // the test clears it again.
  QLoggingCategory::setFilterRules("qt.gui.imageio.jpeg.warning=false");
  ASSERT_TRUE(panel.tick(wake, 1));
  ASSERT_TRUE(test::eventually([&] { return feed->opened == 1; }));
  // Thousands of scans over a 2560 by 1600 picture, refused before the decoder reads it (how soon is
  // for the benchmarks), then the most scans a picture may hold.
  push(svc, *feed, "frame", frame_event(test::progressive(2560, 1600, 4000), 1));
  push(svc, *feed, "frame", frame_event(jpeg(64, 40), 2));
  ASSERT_TRUE(test::eventually([&] { return *wakes == 1; })) << "the next picture is still shown";
  panel.swap_frame();
  ASSERT_TRUE(panel.frame);
  EXPECT_EQ(panel.frame->page_width, 2.0);

  // Ten scans under the limit, so it is not refused for their number, and the panel is closed
  // right after the push, while the stream thread may still be at work on it.
  push(svc, *feed, "frame", frame_event(test::progressive(2560, 1600, kMostScans - 10), 3));
  panel.open = false;
  (void)panel.tick(wake, 1);
  EXPECT_TRUE(test::eventually([&] {
    if (feed->ended > 0) return true;
    push(svc, *feed, "notice", R"({"text":"still there?"})");
    std::this_thread::sleep_for(20ms);
    return false;
  })) << "the stream thread saw its stop";
  QLoggingCategory::setFilterRules("");
}

TEST_F(Panel, ANewLinkReplacesTheSessionAndItsLatePicturesAreNotShown) {
  ASSERT_TRUE(panel.tick(wake, 1));
  ASSERT_TRUE(test::eventually([&] { return feed->opened == 1; }));

  // Another service for the next session; the old stream stays open on the first.
  FakeService next;
  auto next_feed = std::make_shared<Feed>();
  serve_stream(next, next_feed);
  // The panel stays open: the changed link alone makes the next `tick` replace the session.
  panel.link = Link::create(next.base(), "acct", 8);
  ASSERT_TRUE(panel.tick(wake, 1));
  ASSERT_TRUE(test::eventually([&] { return next_feed->opened == 1; }));
  // Sent on the old stream once the new one is open. The new picture is pushed only after the old
  // client has gone, so the single wake counted at the end can only be the new picture's.
  push(svc, *feed, "frame", frame_event(jpeg(64, 40), 1));
  EXPECT_TRUE(test::eventually([&] {
    if (feed->ended > 0) return true;
    push(svc, *feed, "notice", R"({"text":"still there?"})");
    std::this_thread::sleep_for(50ms);
    return false;
  })) << "the old session received its stop";
  push(next, *next_feed, "frame", frame_event(jpeg(64, 40), 2));
  ASSERT_TRUE(test::eventually([&] { return *wakes >= 1; }));
  panel.swap_frame();
  ASSERT_TRUE(panel.frame);
  EXPECT_EQ(panel.frame->page_width, 2.0);
  EXPECT_EQ(*wakes, 1);
}

// The panel in the window, on the session's link.
class DeskPanel : public ::testing::Test {
 protected:
  FakeService svc;
  std::shared_ptr<Feed> feed = std::make_shared<Feed>();
  // Declared after the service and the feed, so the window goes down before them.
  DeskHost host;

  DeskPanel() { serve_stream(svc, feed); }

  // Connects first, so the panel has the session's link when it opens; the pass after the click
  // starts the stream. A failed ASSERT leaves only this helper, not the test that called it.
  void open_panel() {
    host.connect_to(svc);
    host.click("browser-btn");
    QCoreApplication::processEvents();
    ASSERT_TRUE(host.desk->panel.open);
    host.poll_and_draw();
    ASSERT_TRUE(host.desk->panel.session_running());
    ASSERT_TRUE(test::eventually([&] { return feed->opened == 1; }));
  }
  // Passes and frames until pred holds.
  bool until(const std::function<bool()>& pred) {
    return test::eventually([&] {
      host.poll_and_draw();
      return pred();
    });
  }
};

TEST_F(DeskPanel, PicturesReachTheScreenAndTheOwnersInputReachesThePage) {
  open_panel();
  EXPECT_TRUE(host.has("browser-panel"));
  EXPECT_EQ(host.desk->panel.link, host.desk->session->core.link);
  push(svc, *feed, "frame", frame_event(jpeg(1280, 800), 1280));
  ASSERT_TRUE(until([&] { return host.desk->panel.frame != nullptr; }));
  EXPECT_TRUE(until([&] { return host.desk->panel.page.url == "https://a.test/"; }));

  // The take-over shows at once and holds through the passes before the service says anything.
  host.desk->browser_send(Command::Take{});
  EXPECT_EQ(host.desk->panel.page.driver, "owner");
  EXPECT_TRUE(host.desk->panel.page_focus->is_focused());
  // The last state the service sent still names the agent; a pass must not put that back over the
  // take-over.
  host.poll_and_draw();
  EXPECT_EQ(host.desk->panel.page.driver, "owner");
  host.desk->browser_send(Command::Click{1, 640, 400});
  ASSERT_TRUE(svc.wait_until([&](const std::vector<Seen>& seen) { return count(seen, "/browser/input") == 1; }));
  auto sent = posts(svc);
  // The viewport posts depend on how the window lays out the page area, so they are left out of
  // the comparison.
  std::erase_if(sent, [](const std::string& p) { return p.find(R"("action":"viewport")") != std::string::npos; });
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(/browser/control {"action":"take"})",
                      R"(/browser/input {"type":"click","x":640.0,"y":400.0,"count":1})",
                  }));

  host.desk->browser_send(Command::Release{});
  EXPECT_EQ(host.desk->panel.page.driver, "agent");
  host.desk->browser_send(Command::Navigate{"b.test"});
  EXPECT_TRUE(host.desk->panel.page_focus->is_focused());
}

// The service gives the page back to the agent: the poll takes that in, and a click or a key that comes
// before the next frame (on the listeners drawn while the owner drove) reaches nothing.
TEST_F(DeskPanel, OnceTheAgentDrivesAgainInputFromTheLastFrameIsNotSent) {
  open_panel();
  push(svc, *feed, "frame", frame_event(jpeg(1280, 800), 1280));
  ASSERT_TRUE(until([&] { return host.desk->panel.frame != nullptr; }));
  host.desk->browser_send(Command::Take{});
  // Draws the page with the owner's listeners, which the click and the key below will hit.
  host.frame();
  ASSERT_TRUE(host.has("b-hand"));

  push(svc, *feed, "state", R"({"driver":"agent","url":"https://a.test/","title":"A"})");
  // Polls without drawing. `until` would draw a frame too, replacing the very listeners this test
  // is about.
  ASSERT_TRUE(test::eventually([&] {
    host.desk->poll();
    return host.desk->panel.page.driver == "agent";
  }));
  host.click("page");
  QTest::keyClick(host.window.get(), Qt::Key_A);
  // Posts go out in order, so once this reload arrives, any input sent by the click or the key
  // would already be on record.
  host.desk->panel.send(Command::Reload{});
  ASSERT_TRUE(svc.wait_until([](const std::vector<Seen>& seen) {
    return std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.body == R"({"action":"reload"})"; });
  }));
  EXPECT_EQ(svc.count("/browser/input"), 0u);
}

TEST_F(DeskPanel, ThePagesAddressReplacesTheFieldOnlyWhileTheOwnerIsNotTypingThere) {
  open_panel();
  ui::Input& address = *host.desk->panel.address;
  ASSERT_TRUE(until([&] { return address.text() == "https://a.test/"; }));

  address.focus();
  ui::set_input_text(address, "https://typed.test/");
  push(svc, *feed, "state", R"({"driver":"agent","url":"https://b.test/","title":"B"})");
  ASSERT_TRUE(until([&] { return host.desk->panel.page.url == "https://b.test/"; }));
  // One more full pass after the new address is known, so the field has had its chance to be
  // overwritten.
  host.poll_and_draw();
  EXPECT_EQ(address.text(), "https://typed.test/");

  // Moving the focus away frees the field, and a following pass fills in the page's address.
  host.desk->composer->focus();
  EXPECT_TRUE(until([&] { return address.text() == "https://b.test/"; }));
}

TEST_F(DeskPanel, ADroppedStreamShowsWhyOnThePanel) {
  // Set before the stream opens; the reconnect after the cut is then answered with 503 and the
  // panel has a problem to show.
  feed->refuse_after_cut = true;
  open_panel();
  {
    std::lock_guard lock(feed->mu);
    feed->cut = true;
  }
  svc.poke();
  EXPECT_TRUE(until([&] { return host.desk->panel.page.problem.starts_with("Can't reach the cloud browser"); }))
      << host.desk->panel.page.problem;
}

TEST_F(DeskPanel, AfterTheSessionEndsThePanelNeitherShowsNorDrivesItsCloudBrowser) {
  open_panel();
  push(svc, *feed, "frame", frame_event(jpeg(320, 200), 1));
  ASSERT_TRUE(until([&] { return host.desk->panel.frame != nullptr; }));

  host.desk->sign_out();
  // Checked with no poll or frame in between: signing out itself must clear the link, the session,
  // the picture and the page's state.
  EXPECT_FALSE(host.desk->panel.link);
  EXPECT_FALSE(host.desk->panel.session_running());
  EXPECT_FALSE(host.desk->panel.frame);
  EXPECT_EQ(host.desk->panel.page, viewer::View{});

  // Neither command may be posted, least of all typed text, which belongs to a session that is
  // over.
  host.desk->browser_send(Command::Take{});
  host.desk->browser_send(Command::Text{"password"});
  push(svc, *feed, "frame", frame_event(jpeg(320, 200), 2));
  // Once the old stream's client has gone, whatever its thread did with the picture is done.
  ASSERT_TRUE(test::eventually([&] {
    if (feed->ended > 0) return true;
    push(svc, *feed, "notice", R"({"text":"still there?"})");
    std::this_thread::sleep_for(20ms);
    return false;
  }));
  // A full pass gives a late picture its chance to appear before the checks.
  host.poll_and_draw();
  EXPECT_FALSE(host.desk->panel.frame);
  EXPECT_EQ(svc.count("/browser/input"), 0u);
  EXPECT_EQ(svc.count("/browser/stream"), 1u);
  EXPECT_FALSE(host.has("browser-panel"));
}

}  // namespace
}  // namespace parvisel::shell
