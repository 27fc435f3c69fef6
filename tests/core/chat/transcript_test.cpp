// Opening threads, the thread cache, and pages of newer and older messages.
#include <sys/stat.h>

#include <thread>

#include "core/chat/cache.hpp"
#include "core/util/fs.hpp"
#include "tests/core/chat/chat_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/in_child.hpp"

using namespace parvisel;
using namespace parvisel::test;
using chat::Change;

namespace {

std::vector<std::string> describe_all(const std::vector<chat::Effect::LoadMessages>& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(describe(l));
  return out;
}

// Waits for the cache writer thread to leave a file that reads as n messages.
bool cache_holds(const std::filesystem::path& dir, std::int64_t id, std::size_t n) {
  return parvisel::test::eventually([&] { return chat::read_cache(dir, id).size() == n; });
}

}  // namespace

TEST_F(ChatTest, FirstOpenKeepsEarlierLinesAndAsksForTheNewestPage) {
  chat_.desk_note("connected");
  open(5, "seat-a");
  EXPECT_EQ(shown(), (std::vector<std::string>{"notes 1: connected", "status: — Kim · thread 5 —"}));
  EXPECT_EQ(describe_all(loads()), (std::vector<std::string>{"newest 0 seat-a"}));
  EXPECT_TRUE(chat_.fetching());
}

TEST_F(ChatTest, CachedMessagesShowAtOnceAndAFullFirstPageReplacesThem) {
  ASSERT_TRUE(fs::create_dirs(dir_ / "cache" / "i7"));
  chat::write_cache(dir_ / "cache" / "i7", 5, run_of(1, 200), chat::cache_order());
  open(5);
  EXPECT_EQ(chat_.oldest(), 1);
  EXPECT_FALSE(chat_.has_older());
  EXPECT_EQ(chat_.newest(), 200);
  EXPECT_TRUE(chat_.from_cache());
  auto asked = loads();
  EXPECT_EQ(describe_all(asked), (std::vector<std::string>{"newer 200 seat-a"}));

  (void)chat_.take_changes();
  chat_.on_event(answer(asked.at(0), page_of(run_of(201, 400), true, 900)));
  EXPECT_EQ(shown(), (std::vector<std::string>{"status: — Kim · thread 5 —"}));
  EXPECT_EQ(chat_.take_changes(), (std::vector<Change>{{Change::Reset{}}}));
  EXPECT_EQ(describe_all(loads()), (std::vector<std::string>{"newest 0 seat-a"}));
  EXPECT_FALSE(chat_.from_cache());
}

TEST_F(ChatTest, ASmallFirstPageContinuesTheCache) {
  chat::write_cache(dir_ / "cache" / "i7", 5, run_of(50, 60), chat::cache_order());
  open(5);
  EXPECT_TRUE(chat_.has_older());
  answer_news(page_of(run_of(61, 62), false, 62));
  EXPECT_EQ(seqs().size(), 13u);
  EXPECT_EQ(chat_.newest(), 62);
  EXPECT_TRUE(chat_.has_older());
  EXPECT_TRUE(cache_holds(dir_ / "cache" / "i7", 5, 13));
}

TEST_F(ChatTest, ACacheThatDoesNotReadOpensEmptyAndIsRewritten) {
  const char* bad[] = {"[{\"seq\":1,", "{\"messages\":[]}", "[{\"seq\":\"one\",\"kind\":\"instance\"}]", "\xff\xfe"};
  for (const char* content : bad) {
    SCOPED_TRACE(content);
    TempDir dir;
    Chat chat("Kim");
    chat.set_cache_dir(dir / "c");
    dir.write("c/thread-5.json", content);
    chat.open(thread(5), "seat-a");
    ASSERT_EQ(chat.items().size(), 1u);  // the separator only
    auto asked = chat.take_effects();
    ASSERT_EQ(asked.size(), 1u);
    const auto& load = *asked[0].as<chat::Effect::LoadMessages>();
    EXPECT_EQ(load.which, plane::Which::Newest);
    chat.on_event(answer(load, page_of(run_of(1, 3), false, 3)));
    EXPECT_TRUE(cache_holds(dir / "c", 5, 3));
  }
}

// A FIFO in a cache's place would hold the thread that opens the chat for good, and a link is no cache
// of ours: both read as no cache (in a child with a time limit, so a hang fails), and the next write
// puts a whole file in the FIFO's place.
TEST(ChatCache, AFifoOrALinkInTheCachesPlaceReadsAsNoCache) {
  TempDir dir;
  const auto folder = dir / "c";
  chat::write_cache(folder, 1, run_of(1, 3), chat::cache_order());
  ASSERT_EQ(chat::read_cache(folder, 1).size(), 3u);
  ASSERT_EQ(::mkfifo(chat::cache_file(folder, 2).c_str(), 0600), 0);
  std::filesystem::create_symlink(chat::cache_file(folder, 1), chat::cache_file(folder, 3));
  const auto counts = in_child([&] {
    return std::to_string(chat::read_cache(folder, 2).size()) + " " +
           std::to_string(chat::read_cache(folder, 3).size());
  });
  EXPECT_EQ(counts, "0 0");
  chat::write_cache(folder, 2, run_of(1, 2), chat::cache_order());
  EXPECT_EQ(chat::read_cache(folder, 2).size(), 2u);
}

