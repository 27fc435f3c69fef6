// Transcript entries: every kind of item in both layouts, the header decision of the bubbles, desk-notes
// groups, highlight and handed pictures.
#include <gtest/gtest.h>

#include <QImage>

#include "core/handed/handed.hpp"
#include "desktop/views/transcript_entries.hpp"
#include "tests/desktop/views/tree_probe.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {

using test::texts;


using test::message;
// Renders single transcript entries without a window and inspects the element trees they return.
// The fixture holds a list of items, the agent's look, the ids of opened note groups and a folder
// for handed files; entry() turns one index into a model with entry_model and passes it to
// render_entry. An entry also depends on the item before it, so the order of the list is part of
// what is tested. Tests change the fixture first and call entry() afterwards, in the bubble
// layout, the column layout or both.
chat::Item status(std::string text) { return chat::Item{chat::Item::Status{std::move(text)}}; }
chat::Item mine(std::string text) { return chat::Item{chat::Item::Mine{std::move(text)}}; }
// The id is what expanded is checked against, so two groups with the same id would open together.
chat::Item notes(std::vector<std::string> lines, std::uint64_t id) {
  return chat::Item{chat::Item::Notes{std::move(lines), id}};
}

class Entries : public ::testing::Test {
 protected:
  // The tests use these positions as literals, so new items belong at the end. Neighbours matter:
  // 0 and 1 share a sender, 2 and 3 are two people in a channel, 4 and 5 have no name, 9 comes
  // right after notes, and 10 and 11 are both the owner's.
  std::deque<chat::Item> items{
      message(1, "instance", "Hello there"),       // 0
      message(2, "instance", "Second thought"),    // 1
      message(3, "channel", "hi from Ana", "Ana"), // 2
      message(4, "channel", "hi from Bo", "Bo"),   // 3
      message(5, "channel", "anon one"),           // 4
      message(6, "channel", "anon two"),           // 5
      status("connected"),                         // 6
      status("paused"),                            // 7
      notes({"✓ read a.txt", "✗ run make: failed"}, 7),  // 8
      message(7, "instance", "after the notes"),   // 9
      message(8, "seat", "sent by me"),            // 10
      mine("being sent"),                          // 11
  };
  look::Look agent{"Helper Bot", std::nullopt, std::nullopt, 42};
  // Holds group ids, not list positions. It starts empty, so every group is closed until a test
  // adds its id.
  std::set<std::uint64_t> expanded;
  test::TempDir handed;

  // The model is built anew on each call, so edits to items, agent or expanded show in the next
  // entry. The result is returned by value: store it before keeping references to its children.
  ui::Element entry(std::size_t index, bool bubbles, bool highlight = false) {
    return render_entry(entry_model(items, index, agent, bubbles, highlight, expanded, handed.path()), paper);
  }
};

float top_padding(const ui::Element& e) { return *e.style().padding.top.resolve(0); }

