/*
 * Checks how sse::Reader turns a stream, handed over one line at a time without line ends, into
 * named events. The reader carries the name and data gathered so far from call to call, and an
 * empty line closes the event. The table cases go through events_of, while the size test calls the
 * reader directly because it expects a failure.
 */
#include "core/util/sse.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace parvisel;

namespace {

// Feeds the lines and lists the events as "name|data".
std::vector<std::string> events_of(const std::vector<std::string>& lines) {
  sse::Reader reader;
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto ev = reader.line(line);
    EXPECT_TRUE(ev.has_value());
    // The outer layer is empty on failure, the inner one when the line completes no event, so both
    // are tested before reading.
    if (ev && *ev) out.push_back((*ev)->name + "|" + (*ev)->data);
  }
  return out;
}

}  // namespace

TEST(Sse, AssemblesEventsFromLines) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    V lines;
    V events;
  } cases[] = {
      {"data lines joined with nothing between",
       {"event: call", "data: {\"id\":", "data: \"1\"}", ""},
       {"call|{\"id\":\"1\"}"}},
      {"no blank after the colon", {"event:call", "data: {}", ""}, {}},
      {"data without the blank", {"event: x", "data:{}", ""}, {"x|"}},
      {"no name: nothing, and the data is dropped", {"data: a", "", "event: x", ""}, {"x|"}},
      {"a later name replaces the earlier", {"event: a", "event: b", "data: 1", ""}, {"b|1"}},
      {"comments and other fields ignored", {": ping", "id: 4", "retry: 10", "event: e", "data: d", ""}, {"e|d"}},
      {"an empty name sends nothing", {"event: ", "data: d", ""}, {}},
      {"two events", {"event: a", "", "event: b", "data: 2", ""}, {"a|", "b|2"}},
      {"no empty line, no event", {"event: a", "data: 1"}, {}},
      {"the rest of the line kept as is", {"event: call ", "data:  x ", ""}, {"call | x "}},
  };
  for (const Case& c : cases) EXPECT_EQ(events_of(c.lines), c.events) << c.what;
}

TEST(Sse, AnOversizedEventFailsTheStream) {
  sse::Reader reader;
  const std::string chunk = "data: " + std::string(8u << 20, 'x');
  ASSERT_TRUE(reader.line("event: big").has_value());
  // Four chunks bring the data to exactly 32 MiB, which is still accepted; the single byte after
  // them goes over.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(reader.line(chunk).has_value());
  auto over = reader.line("data: y");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "an event of the stream was larger than 32 MiB");
}
