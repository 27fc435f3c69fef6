// The robot map: number and JSON form, the frame rules, the file writes and the export end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/util/json.hpp"
#include "desktop/shell/robot_map.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/builders.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel {
namespace {

using namespace std::chrono_literals;

TEST(RobotMap, NumbersAreTheShortestTextThatReadsBack) {
  struct Case {
    float value;
    const char* text;
  };
  for (const auto& c : {Case{12, "12.0"}, Case{0, "0.0"}, Case{-3, "-3.0"}, Case{0.1f, "0.1"}, Case{1040, "1040.0"},
                        Case{12.8f, "12.8"}, Case{1.0f / 3, "0.33333334"}, Case{1e20f, "1e+20"}, Case{NAN, "null"},
                        Case{INFINITY, "null"}}) {
    EXPECT_EQ(robot_map_number(c.value), c.text) << c.text;
  }
  for (float v : {0.1f, 759.5f, 1.0f / 3, 123456.79f, 1e-7f}) {
    EXPECT_EQ(std::stof(robot_map_number(v)), v);
  }
  std::map<std::string, Bounds, std::less<>> map{{"pin-7", {1, 2.5f, 3, 4}}, {"a\"b", {0, 0, 0, 0}}};
  EXPECT_EQ(robot_map_json(map), R"({"a\"b":[0.0,0.0,0.0,0.0],"pin-7":[1.0,2.5,3.0,4.0]})");
  EXPECT_EQ(robot_map_json({}), "{}");
}

TEST(RobotMap, TheWriterTakesTheLastCompleteFrameWhileANewOneIsYoung) {
  RobotMapInstant t0{};
  RobotMap map(true, t0);
  EXPECT_EQ(map.text_to_write(t0), "{}");
  map.record("a", {1, 1, 1, 1});
  map.record("a", {2, 2, 2, 2});  // the one recorded last wins
  map.record("b", {3, 3, 3, 3});
  EXPECT_EQ(map.text_to_write(t0 + 100ms), R"({"a":[2.0,2.0,2.0,2.0],"b":[3.0,3.0,3.0,3.0]})");

  map.frame_start(t0 + 200ms);  // a frame that records only b
  map.record("b", {4, 4, 4, 4});
  EXPECT_EQ(map.text_to_write(t0 + 230ms), R"({"a":[2.0,2.0,2.0,2.0],"b":[3.0,3.0,3.0,3.0]})");
  EXPECT_EQ(map.text_to_write(t0 + 260ms), R"({"b":[4.0,4.0,4.0,4.0]})");

  map.frame_start(t0 + 300ms);  // a frame that records nothing keeps the last complete map at first
  EXPECT_EQ(map.text_to_write(t0 + 310ms), R"({"b":[4.0,4.0,4.0,4.0]})");
  EXPECT_EQ(map.text_to_write(t0 + 250ms), R"({"b":[4.0,4.0,4.0,4.0]})");  // a clock behind the frame start
  EXPECT_EQ(map.text_to_write(t0 + 400ms), "{}");

  map.frame_start(t0 + 500ms, {0, 24, 0, 0});  // drawn below a menu bar: boxes in window-content terms
  map.record("c", {1, 2, 3, 4});
  EXPECT_EQ(map.text_to_write(t0 + 600ms), R"({"c":[1.0,26.0,3.0,4.0]})");

  RobotMap off(false, t0);
  off.record("a", {1, 1, 1, 1});
  EXPECT_EQ(off.text_to_write(t0 + 1s), "{}");
}

TEST(RobotMap, FilesAreReplacedWholeAndOnlyWhenTheTextChanges) {
  test::TempDir dir;
  auto path = dir / "map.json";
  std::string last;
  ASSERT_TRUE(write_robot_map_pass(path, "{}", last).has_value());
  EXPECT_EQ(test::slurp(path), "{}");
  EXPECT_EQ(last, "{}");
  std::filesystem::remove(path);
  ASSERT_TRUE(write_robot_map_pass(path, "{}", last).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));  // same text: no write
  EXPECT_FALSE(std::filesystem::exists(dir / "map.json.tmp"));

  auto blocked = dir / "missing-folder" / "map.json";
  std::string none;
  EXPECT_FALSE(write_robot_map_pass(blocked, "{}", none).has_value());
  EXPECT_EQ(none, "");  // nothing remembered, so the next pass tries again
}

TEST(RobotMap, OffWithoutTheVariable) {
  test::EnvGuard guard("PARVISEL_ROBOT_MAP", "");
  // The map is made once per process, and no test here makes it from the variable.
  ASSERT_FALSE(robot_map().enabled());
  ui::Element box = views::render_named_div("pin-7");
  EXPECT_TRUE(box.kids().empty());
}