TEST_F(Entries, BubblesShowAHeaderWhenTheSenderChanges) {
  struct Case {
    std::size_t index;
    float top;
    std::string name;  // the name line, empty when none is shown
    std::string body;
  };
  // A gap of 18 goes with a header and 4 with a continued run. Item 3 gets a header although 2 is
  // from a channel too, because the names differ, while 4 and 5 count as one unnamed sender. Item
  // 9 gets one because the notes before it have no sender and break the run.
  const Case cases[] = {
      {0, 18, "Helper Bot", "Hello there"},
      {1, 4, "", "Second thought"},
      {2, 18, "Ana", "hi from Ana"},
      {3, 18, "Bo", "hi from Bo"},
      {4, 18, "someone", "anon one"},
      {5, 4, "", "anon two"},
      {9, 18, "Helper Bot", "after the notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    ui::Element e = entry(c.index, true);
    EXPECT_FLOAT_EQ(top_padding(e), c.top);
    ASSERT_EQ(e.kids().size(), 2u);
    const ui::Element& lead = e.kids()[0];
    // The lead column is 30 px wide with or without an avatar, so texts of one run line up.
    EXPECT_FLOAT_EQ(*lead.style().width.resolve(0), 30);
    const ui::Element& column = e.kids()[1];
    if (c.name.empty()) {
      EXPECT_TRUE(lead.kids().empty()) << "a spacer keeps the text aligned";
      EXPECT_EQ(texts(column), c.body);
    } else {
      EXPECT_EQ(texts(lead), look::initials(c.name)) << "the avatar";
      EXPECT_EQ(texts(column), c.name + "|" + c.body);
    }
    // The id is made from the message's sequence number and must occur once within the entry; a
    // second element with it would make a lookup ambiguous.
    EXPECT_EQ(test::find_all(e, "msg-" + std::to_string(items[c.index].as<chat::Item::Message>()->msg.seq)).size(), 1u);
  }
}

TEST_F(Entries, BubblesForStatusLinesAndTheOwner) {
  // Item 7 follows another status line and item 6 a message, yet both get 6 px: status lines take
  // no part in the header decision.
  for (std::size_t i : {6u, 7u}) {
    ui::Element s = entry(i, true);
    EXPECT_FLOAT_EQ(top_padding(s), 6);
    EXPECT_EQ(s.style().text.align, ui::TextAlign::Center);
    EXPECT_EQ(s.style().text.color, paper.color(slot::kMuted));
  }
  EXPECT_EQ(texts(entry(6, true)), "connected");

  ui::Element sent = entry(10, true);
  // Item 9 is the agent's, so the sender changes here and the large gap applies, though the
  // owner's bubble shows no name.
  EXPECT_FLOAT_EQ(top_padding(sent), 18);
  EXPECT_EQ(sent.style().justify, ui::Justify::End);
  const ui::Element& bubble = sent.kids().front();
  EXPECT_EQ(bubble.style().background, paper.color(slot::kHighlight));
  EXPECT_EQ(bubble.style().text.color, paper.color(slot::kText));
  EXPECT_EQ(texts(sent), "sent by me");
  EXPECT_EQ(test::find_all(sent, "msg-8").size(), 1u);

  // The message being sent follows one of mine: same key, no header; no text view until the echo.
  ui::Element sending = entry(11, true);
  EXPECT_FLOAT_EQ(top_padding(sending), 4);
  EXPECT_EQ(sending.kids().front().style().text.color, paper.color(slot::kMuted));
  EXPECT_EQ(texts(sending), "being sent");
  EXPECT_EQ(sending.kids().front().kids().front().id_text(), "");
}

TEST_F(Entries, ColumnsLabelEveryRow) {
  struct Case {
    std::size_t index;
    std::string label;
    std::string body;
    std::size_t text_slot;
  };
  // Rows 1 and 5 repeat the label that the bubble layout leaves out. Initials take one letter from
  // each of two words, HB, or the first two letters of a single word, SO. Muted text marks the
  // status line and the message still being sent.
  const Case cases[] = {
      {0, "HB|Helper Bot", "Hello there", slot::kText},
      {1, "HB|Helper Bot", "Second thought", slot::kText},
      {4, "SO|someone", "anon one", slot::kText},
      {5, "SO|someone", "anon two", slot::kText},
      {6, "·", "connected", slot::kMuted},
      {10, "you ›", "sent by me", slot::kText},
      {11, "you ›", "being sent", slot::kMuted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    ui::Element e = entry(c.index, false);
    ASSERT_EQ(e.kids().size(), 2u);
    EXPECT_FLOAT_EQ(*e.kids()[0].style().width.resolve(0), 96);
    EXPECT_EQ(texts(e.kids()[0]), c.label);
    EXPECT_EQ(texts(e.kids()[1]), c.body);
    EXPECT_EQ(e.kids()[1].style().text.color, paper.color(c.text_slot));
    EXPECT_FALSE(e.style().background.has_value());
  }
  // Kept in a variable so that the child lookups below refer to an element that is still alive.
  const ui::Element agent_row = entry(0, false);
  // The path goes from the label column to its inner row and then to the name, which is the second
  // child after the 16 px avatar. Agent and channel names differ in colour.
  EXPECT_EQ(agent_row.kids()[0].kids()[0].kids()[1].style().text.color, paper.color(slot::kAgent));
  const ui::Element channel_row = entry(2, false);
  EXPECT_EQ(channel_row.kids()[0].kids()[0].kids()[1].style().text.color, paper.color(slot::kAccent));
  EXPECT_FLOAT_EQ(*agent_row.kids()[0].kids()[0].kids()[0].style().width.resolve(0), 16);
  // A message being sent has no sequence number yet, so it must not appear under a made-up id of
  // 0.
  EXPECT_EQ(test::find_all(entry(11, false), "msg-0").size(), 0u);
  EXPECT_EQ(test::find_all(entry(10, false), "msg-8").size(), 1u);
}

TEST_F(Entries, HighlightMarksTheJumpedToItem) {
  // Columns mark the row with a background, while bubbles mark the box with an accent border.
  EXPECT_EQ(entry(0, false, true).style().background, paper.color(slot::kPane));
  const ui::Element agent_box = entry(0, true, true).kids()[1].kids()[1];
  EXPECT_EQ(agent_box.style().border_color.top, paper.color(slot::kAccent));
  EXPECT_FLOAT_EQ(*agent_box.style().padding.left.resolve(0), 7.5f);
  EXPECT_FLOAT_EQ(entry(0, true, false).kids()[1].kids()[1].style().border_width.top, 0);
  EXPECT_EQ(entry(10, true, true).kids()[0].style().border_color.top, paper.color(slot::kAccent));
  // Unmarked, the owner's border has the same colour as the bubble's fill and cannot be seen;
  // marking it swaps in the accent.
  EXPECT_EQ(entry(10, true, false).kids()[0].style().border_color.top, paper.color(slot::kHighlight));
}

// Direction overrides and zero-width characters in the agent's listed name or a sender's would show a
// reordered name beside the one the title bar shows.
TEST_F(Entries, NamesFromOutsideShowTheirHiddenCharacters) {
  // Changed before any entry is built, as entry_model reads the agent's look on each call. The
  // same name has to come out escaped both in message headers and in the notes summary.
  agent.name = "Helper\u202E\u200Btob";
  // Added at the end so that the literal positions, such as 8 for the notes, stay valid.
  items.push_back(message(20, "channel", "hi", "Ana\u2066\u2028Bo"));
  const std::string agent_shown = "Helper\\u{202e}\\u{200b}tob";
  const std::string sender_shown = "Ana\\u{2066}\\u{2028}Bo";
  for (bool bubbles : {true, false}) {
    SCOPED_TRACE(bubbles);
    const std::string agents = texts(entry(0, bubbles));
    const std::string senders = texts(entry(items.size() - 1, bubbles));
    EXPECT_NE(agents.find(agent_shown), std::string::npos) << agents;
    EXPECT_NE(senders.find(sender_shown), std::string::npos) << senders;
    const std::string steps = texts(entry(8, bubbles).kids()[0]);
    EXPECT_EQ(steps, "\u25B8|" + agent_shown + " used your computer \u00B7 2 steps \u00B7 1 problem");
    // Finding the escaped form is not enough: the raw characters must also be gone from all three
    // texts.
    for (const std::string& shown : {agents, senders, steps})
      for (const char* hidden : {"\u202E", "\u200B", "\u2066", "\u2028"})
        EXPECT_EQ(shown.find(hidden), std::string::npos) << shown;
  }
}

TEST_F(Entries, DeskNotesFoldIntoAStepLine) {
  for (bool bubbles : {true, false}) {
    ui::Element closed = entry(8, bubbles);
    ASSERT_EQ(closed.kids().size(), 1u);
    const ui::Element& line = closed.kids()[0];
    EXPECT_EQ(line.id_text(), "steps-line");
    EXPECT_EQ(line.style().text.color, paper.color(slot::kDanger)) << "a closed group shows its failure";
    // The failed line counts twice, once among the 2 steps and once as the problem.
    EXPECT_EQ(texts(line), "▸|Helper Bot used your computer · 2 steps · 1 problem");
  }
  // 7 is the id given to the notes at position 8, not a position itself.
  expanded.insert(7);
  ui::Element opened = entry(8, true);
  ASSERT_EQ(opened.kids().size(), 2u);
  // Once opened, the step line turns muted, because the failing line below now carries the danger
  // colour.
  EXPECT_EQ(opened.kids()[0].style().text.color, paper.color(slot::kMuted));
  // The arrow takes three bytes in UTF-8, so the first three bytes are exactly that character.
  EXPECT_EQ(texts(opened.kids()[0]).substr(0, 3), "▾");
  const auto& lines = opened.kids()[1].kids();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].style().text.color, paper.color(slot::kMuted));
  EXPECT_EQ(lines[1].style().text.color, paper.color(slot::kDanger));
  EXPECT_EQ(opened.kids()[1].style().background, paper.color(slot::kPane));

  // A single unmarked line is its own summary; two groups share the step line's id.
  items.push_back(notes({"saved the plan"}, 8));
  ui::Element both = ui::div().child(entry(8, true)).child(entry(items.size() - 1, true));
  EXPECT_EQ(test::find_all(both, "steps-line").size(), 2u);
  EXPECT_EQ(texts(entry(items.size() - 1, false)), "▸|saved the plan");
}

