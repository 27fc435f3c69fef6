/*
 * Feeds a Chat desk notes, plain notes and worker events, then checks its items and the journal of
 * changes that leads from one state of the items to the next. Taking the changes empties the
 * journal, so a test drains it after setup when just the later edits matter. The tests on limits
 * run past a bound and check what gives way: the oldest items, the detail of the journal, or the
 * lines of old groups.
 */
#include "core/chat/chat.hpp"
#include "core/chat/phrases.hpp"

#include <gtest/gtest.h>

using namespace parvisel;
using chat::Change;

namespace {

std::vector<std::string> lines_of(const chat::Item& item) {
  if (const auto* n = item.as<chat::Item::Notes>()) return n->lines;
  if (const auto* s = item.as<chat::Item::Status>()) return {"status: " + s->text};
  return {};
}

}  // namespace

TEST(ChatNotes, DeskNotesGroupUntilAnotherLineComesBetween) {
  Chat chat("Kim");
  chat.desk_note("one");
  chat.desk_note("two");
  chat.note("plain status");
  chat.desk_note("three");
  ASSERT_EQ(chat.items().size(), 3u);
  EXPECT_EQ(lines_of(chat.items()[0]), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(lines_of(chat.items()[1]), (std::vector<std::string>{"status: plain status"}));
  EXPECT_EQ(chat.items()[0].as<chat::Item::Notes>()->id, 1u);
  EXPECT_EQ(chat.items()[2].as<chat::Item::Notes>()->id, 2u);
  // A splice reads as position, items removed, items put in. The second desk note rewrites its
  // group in place, hence {0, 1, 1}, while the other three calls append.
  EXPECT_EQ(
      chat.take_changes(),
      (std::vector<Change>{
          {Change::Splice{0, 0, 1}}, {Change::Splice{0, 1, 1}}, {Change::Splice{1, 0, 1}}, {Change::Splice{2, 0, 1}}}));
  EXPECT_TRUE(chat.changes().empty());
}

TEST(ChatNotes, KeepsTheNewestTenThousandItems) {
  Chat chat("Kim");
  for (int i = 0; i < 10000; ++i) chat.note(std::to_string(i));
  (void)chat.take_changes();
  chat.note("10000");
  EXPECT_EQ(chat.items().size(), 10000u);
  EXPECT_EQ(chat.items().front().as<chat::Item::Status>()->text, "1");
  // The append is journalled at index 10000 before the oldest item goes, so a reader must apply
  // the two splices in this order and briefly holds 10001 items.
  EXPECT_EQ(chat.take_changes(), (std::vector<Change>{{Change::Splice{10000, 0, 1}}, {Change::Splice{0, 1, 0}}}));
}

TEST(ChatNotes, JournalCollapsesIntoOneResetPastItsLimit) {
  Chat chat("Kim");
  for (int i = 0; i < 4096; ++i) chat.note(std::to_string(i));
  EXPECT_EQ(chat.changes().size(), 4096u);
  chat.note("one more");
  chat.note("and another");
  // Entry 4097 turns the whole journal into one Reset, and while that stands a further note adds
  // nothing to it. Taking it starts a fresh journal.
  EXPECT_EQ(chat.take_changes(), (std::vector<Change>{{Change::Reset{}}}));
  chat.note("after");
  EXPECT_EQ(chat.changes().size(), 1u);
}

// An agent that never stops sending requests leaves a desk note for each: the lines held stay bounded,
// the oldest groups folded to what their summary counts.
TEST(ChatNotes, AnEndlessStreamOfNotesFoldsTheOldestGroupsToTheirCounts) {
  Chat chat("Kim");
  const std::size_t sent = 40 * chat::kMaxGroupLines + 7;
  for (std::size_t i = 0; i < sent; ++i) {
    chat.desk_note(i % 10 == 0   ? "? Kim wants to read docs/a.txt"
                   : i % 10 == 1 ? "✗ read docs/a.txt: no"
                                 : "✓ read docs/a.txt (all)");
    // Note 500 comes just before the first status line, so the first group is already full with
    // notes 0 to 499 and note 500 stands alone. The last group holds the six notes after 20000.
    if (i % chat::kMaxGroupLines == 0 && i > 0) chat.note("a status line between groups");
  }
  std::size_t held = 0, folded = 0;
  for (const chat::Item& item : chat.items()) {
    if (const auto* n = item.as<chat::Item::Notes>()) {
      held += n->lines.size();
      folded += n->folded.lines;
    }
  }
  EXPECT_LE(held, chat::kNoteLinesKept);
  // The lower bound catches folding more than needed: emptying one group can undershoot the limit
  // by less than a full group.
  EXPECT_GT(held, chat::kNoteLinesKept - chat::kMaxGroupLines);
  EXPECT_EQ(held + folded, sent);

  const auto& oldest = *chat.items().front().as<chat::Item::Notes>();
  EXPECT_TRUE(oldest.lines.empty());
  // Of 500 lines, 50 ask and 50 report a problem. Problems count as steps too, so 400 + 50 gives
  // 450.
  EXPECT_EQ(oldest.folded, (chat::Item::Notes::Folded{500, 450, 50, 50}));
  EXPECT_EQ(chat::steps_summary("Kim", oldest), "Kim used your computer · 450 steps · 50 asked · 50 problems");
  const auto& newest = *chat.items().back().as<chat::Item::Notes>();
  EXPECT_EQ(newest.folded.lines, 0u);
  EXPECT_EQ(chat::steps_summary("Kim", newest), chat::steps_summary("Kim", newest.lines));
}

TEST(ChatNotes, NotesAndProblemsFromWorkers) {
  Chat chat("Kim");
  chat.on_event(Event::Note{"desk · saved"});
  chat.on_event(Event::Problem{"the answer to a desk request did not arrive: 500"});
  ASSERT_EQ(chat.items().size(), 2u);
  EXPECT_EQ(lines_of(chat.items()[1]),
            (std::vector<std::string>{"status: ✗ the answer to a desk request did not arrive: 500"}));
}

// Only the broker's own notes join a group of notes: a line that merely reads like one stays a status line.
TEST(ChatNotes, ALineThatReadsLikeADeskNoteIsAStatusLine) {
  Chat chat("Kim");
  chat.on_event(Event::Note{"desk · ✓ read docs/a.txt (all)"});
  chat.desk_note("✓ read docs/b.txt (all)");
  ASSERT_EQ(chat.items().size(), 2u);
  EXPECT_EQ(lines_of(chat.items()[0]), (std::vector<std::string>{"status: desk · ✓ read docs/a.txt (all)"}));
  ASSERT_NE(chat.items()[1].as<chat::Item::Notes>(), nullptr);
  EXPECT_EQ(chat.items()[1].as<chat::Item::Notes>()->lines, (std::vector<std::string>{"✓ read docs/b.txt (all)"}));
}
