/*
 * Checks the sentences shown to the owner for three inputs: a room state with its detail, a
 * network error, and the list of lines from one turn. Each test feeds literal input to one pure
 * text function and compares the whole result, so a change of wording in the library has to be
 * made here too.
 */
#include "core/chat/phrases.hpp"

#include <gtest/gtest.h>

using namespace parvisel;

TEST(Phrases, RoomStatus) {
  struct Case {
    const char* state;
    const char* detail;
    const char* phrase;
  } cases[] = {
      {"tool", "  read \n", "running read"},
      {"tool", " ", "using a tool"},
      {"failed", "quota", "the turn failed: quota"},
      {"failed", "", "the turn failed"},
      {"working", "x", "working"},
      {"waiting", "", "waiting"},
      {"waiting", "you", "waiting for you"},
      {"stopping", "", "stopping"},
      {"compacting", "x", "tidying the conversation so far"},
      {"Tool", "read", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::phrase(c.state, c.detail), c.phrase) << c.state << "/" << c.detail;
}

// The closing bracket matters in the error numbers: "(os error 11)" is a dropped connection while
// "(os error 111)" is an unreachable server, so matching on the prefix "os error 11" alone would
// confuse them.
TEST(Phrases, NetworkErrorsInPlainWords) {
  struct Case {
    const char* error;
    const char* plain;
  } cases[] = {
      {"401: seat expired", "the sign-in was refused"},
      {"403: Unauthorized", "the sign-in was refused"},
      {"the name lookup for api.example failed", "no internet connection"},
      {"the read timed out: nothing arrived for 45 s", "Parvisel did not answer in time"},
      {"could not connect to the server: Connection refused (os error 61)", "Parvisel could not be reached"},
      {"could not connect to the server: Connection refused (os error 111)", "Parvisel could not be reached"},
      {"something (os error 111)", "Parvisel could not be reached"},
      {"Resource temporarily unavailable (os error 11)", "the connection dropped"},
      {"the connection broke while reading: Connection reset by peer (os error 104)", "the connection dropped"},
      {"the link closed; reconnecting", "the connection dropped"},
      {"502: <html>bad gateway</html>", "Parvisel is having trouble"},
      {"404: ", "Parvisel is having trouble"},
      {"the request timed out after 30 s", "Parvisel did not answer in time"},
      {"DNS failure", "no internet connection"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::plain_net(c.error), c.plain) << c.error;

  const std::string long_text = std::string(99, 'q') + "é";
  EXPECT_EQ(chat::plain_net(long_text), std::string(80, 'q'));
  EXPECT_EQ(chat::plain_net("Ünknown trouble"), "Ünknown trouble");
  // The limit of 80 counts characters, not bytes: 79 q's and one two-byte é make 81 bytes and are
  // kept whole, while a cut at 80 bytes would split the é.
  EXPECT_EQ(chat::plain_net(std::string(79, 'q') + "éé"), std::string(79, 'q') + "é");
}

TEST(Phrases, StepsSummary) {
  using V = std::vector<std::string>;
  // Of the four lines, the ▶, ✓ and ✗ ones make the 3 steps. A question counts only as asked, and
  // a ✗ line counts both as a step and as a problem.
  EXPECT_EQ(chat::steps_summary("Ada", V{"▶ run make", "✓ read a", "? may I write b", "✗ refused c"}),
            "Ada used your computer · 3 steps · 1 asked · 1 problem");
  EXPECT_EQ(chat::steps_summary("Ada", V{"connected"}), "connected");
  EXPECT_EQ(chat::steps_summary("Ada", V{""}), "");
  EXPECT_EQ(chat::steps_summary("Ada", V{}), "Ada used your computer · 1 step");
  EXPECT_EQ(chat::steps_summary("Ada", V{"■ stopped"}), "Ada used your computer · 1 step");
  EXPECT_EQ(chat::steps_summary("Ada", V{"✗ a", "✗ b", "note"}), "Ada used your computer · 2 steps · 2 problems");
  // Questions add no steps, yet the count never reads 0: it is raised to 1 here, as it is for the
  // empty list.
  EXPECT_EQ(chat::steps_summary("Ada", V{"? a", "? b"}), "Ada used your computer · 1 step · 2 asked");
}