// Writer threads overtake each other: the file holds one whole write, and the newest asked for.
TEST(ChatCache, OverlappingWritesOfOneThreadLeaveTheNewestWholeFile) {
  TempDir dir;
  const auto folder = dir / "c";
  // Records large enough that a write takes a while, different per writer.
  std::vector<std::vector<plane::Msg>> sets;
  for (int w = 0; w < 6; ++w) {
    std::vector<plane::Msg> records;
    for (int s = 1; s <= 200; ++s) records.push_back(msg(s, "instance", std::string(300 + w * 7, 'a' + w)));
    sets.push_back(std::move(records));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = fs::read_file(chat::cache_file(folder, 9));
      if (text && !plane::read_msgs(*text)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 15; ++i) chat::write_cache(folder, 9, sets[w], 1 + i * 6 + w);
    });
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(chat::read_cache(folder, 9), sets[5]);
  chat::write_cache(folder, 9, sets[0], 1000);
  chat::write_cache(folder, 9, sets[1], 999);
  EXPECT_EQ(chat::read_cache(folder, 9), sets[0]);
  // Every temporary file was renamed away.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(ChatTest, SwitchingThreadsStartsAfreshAndTheSameThreadOnlyTakesTheNewSeat) {
  open(5, "seat-a");
  answer_news(page_of(run_of(1, 3), false, 3));
  open(5, "seat-b");
  EXPECT_EQ(seqs(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(describe_all(loads()), (std::vector<std::string>{"newer 3 seat-b"}));

  (void)chat_.take_changes();
  open(6, "seat-c");
  EXPECT_EQ(shown(), (std::vector<std::string>{"status: — Kim · thread 6 —"}));
  EXPECT_EQ(chat_.take_changes(), (std::vector<Change>{{Change::Reset{}}}));
  EXPECT_EQ(chat_.newest(), 0);
  EXPECT_EQ(describe_all(loads()), (std::vector<std::string>{"newest 0 seat-c"}));
}

// A laptop waking to a busy thread: a full page of newer messages ends before the room's last one.
TEST_F(ChatTest, AFullPageOfNewerMessagesIsFollowedFromItsLastMessage) {
  open(5);
  answer_news(page_of(run_of(1, 10), false, 10));
  chat_.want_news();
  answer_news(page_of(run_of(11, 210), true, 500));
  EXPECT_EQ(chat_.newest(), 210);
  auto asked = loads();
  EXPECT_EQ(describe_all(asked), (std::vector<std::string>{"newer 210 seat-a"}));
  chat_.on_event(answer(asked.at(0), page_of(run_of(211, 220), true, 230)));
  EXPECT_EQ(chat_.newest(), 220);  // never past a message not received
  EXPECT_EQ(seqs().size(), 220u);
  asked = loads();
  EXPECT_EQ(describe_all(asked), (std::vector<std::string>{"newer 220 seat-a"}));
  // A gap the service does not fill is left to the next news, not asked for again and again.
  chat_.on_event(answer(asked.at(0), page_of({}, true, 230)));
  EXPECT_EQ(chat_.newest(), 220);
  EXPECT_TRUE(loads().empty());
  EXPECT_FALSE(chat_.fetching());
}

// Messages posted between the page's read of messages and its read of the room's last seq are still
// fetched: the last seq never stands in for messages that did not come.
TEST_F(ChatTest, MessagesPostedWhileAPageWasReadAreFetchedNotSkipped) {
  // The first page of a thread, small or full; the room's last seq is two past its last message.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{5, 10}, {6, 200}};
  for (const auto& [room, got] : cases) {
    SCOPED_TRACE(got);
    open(room);
    answer_news(page_of(run_of(1, got), false, got + 2));
    EXPECT_EQ(chat_.newest(), got);
    auto asked = loads();
    ASSERT_EQ(describe_all(asked), (std::vector<std::string>{"newer " + std::to_string(got) + " seat-a"}));
    chat_.on_event(answer(asked[0], page_of(run_of(got + 1, got + 2), true, got + 2)));
    EXPECT_EQ(chat_.newest(), got + 2);
    EXPECT_EQ(seqs().size(), static_cast<std::size_t>(got + 2));
    EXPECT_TRUE(loads().empty());
  }
}

TEST_F(ChatTest, AFullPageThatBringsNothingNewAsksForNothingMore) {
  open(5);
  answer_news(page_of(run_of(1, 300), false, 300));
  chat_.want_news();
  answer_news(page_of(run_of(1, 200), true, 300));  // a service that ignores "since"
  EXPECT_TRUE(loads().empty());
  EXPECT_FALSE(chat_.fetching());
}

TEST_F(ChatTest, OnlyTheAnswerToTheFetchInFlightEndsIt) {
  open(5);
  const auto first = loads();
  ASSERT_EQ(first.size(), 1u);
  chat_.want_news();
  EXPECT_TRUE(loads().empty());
  EXPECT_TRUE(chat_.fetch_again());

  // None of these answer the request in flight.
  chat_.on_event(Event::Problem{"could not post"});
  chat_.on_event(Event::Opened{thread(5), "seat-renewed", true});
  chat_.on_event(Event::Messages{6, page_of(run_of(1, 2)), plane::Which::Newest, 0});
  chat_.on_event(Event::Messages{5, page_of(run_of(1, 2)), plane::Which::Newer, 7});
  chat_.on_event(Event::Problem{"could not read the thread: 500",
                                Event::Failed{Event::Failed::What::Fetch, 5, plane::Which::Newer, 3}});
  EXPECT_TRUE(chat_.fetching());
  EXPECT_TRUE(loads().empty());
  EXPECT_TRUE(seqs().empty());

  chat_.on_event(answer(first[0], page_of(run_of(1, 4), false, 4)));
  EXPECT_EQ(seqs().size(), 4u);
  // The one due fetch, with the renewed seat.
  EXPECT_EQ(describe_all(loads()), (std::vector<std::string>{"newer 4 seat-renewed"}));

  // A failed fetch ends it without asking again at once.
  chat_.want_news();
  chat_.on_event(Event::Problem{"could not read the thread: timed out",
                                Event::Failed{Event::Failed::What::Fetch, 5, plane::Which::Newer, 4}});
  EXPECT_FALSE(chat_.fetching());
  EXPECT_TRUE(loads().empty());
  EXPECT_EQ(last_status(), "✗ could not read the thread: timed out");
}

// A page (or the live relay's ticket) the service sent in bytes Parvisel cannot read: the transcript says
// so in a plain sentence, and the reader's words (where and what) go to standard error.
TEST_F(ChatTest, AnUnreadablePageIsToldPlainlyAndItsDetailLogged) {
  open(5);
  (void)loads();
  const auto unread = plane::read_json(std::string("{\"messages\":\0[]}", 16));
  ASSERT_FALSE(unread.has_value());
  testing::internal::CaptureStderr();
  chat_.on_event(Event::Problem{"could not read the thread: " + unread.error(),
                                Event::Failed{Event::Failed::What::Fetch, 5, plane::Which::Newest, 0}});
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_status(), "\u2717 could not read the thread: the service sent an answer Parvisel could not read");
  EXPECT_NE(logged.find("could not read the thread: Failed to read JSON: not valid JSON at byte 13: a NUL byte"),
            std::string::npos)
      << logged;
  EXPECT_FALSE(chat_.fetching());

  // The live relay's ticket answered the same way.
  chat_.on_event(Event::LiveUp{});
  testing::internal::CaptureStderr();
  chat_.on_event(Event::LiveDown{unread.error()});
  EXPECT_NE(testing::internal::GetCapturedStderr().find(unread.error()), std::string::npos);
  EXPECT_EQ(last_status(),
            "live updates paused (the service sent an answer Parvisel could not read); checking every few seconds");

  // Other failures read as they did.
  chat_.on_event(Event::Problem{"could not post: timed out"});
  EXPECT_EQ(last_status(), "\u2717 could not post: timed out");
}