// A map of the test's own that the views' named boxes report to while it lives, each frame of the window
// starting one of the map's.
class RobotMapRecording : public ::testing::Test {
 protected:
  RobotMapRecording() { ui::set_bounds_recorder(bounds_recorder(map)); }
  ~RobotMapRecording() override { ui::set_bounds_recorder({}); }
  void frame_start() { map.frame_start(kStart); }
  // The last frame's map, long after it began.
  std::string text() { return map.text_to_write(kStart + 1h); }

  static constexpr RobotMapInstant kStart{};
  RobotMap map{true, kStart};
};

TEST_F(RobotMapRecording, NamedElementsReachTheFileWithTheirWholeBounds) {
  test::TempDir dir;
  auto path = dir / "robot.json";
  ui::Window window([&] {
    frame_start();
    return ui::div()
        .padding(ui::px(10))
        .flex_col()
        .gap(ui::px(4))
        .child(ui::div().flex_row().w(ui::px(200)).child(views::render_pin_digit_key('7', {}, kPalettes[0])))
        .child(views::render_choice_button("pick", 0, "A thread", true, kPalettes[0]));
  });
  window.resize(400, 300);
  window.show();
  window.frame_now();
  EXPECT_EQ(window.bounds("pin-7")->width(), 200);  // the recording canvas takes no room

  std::string last;
  ASSERT_TRUE(write_robot_map_pass(path, text(), last).has_value());
  auto parsed = json::parse_strict(test::slurp(path));
  ASSERT_TRUE(parsed && parsed->is_object()) << test::slurp(path);
  const Json& written = *parsed;
  ASSERT_EQ(written.size(), 2u) << json::dump(written, -1);
  for (auto id : {"pin-7", "pick-0"}) {
    QRectF r = *window.bounds(id);
    EXPECT_EQ(written[id], Json::array({r.x(), r.y(), r.width(), r.height()})) << id;
  }
}

// A box a scroller or the window cuts off whole is left out; one cut in part is given as the part that shows.
// Scrolling moves the cut; a scroller's own box, its border too, is given whole where the window shows it.
TEST_F(RobotMapRecording, TheMapGivesWhatShowsOfEachElement) {
  auto named = [](const char* name, float height) { return views::render_named_div(name).h(ui::px(height)); };
  ui::Window window([&] {
    frame_start();
    return ui::div()
        .w(ui::percent(100))
        .h(ui::percent(100))
        .padding(ui::px(10))
        .flex_col()
        .child(views::render_named_div("list")
                   .w(ui::px(200))
                   .h(ui::px(100))
                   .border(2)
                   .flex_col()
                   .overflow_y_scroll()
                   .child(named("first", 50).flex_none())
                   .child(named("second", 50).flex_none())
                   .child(named("third", 50).flex_none().child(named("inner", 10).margin_top(ui::px(30)))))
        .child(named("rule", 0))  // no height, in view: given as it is
        .child(named("right", 20).absolute().left(ui::px(350)).top(ui::px(200)).w(ui::px(100)))
        .child(named("beyond", 20).absolute().left(ui::px(420)).top(ui::px(200)).w(ui::px(40)))
        .child(named("under", 20).absolute().left(ui::px(10)).top(ui::px(299.8f)).w(ui::px(40)));
  });
  window.resize(400, 300);
  window.show();

  struct Frame {
    float offset;  // of the list
    const char* map;
  };
  for (const Frame& f : {
           Frame{0, R"({"first":[12.0,12.0,196.0,50.0],"list":[10.0,10.0,200.0,100.0],"right":[350.0,200.0,50.0,20.0],)"
                    R"("rule":[10.0,110.0,380.0,0.0],"second":[12.0,62.0,196.0,46.0]})"},
           Frame{40, R"({"first":[12.0,12.0,196.0,10.0],"inner":[12.0,102.0,196.0,6.0],"list":[10.0,10.0,200.0,100.0],)"
                     R"("right":[350.0,200.0,50.0,20.0],"rule":[10.0,110.0,380.0,0.0],"second":[12.0,22.0,196.0,50.0],)"
                     R"("third":[12.0,72.0,196.0,36.0]})"},
       }) {
    window.scroll_offsets()["list"] = f.offset;
    window.frame_now();
    EXPECT_EQ(text(), f.map) << "scrolled " << f.offset;
  }
}

}  // namespace
}  // namespace parvisel
