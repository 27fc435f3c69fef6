/*
 * Turns viewer commands into posts with cloud::request and compares path and dumped JSON body as
 * text, so key order and number form count as much as the values. The first test goes through
 * post_of, which also covers a command that yields no post. The second calls cloud::request itself
 * with resizes and checks how size and scale are divided and bounded.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/cloud/cloud.hpp"

using namespace parvisel;
using viewer::Command;

namespace {

// "path body" of a command's post, or "none".
std::string post_of(const Command& c) {
  // An empty result means the command sends nothing. "none" can't be mistaken for a post, since
  // the expected posts start with a slash.
  auto post = cloud::request(c);
  return post ? post->path + " " + json::dump(post->body) : "none";
}

}  // namespace

TEST(CloudRequest, EachCommandIsOnePost) {
  // JSON has no form for NaN or infinity, so the cases below expect null in their place while the
  // rest of the body stays intact.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Command command;
    const char* post;
  } cases[] = {
      {Command::Navigate{"  example.com/a b\t\n"}, R"(/browser/control {"action":"navigate","url":"example.com/a b"})"},
      // No scheme is added and no search made: the service decides.
      {Command::Navigate{"\u3000weather\u00a0"}, R"(/browser/control {"action":"navigate","url":"weather"})"},
      {Command::Navigate{""}, R"(/browser/control {"action":"navigate","url":""})"},
      {Command::Back{}, R"(/browser/control {"action":"back"})"},
      {Command::Forward{}, R"(/browser/control {"action":"forward"})"},
      {Command::Reload{}, R"(/browser/control {"action":"reload"})"},
      {Command::Take{}, R"(/browser/control {"action":"take"})"},
      {Command::Release{}, R"(/browser/control {"action":"release"})"},
      {Command::Click{2, 10.5, 20}, R"(/browser/input {"type":"click","x":10.5,"y":20.0,"count":2})"},
      {Command::Click{1, nan, inf}, R"(/browser/input {"type":"click","x":null,"y":null,"count":1})"},
      {Command::Wheel{1, 2, -3.25, -inf}, R"(/browser/input {"type":"wheel","x":1.0,"y":2.0,"dx":-3.25,"dy":null})"},
      {Command::Text{"  a <b>\n"}, R"(/browser/input {"type":"text","text":"  a <b>\n"})"},
      {Command::Key{viewer::kShift | viewer::kControl, "Enter"},
       R"(/browser/input {"type":"key","key":"Enter","modifiers":10})"},
      {Command::Stop{}, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(post_of(c.command), c.post);
}

TEST(CloudRequest, ViewportIsInPagePixelsWithinBounds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // Width and height are divided by the scale as given, before that scale is capped at 2: 5000
    // at scale 3 gives 1666, not 2500. The results are then held to 320..2560 and 320..3000. A
    // scale of zero, below zero or NaN counts as 1.
    Command::Resize resize;
    const char* body;
  } cases[] = {
      {{5000, 100, 0}, R"({"action":"viewport","width":2560,"height":320,"scale":1.0,"fit":true})"},
      {{5000, 100, 3}, R"({"action":"viewport","width":1666,"height":320,"scale":2.0,"fit":true})"},
      {{1600, 1200, 2}, R"({"action":"viewport","width":800,"height":600,"scale":2.0,"fit":true})"},
      {{1100, 990, 1.1f}, R"({"action":"viewport","width":1000,"height":900,"scale":1.1,"fit":true})"},
      {{800, 9000, -1}, R"({"action":"viewport","width":800,"height":3000,"scale":1.0,"fit":true})"},
      {{800, 600, nan}, R"({"action":"viewport","width":800,"height":600,"scale":1.0,"fit":true})"},
      {{4294967295u, 4294967295u, 0.0001f},
       R"({"action":"viewport","width":2560,"height":3000,"scale":0.0001,"fit":true})"},
      {{0, 0, std::numeric_limits<float>::infinity()},
       R"({"action":"viewport","width":320,"height":320,"scale":2.0,"fit":true})"},
  };
  for (const Case& c : cases) {
    auto post = cloud::request(c.resize);
    // Stops here on an empty result, because the next lines dereference it.
    ASSERT_TRUE(post);
    EXPECT_EQ(post->path, "/browser/control");
    EXPECT_EQ(json::dump(post->body), c.body) << c.resize.width << "x" << c.resize.height << "@" << c.resize.scale;
  }
}