TEST_F(ChatTest, ARenewedSeatNeverReopensAThreadTheOwnerLeft) {
  open(5, "seat-a");
  open(6, "seat-b");
  (void)loads();
  chat_.on_event(Event::Opened{thread(5), "seat-new", true});
  EXPECT_EQ(chat_.thread()->id, 6);
  EXPECT_EQ(chat_.seat(), "seat-b");
  EXPECT_TRUE(loads().empty());

  // Once a renewed seat was refused too, no more seats are asked for in this thread.
  chat_.on_event(Event::Problem{"could not read the thread: 401: no seat",
                                Event::Failed{Event::Failed::What::Fetch, 6, plane::Which::Newest, 0, true}});
  chat_.want_news();
  auto asked = loads();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].renew_seat);
  open(7);
  asked = loads();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].renew_seat);
}

TEST_F(ChatTest, PagesOutOfOrderRepeatedOrWithGapsLoseNothing) {
  open(5);
  auto messages = run_of(1, 3);
  messages.push_back(msg(2));
  messages.insert(messages.begin(), msg(7));
  messages.push_back(msg(0));
  messages.push_back(msg(-4));
  plane::Page p = page_of(std::move(messages), std::nullopt);
  answer_news(std::move(p));
  EXPECT_EQ(seqs(), (std::vector<std::int64_t>{1, 2, 3, 7}));
  EXPECT_FALSE(chat_.has_older());  // the page did not say
  chat_.want_news();
  answer_news(page_of({msg(3), msg(7), msg(8)}, false, 8));
  EXPECT_EQ(seqs(), (std::vector<std::int64_t>{1, 2, 3, 7, 8}));
}

