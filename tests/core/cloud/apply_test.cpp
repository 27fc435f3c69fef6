/*
 * Feeds single stream events, as a name and a data string, to the function that folds them into
 * the shared view, then reads the view back. State and notice events change only the view and
 * return nothing, while a frame event also returns the decoded picture with its number. Malformed
 * data is part of the contract: it must give defined field values or leave the view alone.
 */
#include <gtest/gtest.h>

#include "core/cloud/cloud.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

using namespace parvisel;

namespace parvisel::viewer {
// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of View;
// elsewhere a failed comparison would not print these fields.
void PrintTo(const View& v, std::ostream* os) {
  *os << "{url " << v.url << ", title " << v.title << ", problem " << v.problem << ", driver " << v.driver
      << ", notice " << v.notice << ", frames " << v.frames << "}";
}
}  // namespace parvisel::viewer

namespace {

// No field is empty or zero, so a field that an event wrongly clears shows up in the comparison.
const viewer::View kStart{"https://old.test/", "Old", "Can't reach it", "owner", "hello", 4};

}  // namespace

// A state event replaces url, title and driver together and clears the problem. A field that is
// missing or not a string becomes empty, except the driver, which falls back to "agent". Event
// names match by exact case.
TEST(CloudApply, StateAndNoticeEvents) {
  struct Case {
    const char* name;
    const char* data;
    viewer::View after;
  } cases[] = {
      {"state",
       R"({"driver":"owner","url":"https://a.test/","title":"A"})",
       {"https://a.test/", "A", "", "owner", "hello", 4}},
      {"state", R"({"url":"https://a.test/"})", {"https://a.test/", "", "", "agent", "hello", 4}},
      {"state", R"({"driver":7,"url":null,"title":["x"]})", {"", "", "", "agent", "hello", 4}},
      // Data that is not JSON counts as no fields at all.
      {"state", "{not json", {"", "", "", "agent", "hello", 4}},
      {"notice",
       R"({"text":"the agent took over"})",
       {"https://old.test/", "Old", "Can't reach it", "owner", "the agent took over", 4}},
      {"notice", R"({"text":3})", {"https://old.test/", "Old", "Can't reach it", "owner", "", 4}},
      {"notice", "", {"https://old.test/", "Old", "Can't reach it", "owner", "", 4}},
      {"", R"({"text":"x","driver":"y"})", kStart},
      {"State", R"({"driver":"y"})", kStart},
      {"ping", "{}", kStart},
  };
  for (const auto& c : cases) {
    viewer::SharedView view(kStart);
    EXPECT_FALSE(cloud::apply(view, c.name, c.data));
    EXPECT_EQ(view.read(), c.after) << c.name << " " << c.data;
  }
}

TEST(CloudApply, FrameEventsCountDecodedPicturesOnly) {
  viewer::SharedView view(viewer::View{.problem = "Can't reach it", .driver = "agent"});
  // The length is given because the bytes hold a NUL, at which a plain literal would end.
  const std::string picture = std::string("\xff\xd8\x00 jpeg", 8);
  const std::string b64 = base64::encode(picture);

  // Bad data leaves everything as it was, the problem included.
  for (const std::string bad : {R"({"w":1})", R"({"data":7})", R"({"data":"abc"})", R"({"data":"YWJj\nZA=="})",
                                R"({"data":"YWJjZA"})", R"({"data":"YW-j"})", "garbage"}) {
    EXPECT_FALSE(cloud::apply(view, "frame", bad)) << bad;
  }
  EXPECT_EQ(view.read().frames, 0u);
  EXPECT_EQ(view.read().problem, "Can't reach it");

  auto first = cloud::apply(view, "frame", R"({"data":")" + b64 + R"(","w":1280,"h":800.5})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, picture);
  EXPECT_EQ(first->width, 1280.0);
  EXPECT_EQ(first->height, 800.5);
  EXPECT_EQ(first->seq, 1u);
  EXPECT_EQ(view.read().problem, "");

  // Empty data still decodes, to a picture of no bytes, so it counts as a frame. A size that is
  // not a number, such as the string "1280", reads as 0.
  auto second = cloud::apply(view, "frame", R"({"data":"","w":"1280","h":null})");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, "");
  EXPECT_EQ(second->width, 0.0);
  EXPECT_EQ(second->height, 0.0);
  EXPECT_EQ(second->seq, 2u);
  EXPECT_EQ(view.read().frames, 2u);
}

// The panel copies and lays out these texts on every poll: a service's megabytes stop at 64 KiB.
TEST(CloudApply, LongTextsAreCutAtACharacter) {
  std::string euros;
  for (int i = 0; i < 30000; ++i) euros += "\u20ac";
  viewer::SharedView view;
  const Json text = euros;
  EXPECT_FALSE(cloud::apply(view, "state", json::dump(Json{{"driver", text}, {"url", text}, {"title", text}})));
  EXPECT_FALSE(cloud::apply(view, "notice", json::dump(Json{{"text", text}})));
  const viewer::View v = view.read();
  for (const std::string* shown : {&v.driver, &v.url, &v.title, &v.notice}) {
    // Each euro sign takes 3 bytes, so 90000 bytes come in. The cut keeps 21845 whole signs, 65535
    // bytes, because one more would pass 65536.
    EXPECT_EQ(shown->size(), 65535u);
    EXPECT_TRUE(text::valid_utf8(*shown));
  }
}
