// Every tool in every mode, without and with the grants until quit, by the enums the broker decides on.
#include <gtest/gtest.h>

#include "core/policy/decide.hpp"

namespace parvisel::policy {
namespace {

// One letter per mode, weakest first: Y runs, a asks, r is refused as read only, u as no known tool.
char letter(const Verdict& v) {
  if (v.kind == Verdict::Allow) return 'Y';
  if (v.kind == Verdict::Ask) return 'a';
  return v.text.starts_with("docs is shared read only") ? 'r' : 'u';
}

std::string row(const Session& s, Tool tool) {
  std::string out;
  for (Mode mode : {Mode::Read, Mode::Ask, Mode::Careful, Mode::All})
    out += letter(s.decide(tool, "docs", mode, "make"));
  return out;
}

TEST(DecideGrid, EachToolInEachMode) {
  Session granted;
  granted.reads.insert("docs");
  granted.edits.insert("docs");
  for (const char* t : {"run", "git_push"}) granted.commands.insert({t, "docs", "make"});
  struct Case {
    Tool tool;
    const char* bare;
    const char* with_grants;
  };
  const Case cases[] = {
      {Tool::Read, "aaYY", "YYYY"},    {Tool::List, "aaYY", "YYYY"},      {Tool::Fetch, "aaYY", "YYYY"},
      {Tool::GitRead, "aaYY", "YYYY"}, {Tool::Edit, "raYY", "rYYY"},      {Tool::Write, "raYY", "rYYY"},
      {Tool::Save, "raYY", "rYYY"},    {Tool::GitChange, "raYY", "rYYY"}, {Tool::Run, "raaY", "rYYY"},
      {Tool::GitPush, "raaY", "rYYY"}, {Tool::SavePart, "ruuu", "ruuu"},  {Tool::RequestAccess, "ruuu", "ruuu"},
      {Tool::Browser, "ruuu", "ruuu"}, {Tool::Other, "ruuu", "ruuu"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row(Session{}, c.tool), c.bare) << tool_word(c.tool);
    EXPECT_EQ(row(granted, c.tool), c.with_grants) << tool_word(c.tool);
  }
}

}  // namespace
}  // namespace parvisel::policy