TEST_F(ChatTest, TheOwnersMessageLeavesWhenItComesBackFromThisSeat) {
  open(5);
  answer_news(page_of({}, false, 0));
  chat_.submit("hello there");
  chat_.submit("second");
  (void)chat_.take_effects();
  chat_.want_news();
  plane::Page p = page_of({msg(1, "person", "hello there", 44), msg(2, "person", "second", 45)}, false, 2);
  p.you = 44;
  answer_news(std::move(p));
  EXPECT_EQ(shown(), (std::vector<std::string>{"status: — Kim · thread 5 —", "mine: second", "m 1", "m 2"}));
  // A later page without "you" still knows the seat.
  chat_.want_news();
  answer_news(page_of({msg(3, "person", "second ", 44), msg(4, "person", "second", 44)}, false, 4));
  EXPECT_EQ(shown(), (std::vector<std::string>{"status: — Kim · thread 5 —", "m 1", "m 2", "m 3", "m 4"}));
}

TEST_F(ChatTest, OlderPagesFillUpToTheLimit) {
  open(5);
  answer_news(page_of(run_of(20000, 20002), true, 20002));
  for (int i = 0; i < 9896; ++i) chat_.note(std::to_string(i));
  ASSERT_EQ(chat_.items().size(), 9900u);
  chat_.load_older();
  auto asked = loads();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(describe(asked[0]), "older 20000 seat-a");
  (void)chat_.take_changes();
  chat_.on_event(answer(asked[0], page_of(run_of(19800, 19999), true)));
  EXPECT_EQ(chat_.items().size(), 10000u);
  EXPECT_EQ(chat_.oldest(), 19900);
  EXPECT_FALSE(chat_.has_older());
  EXPECT_EQ(chat_.take_changes(), (std::vector<Change>{{Change::Prepend{1, 100}}}));
  EXPECT_FALSE(chat_.loading_older());
}

TEST_F(ChatTest, OlderHistoryRecoversFromAFailureAndIgnoresStalePages) {
  open(5);
  answer_news(page_of(run_of(100, 102), true, 102));
  chat_.load_older();
  auto first = loads();
  ASSERT_EQ(first.size(), 1u);
  chat_.on_event(Event::Problem{"could not read the thread: 502: bad gateway",
                                Event::Failed{Event::Failed::What::Fetch, 5, plane::Which::Older, 100}});
  EXPECT_FALSE(chat_.loading_older());
  EXPECT_TRUE(chat_.has_older());

  chat_.load_older();
  auto second = loads();
  ASSERT_EQ(second.size(), 1u);
  // A page asked from another seq (an earlier request, another thread) is not this one's answer.
  chat_.on_event(Event::Messages{5, page_of(run_of(100, 102), true), plane::Which::Older, 150});
  EXPECT_TRUE(chat_.has_older());
  EXPECT_TRUE(chat_.loading_older());
  chat_.on_event(answer(second[0], page_of(run_of(50, 99), true)));
  EXPECT_EQ(chat_.oldest(), 50);
  EXPECT_TRUE(chat_.has_older());
  EXPECT_EQ(seqs().front(), 50);
}

TEST_F(ChatTest, ReactionRevisionsAreFollowed) {
  open(5);
  plane::Page p = page_of({msg(1), msg(2)}, false, 2);
  p.reactions_rev = 4;
  answer_news(std::move(p));
  auto effects = chat_.take_effects();
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].as<chat::Effect::LoadReactions>()->since, 0);
  chat_.on_event(Event::Reactions{{{2, {{"👍", 2, false}}}, {99, {{"x", 1, false}}}}, 5, 6});
  EXPECT_EQ(chat_.reactions_rev(), 6);
  chat_.on_event(Event::RoomReaction{5, 6});
  chat_.on_event(Event::RoomReaction{8, 9});
  EXPECT_TRUE(chat_.take_effects().empty());
  chat_.on_event(Event::RoomReaction{5, 7});
  effects = chat_.take_effects();
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].as<chat::Effect::LoadReactions>()->since, 6);
  const auto& reactions = chat_.items().back().as<chat::Item::Message>()->msg.reactions;
  ASSERT_EQ(reactions.size(), 1u);
  EXPECT_EQ(reactions[0].count, 2);
}
