/*
 * Checks text search in a chat at two levels. find::matches takes one text and a query and gives
 * the byte range of the hit, or nothing; find::search runs over a list of chat items and returns
 * hits with the speaker and a snippet around the match. The first tests fix what counts as equal
 * text, the next ones the order, limit and snippets, and the last compares both levels on
 * generated bodies, so a change to just one of them shows up there.
 */
#include "core/find/find.hpp"

#include <gtest/gtest.h>

#include "core/handed/handed.hpp"

using namespace parvisel;

namespace {

// The day in created_at is the last digit of seq, so seq 5 gives 2025-01-05T10:00:00Z; keep seq
// between 1 and 9 for a real date.
chat::Item message(std::int64_t seq, std::string body, std::string kind = "instance", std::string from = "") {
  plane::Msg m;
  m.seq = seq;
  m.body = std::move(body);
  m.kind = std::move(kind);
  m.from = std::move(from);
  m.created_at = "2025-01-0" + std::to_string(seq % 10) + "T10:00:00Z";
  return chat::Item{chat::Item::Message{std::move(m)}};
}

// The range is a pair of byte offsets with the end exclusive. The result is cut from the original
// text, so its case and accents are those of the text, not of the query.
std::string range_text(std::string_view text, std::string_view query) {
  auto r = find::matches(text, query);
  if (!r) return "(none)";
  return std::string(text.substr(r->first, r->second - r->first));
}

}  // namespace

TEST(FindMatches, CaseAccentsAndApostrophes) {
  // Every word of the query must occur, in any order, and the first word places the hit: "report
  // 2024" marks "report" although 2024 stands earlier in the text. ß does not equal ss, and ø
  // equals o while æ does not equal ae.
  struct Case {
    const char* text;
    const char* query;
    const char* hit;
  } cases[] = {
      {"the cafe", "Café", "cafe"},
      {"THE CAFÉ", "Café", "CAFÉ"},
      {"le café", "cafe", "café"},
      {"I don't know", "don’t", "don't"},
      {"I don’t know", "don't", "don’t"},
      {"ærø island", "ærø", "ærø"},
      {"æro", "ærø", "æro"},
      {"aero", "ærø", "(none)"},
      {"2024 annual report", "report 2024", "report"},
      {"2024 annual", "report 2024", "(none)"},
      {"anything", "", "(none)"},
      {"anything", "  \t\u3000 ", "(none)"},
      {"STRASSE und Straße", "straße", "Straße"},
      {"ΟΔΟΣ", "οδοσ", "ΟΔΟΣ"},  // per character: no final-sigma rule
      {"İstanbul", "i", "İ"},       // İ lower-cases to two characters; the hit takes the whole of it
      {"x", "xy", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(range_text(c.text, c.query), c.hit) << c.text << " / " << c.query;
}

TEST(FindMatches, EveryFoldedCharacterKeepsItsSourceOffset) {
  // Offsets count bytes in UTF-8: É takes bytes 1 and 2 and İ bytes 3 and 4, so the apostrophe
  // starts at 5. İ folds to i plus U+0307, and both carry offset 3.
  EXPECT_EQ(find::fold("aÉİ’"), (std::vector<find::Folded>{{U'a', 0}, {U'e', 1}, {U'i', 3}, {0x307, 3}, {U'\'', 5}}));
  EXPECT_EQ(find::terms("  Café \u00A0 DON’T "), (std::vector<std::u32string>{U"cafe", U"don't"}));
}

TEST(FindSearch, NewestFirstWithWhoAndLimit) {
  std::deque<chat::Item> items;
  items.push_back(message(1, "the report is late", "instance"));
  items.push_back(chat::Item{chat::Item::Status{"report status line"}});
  items.push_back(message(2, "report from me", "person"));
  items.push_back(message(3, "report from the channel", "channel", ""));
  items.push_back(message(4, "report from Ana", "channel", "Ana"));
  items.push_back(message(5, "report of an unknown kind", "system", "Bot"));
  items.push_back(chat::Item{chat::Item::Notes{{"report"}, 1}});
  items.push_back(chat::Item{chat::Item::Mine{"my report being sent"}});

  auto hits = find::search(items, "REPORT", 200);
  ASSERT_EQ(hits.size(), 6u);
  std::vector<std::size_t> index;
  std::vector<find::Who> who;
  for (const auto& h : hits) {
    index.push_back(h.index);
    who.push_back(h.who);
  }
  // Indexes are positions in items, so 6 (Notes) and 1 (Status) are missing although both hold the
  // word. A person is Me, an instance is Agent, and the other kinds here take the sender's name,
  // or "someone" when it is empty.
  EXPECT_EQ(index, (std::vector<std::size_t>{7, 5, 4, 3, 2, 0}));
  EXPECT_EQ(who, (std::vector<find::Who>{{find::Who::Me, ""},
                                         {find::Who::Someone, "Bot"},
                                         {find::Who::Someone, "Ana"},
                                         {find::Who::Someone, "someone"},
                                         {find::Who::Me, ""},
                                         {find::Who::Agent, ""}}));
  EXPECT_FALSE(hits[0].seq);
  EXPECT_EQ(hits[0].at, "");
  EXPECT_EQ(hits[1].seq, 5);
  EXPECT_EQ(hits[1].at, "2025-01-05T10:00:00Z");

  auto newest = find::search(items, "report", 1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].index, 7u);
  std::vector<chat::Item> one{message(9, "a new report")};
  EXPECT_EQ(find::search(one, "report", 1).size(), 1u);
  EXPECT_TRUE(find::search(items, "", 200).empty());
  EXPECT_TRUE(find::search(items, std::string(std::size_t{10} << 10, 'r'), 200).empty());
}

// A pasted query that says one word thousands of times finds what the word finds, and the first word
// still places the match.
TEST(FindSearch, RepeatedWordsCountOnce) {
  std::deque<chat::Item> items{message(1, "alpha beta"), message(2, "beta only")};
  std::string pasted;
  for (int i = 0; i < 5000; ++i) pasted += "beta ";
  auto hits = find::search(items, pasted, 200);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].hit, "beta");
  auto both = find::search(items, "beta alpha beta beta", 200);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].seq, 1);
  EXPECT_EQ(both[0].hit, "beta");
}

