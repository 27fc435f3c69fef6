// The live view on real headless chromium: pictures arrive, and the owner's commands drive the page.
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/core/viewer/fake_devtools.hpp"

namespace parvisel::viewer::test {
namespace {

using browser::test::ChromiumSuite;

class LiveView : public ChromiumSuite {
 protected:
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();

  Viewer watch(std::uint32_t width = 640, std::uint32_t height = 400) {
    return Viewer::start(browser().devtools_port(), browser().target_id(), width, height, 1, collect_into(frames));
  }
  // The page's value of an expression, read over the lent browser's own connection.
  static Json page_value(std::string_view expression) {
    auto value = browser().cdp_evaluate(expression);
    return value ? *value : Json();
  }
  static bool page_shows(std::string_view expression, const Json& want) {
    return parvisel::test::eventually([&] { return page_value(expression) == want; });
  }
  // Frames come while the page changes; the first after the set-up shows it drawn.
  bool drawn(const Viewer& viewer) {
    return parvisel::test::eventually([&] { return viewer.view()->read().frames >= 1; });
  }
};

TEST_F(LiveView, JpegFramesArriveCountedInOrder) {
  go(pages().add("/moving",
                 "<title>Moving</title><style>#m{position:absolute;top:150px;width:40px;height:40px;background:red;"
                 "animation:m .5s linear infinite alternate}@keyframes m{from{left:0}to{left:400px}}</style>"
                 "<div id=m></div>"));
  Viewer viewer = watch();
  ASSERT_TRUE(parvisel::test::eventually([&] { return frames->all().size() >= 3; })) << viewer.view()->read().problem;
  const View v = viewer.view()->read();
  ASSERT_TRUE(ended(std::move(viewer)));
  const std::vector<Frame> got = frames->all();
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(got[i].data.size(), 2u);
    EXPECT_EQ(got[i].data.substr(0, 2), "\xFF\xD8") << "a JPEG picture";
    EXPECT_GT(got[i].width, 0);
    EXPECT_GT(got[i].height, 0);
    EXPECT_EQ(got[i].seq, i + 1);
  }
  EXPECT_GE(v.frames, 3u);
  EXPECT_EQ(v.problem, "");
}

TEST_F(LiveView, NavigateShowsTheNewAddressAndTitle) {
  const std::string first = pages().add("/first", "<title>First</title>");
  const std::string url = pages().add("/titled", "<title>Titled page</title><p>hello</p>");
  Viewer viewer = watch();
  // The view's set-up does not wait for the page's events to be on: a navigation the page commits before
  // that goes unheard. The lent browser's own navigations show once they are.
  ASSERT_TRUE(parvisel::test::eventually([&] {
    go(first);
    return viewer.view()->read().url == first;
  })) << viewer.view()->read().problem;
  ASSERT_TRUE(viewer.send(Command::Navigate{"  " + url + " "}));
  EXPECT_TRUE(parvisel::test::eventually([&] {
    const View v = viewer.view()->read();
    return v.url == url && v.title == "Titled page";
  })) << viewer.view()->read().url
      << " / " << viewer.view()->read().title;
  EXPECT_EQ(page_value("location.href"), url);
  ASSERT_TRUE(ended(std::move(viewer)));
}

TEST_F(LiveView, AClickOnTheViewPressesTheButtonUnderIt) {
  go(pages().add("/button",
                 "<title>Button</title><button style='position:fixed;left:40px;top:120px;width:200px;"
                 "height:80px' onclick='window.presses=(window.presses||0)+1'>Press</button>"));
  Viewer viewer = watch();
  ASSERT_TRUE(drawn(viewer)) << viewer.view()->read().problem;
  ASSERT_TRUE(viewer.send(Command::Click{1, 500, 300}));  // beside the button
  ASSERT_TRUE(viewer.send(Command::Click{1, 140, 160}));
  EXPECT_TRUE(page_shows("window.presses", 1));
  ASSERT_TRUE(ended(std::move(viewer)));
}

TEST_F(LiveView, TextAndEnterTypeIntoTheFocusedField) {
  go(pages().add("/form",
                 "<title>Form</title><form onsubmit='window.sent=this.q.value;return false'>"
                 "<input name=q style='position:fixed;left:40px;top:120px;width:300px;height:40px'></form>"));
  Viewer viewer = watch();
  ASSERT_TRUE(drawn(viewer)) << viewer.view()->read().problem;
  ASSERT_TRUE(viewer.send(Command::Click{1, 190, 140}));
  ASSERT_TRUE(viewer.send(Command::Text{"typed h\u00e9re"}));
  ASSERT_TRUE(viewer.send(Command::Key{0, "Enter"}));
  EXPECT_TRUE(page_shows("window.sent", "typed h\u00e9re"));
  ASSERT_TRUE(ended(std::move(viewer)));
}

}  // namespace
}  // namespace parvisel::viewer::test