// A group folded to its counts (its lines let go to keep memory flat) still sums them up, shows a
// failure among them, and says when opened that they are no longer kept.
TEST_F(Entries, AFoldedGroupSumsUpWhatItNoLongerKeeps) {
  chat::Item::Notes folded{{"✓ read b.txt"}, 9};
  // In order: 500 lines let go, of which 450 were steps and 50 asked, with 3 problems. The summary
  // adds the kept line to the steps, 450 + 1 = 451, and leaves the other counts as they are.
  folded.folded = {500, 450, 50, 3};
  items.push_back(chat::Item{folded});
  const std::size_t at = items.size() - 1;
  ui::Element closed = entry(at, true);
  EXPECT_EQ(texts(closed.kids()[0]), "▸|Helper Bot used your computer · 451 steps · 50 asked · 3 problems");
  // The one kept line succeeded, so the danger colour can only come from the folded count of
  // problems.
  EXPECT_EQ(closed.kids()[0].style().text.color, paper.color(slot::kDanger));
  expanded.insert(9);
  const ui::Element opened = entry(at, true);
  const auto& lines = opened.kids()[1].kids();
  // One line for the notice and one for the line that was kept.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(texts(lines[0]), "500 earlier lines are no longer kept");
  // "read b.txt" is ten bytes long, so this compares the end of the line and ignores any mark in
  // front of it.
  EXPECT_EQ(texts(lines[1]).substr(texts(lines[1]).size() - 10), "read b.txt");
}