TEST(FindSearch, SnippetsCutAtCharactersWithEllipsesWhereCut) {
  const std::string pre(100, 'p');
  // Up to 40 bytes are kept before the hit and 60 after it. In the é case 41 bytes precede the
  // hit, the cut would fall inside é, and widening takes it to the start, so there is no ellipsis;
  // with ü and 40 x the cut falls between characters and ü is dropped.
  struct Case {
    std::string body;
    std::string before, hit, after;
  } cases[] = {
      {pre + " needle " + std::string(100, 's'), "…" + std::string(39, 'p') + " ", "needle",
       " " + std::string(59, 's') + "…"},
      {"short needle end", "short ", "needle", " end"},
      {"x\n\n  needle \t  y", "x ", "Needle", " y"},
      // Multi-byte characters at the cuts: the bounds widen to whole characters.
      {"é" + std::string(39, 'x') + "needle", "é" + std::string(39, 'x'), "needle", ""},
      {"aé" + std::string(39, 'x') + "needle", "…é" + std::string(39, 'x'), "needle", ""},
      {"ü" + std::string(40, 'x') + "needle", "…" + std::string(40, 'x'), "needle", ""},
      {"needle" + std::string("é") + std::string(57, 'b') + "éé", "", "needle", "é" + std::string(57, 'b') + "é…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::deque<chat::Item> items{message(1, c.body)};
    // A capital N in the expected hit only marks the row that searches in capitals; the hit itself
    // is compared in the body's lower case.
    auto hits = find::search(items, c.hit == "Needle" ? "NEEDLE" : "needle", 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].before, c.before);
    EXPECT_EQ(hits[0].hit, c.hit == "Needle" ? "needle" : c.hit);
    EXPECT_EQ(hits[0].after, c.after);
  }
}

TEST(FindSearch, HandedFilesAreFoundByNameOnly) {
  const std::string body = handed::message("please look", {{"budget.xlsx", "20250102/budget.xlsx", "document", 2048}});
  std::deque<chat::Item> items{message(1, body, "person")};
  auto hits = find::search(items, "budget", 5);
  ASSERT_EQ(hits.size(), 1u);
  // The search sees the folded form of the message, in which the line break before the paperclip
  // has become a space.
  EXPECT_EQ(hits[0].before, "please look \U0001F4CE ");
  EXPECT_TRUE(find::search(items, "desktop_read", 5).empty());
  EXPECT_TRUE(find::search(items, "handed", 5).empty());
}

// The search passes over most messages with a quick form of the text (eight bytes at a time where it
// can); whatever the white space, case and characters, it must find exactly what the plain match finds.
TEST(FindSearch, TheQuickPassAgreesWithThePlainMatch) {
  const std::vector<std::string> pieces = {"Report",  " ",   "  ",     "\t",    "\n", "café",     "CAFÉ",      "don’t",
                                           "x",       "é",   "\u00A0", "ß",     "İ",  "abcdefgh", "ABCDEFGH ", "2024",
                                           " annual", "r e", "\u3000", "eport", "R",  "\xff",     "ÆRØ"};
  const std::vector<std::string> queries = {
      "report", "cafe", "don't", "abcdefghabcdefgh", "annual report", "ærø", "e", "r e", "xx", "ghab", "i̇",
      "ss",     "hr",   "é x"};
  // A fixed seed makes every run build the same bodies, so a failure can be repeated; the
  // generator relies on unsigned wrap-around.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int compared = 0, found = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string body;
    const std::size_t count = 1 + next() % 24;
    for (std::size_t i = 0; i < count; ++i) body += pieces[next() % pieces.size()];
    std::vector<chat::Item> one{message(1, body)};
    for (const std::string& q : queries) {
      const bool plain = find::matches(body, q).has_value();
      const bool searched = !find::search(one, q, 1).empty();
      ASSERT_EQ(searched, plain) << "body [" << body << "] query [" << q << "]";
      ++compared;
      found += plain;
    }
  }
  EXPECT_GT(found, compared / 20);  // the cases hold both outcomes
}