TEST_F(Entries, HandedPicturesShowAsThumbnailsUnderTheText) {
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const auto file = handed.path() / "2026-12-16" / "cat.png";
  // Saving an image does not create folders, so the dated one has to exist first.
  handed.mkdir("2026-12-16");
  ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
  // The composed text carries a passage about the file for the agent as well as the owner's words.
  // The path is relative to the handed folder, and the picture is found by joining the two.
  const std::string sent = handed::message("look at this",
                                           {handed::Handed{"cat.png", "2026-12-16/cat.png", "picture", 300}});
  // The same text from three sides: sent by the owner, still being sent, and received from the
  // agent. Only the first two are shortened for display.
  items = {message(1, "seat", sent), mine(sent), message(2, "instance", sent)};

  for (bool bubbles : {true, false}) {
    for (std::size_t i : {0u, 1u}) {
      ui::Element e = entry(i, bubbles);
      // In the owner's own entries the passage is replaced by a new line with a paper clip and the
      // file name.
      EXPECT_NE(texts(e).find("look at this\n\U0001F4CE cat.png"), std::string::npos) << texts(e);
      EXPECT_EQ(texts(e).find("I'm handing you"), std::string::npos);
    }
  }
  // The agent's copy is shown as received, yet its pictures still appear.
  ui::Element agent_entry = entry(2, true);
  EXPECT_NE(texts(agent_entry).find("I'm handing you a file"), std::string::npos);
  for (std::size_t i : {0u, 1u, 2u}) {
    std::vector<const ui::Element*> images;
    // A std::function, since the lambda has to call itself for the children.
    std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
      if (e.kind() == ui::Element::Kind::Image) images.push_back(&e);
      for (const auto& c : e.kids()) walk(c);
    };
    // Built before the walk and kept to the end of the pass, because images points into this tree.
    // Item 2 is drawn as a bubble and the others as columns, so both layouts are covered.
    ui::Element e = entry(i, i == 2);
    walk(e);
    ASSERT_EQ(images.size(), 1u) << i;
    EXPECT_EQ(images[0]->image()->path, file);
    // These are upper limits, not a fixed size, so a small picture such as this one need not be
    // stretched to them.
    EXPECT_FLOAT_EQ(*images[0]->style().max_width.resolve(0), 240);
    EXPECT_FLOAT_EQ(*images[0]->style().max_height.resolve(0), 160);
  }
}

TEST_F(Entries, SenderKeysAndAnIndexPastTheEnd) {
  // Two neighbouring items form a run when their keys are equal. Channel keys include the name, so
  // different people stay apart, and "ch:" covers those without one. A sent message and one being
  // sent share "me", which keeps the run together.
  EXPECT_EQ(sender_key(items[0]), "agent");
  EXPECT_EQ(sender_key(items[2]), "ch:Ana");
  EXPECT_EQ(sender_key(items[4]), "ch:");
  EXPECT_EQ(sender_key(items[10]), "me");
  EXPECT_EQ(sender_key(items[11]), "me");
  // Status lines and notes have no key, so the message after them starts with a header again.
  EXPECT_EQ(sender_key(items[6]), std::nullopt);
  EXPECT_EQ(sender_key(items[8]), std::nullopt);
  // An index equal to the list's size gives an empty element and reads nothing past the end.
  ui::Element past = entry(items.size(), true);
  EXPECT_TRUE(past.kids().empty());
  EXPECT_FALSE(past.style().background.has_value());
}

}  // namespace
}  // namespace parvisel::views
