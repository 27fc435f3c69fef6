// Requests to share a folder or lend the browser: answered at once where the owner need not be asked,
// else one question; a yes adds the share through the configuration store.
#include "tests/core/app/app_fixture.hpp"

namespace parvisel::test {
namespace {

using app::Choice;

TEST(ShownPath, HomeBecomesTildeOnlyAtAFolderBoundary) {
  EXPECT_EQ(app::shown_path("/home/kim", "/home/kim"), "~");
  EXPECT_EQ(app::shown_path("/home/kim/Documents", "/home/kim"), "~/Documents");
  EXPECT_EQ(app::shown_path("/home/kim/Documents", "/home/kim/"), "~/Documents");
  EXPECT_EQ(app::shown_path("/home/kim2/Documents", "/home/kim"), "/home/kim2/Documents");
  EXPECT_EQ(app::shown_path("/srv/x", "/"), "/srv/x");
  EXPECT_EQ(app::shown_path("/srv/x", ""), "/srv/x");
}

class Access : public AppTest {
 protected:
  std::filesystem::path home_ = dir_.mkdir("home/kim");
  EnvGuard home_env_{"HOME", home_.string()};
  std::filesystem::path config_ = dir_ / "settings" / "config.json";

  int asked_ = 0;

  // Sends the request as "a1", "a2", ...; its answer, or "(asked)" when it became a question.
  std::string ask(std::string_view json_args) {
    const std::string id = "a" + std::to_string(++asked_);
    call(id, "request_access", json_args);
    auto r = replies_.find(id);
    return r ? json::dump(r->body) : "(asked)";
  }
};

TEST_F(Access, AnsweredAtOnceWithoutTheOwner) {
  dir_.mkdir("home/kim/Documents/Taxes");
  dir_.write("home/kim/notes.txt", "x");
  make("all");
  const std::string full_path =
      R"j({"ok":false,"error":"give the folder as a full path, like ~/Documents/Taxes or /Users/name/Projects"})j";
  EXPECT_EQ(ask(R"j({"path":"Documents"})j"), full_path);
  EXPECT_EQ(ask(R"j({"path":"  "})j"), full_path);
  EXPECT_EQ(ask(R"j({})j"), full_path);
  EXPECT_EQ(ask(R"j({"path":42})j"), full_path);
  EXPECT_EQ(
      ask(R"j({"path":"~/Documents/Missing"})j"),
      R"j({"ok":false,"error":"there is no folder at ~/Documents/Missing on this computer; ask the owner where it is"})j");
  EXPECT_EQ(ask(R"j({"path":"~/notes.txt"})j"),
            R"j({"ok":false,"error":"~/notes.txt is a file, not a folder; ask for the folder it is in"})j");
  // A NUL would cut the path short at the first system call: it never gets that far.
  call("nul", "request_access", Json{{"path", home_.string() + std::string("/Documents\0/../../..", 20)}}.dump());
  EXPECT_EQ(reply_for("nul"),
            R"j({"ok":false,"error":"a folder path cannot hold a NUL character; give the folder's plain path"})j");
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(notes().size(), 1u);  // only the hello: these answers leave no trace

  EXPECT_EQ(
      ask(R"j({"path":"~"})j"),
      R"j({"ok":false,"denied":true,"error":"refusing to share your whole home folder; share a project folder instead"})j");
  EXPECT_EQ(
      last_log(),
      json::dump(Json{{"tool", "request_access"},
                      {"what", "share " + home_.string()},
                      {"outcome", "refused: refusing to share your whole home folder; share a project folder instead"},
                      {"by", "policy"}}));
  EXPECT_TRUE(app().queue.empty());
  EXPECT_FALSE(std::filesystem::exists(config_));
}

TEST_F(Access, AFolderSharedWellEnoughIsAlreadyThere) {
  auto work = dir_.mkdir("home/kim/work");
  make_with({{"work", work.string(), "all"}});
  EXPECT_EQ(ask(R"j({"path":"~/work/","mode":"ask"})j"),
            R"j({"ok":true,"result":{"root":"work","mode":"all","path":"~/work","already":true}})j");
}

TEST_F(Access, AskedQuestionsAndTheOwnersAnswers) {
  auto work = dir_.mkdir("home/kim/work");
  dir_.mkdir("home/kim/Documents/Taxes");
  make_with({{"work", work.string(), "read"}});
  const std::string why(500, 'w');
  EXPECT_EQ(ask(R"j({"path":"~/work","mode":"careful","why":")j" + why + "\"}"), "(asked)");
  EXPECT_EQ(ask(R"j({"path":"~//Documents/Taxes","mode":"write"})j"), "(asked)");
  ASSERT_EQ(app().queue.size(), 2u);
  EXPECT_EQ(app().queue[0].what, "change work from read to careful");
  EXPECT_EQ(app().queue[0].preview, "Why: " + std::string(300, 'w'));
  EXPECT_EQ(app().queue[1].what, "reach ~/Documents/Taxes (read)");
  EXPECT_EQ(last_note(), "? Kim asks to reach ~/Documents/Taxes (read)");

  app().answer(app().queue.front().id, Choice::Once);
  EXPECT_EQ(reply_for("a1"), R"j({"ok":true,"result":{"root":"work","mode":"careful","path":"~/work"}})j");
  EXPECT_EQ(app().roots, (std::vector<Root>{{"work", work.string(), "careful"}}));
  EXPECT_EQ(Config::load_from(config_).roots, app().roots);
  EXPECT_EQ(last_note(), "✓ shared ~/work as work (careful)");
  EXPECT_EQ(
      last_log(),
      R"j({"tool":"request_access","what":"change work from read to careful","outcome":"shared as work (careful)","by":"owner"})j");

  app().answer(app().queue.front().id, Choice::No);
  EXPECT_EQ(reply_for("a2"), R"j({"ok":false,"denied":true,"error":"the owner said not now"})j");
  EXPECT_EQ(Config::load_from(config_).roots.size(), 1u);
}

TEST_F(Access, UntilQuitSharesReadOnlyWhateverWasAsked) {
  auto taxes = dir_.mkdir("home/kim/Taxes");
  make("read");
  app().web_answers = true;
  EXPECT_EQ(ask(R"j({"path":"~/Taxes","mode":"all"})j"), "(asked)");
  app().on_event(Event::Answer{"a1", Choice::UntilQuit});
  EXPECT_EQ(reply_for("a1"), R"j({"ok":true,"result":{"root":"taxes","mode":"read","path":"~/Taxes"}})j");
  EXPECT_EQ(last_note(), "✓ shared ~/Taxes as taxes (read) (from the web)");
  EXPECT_EQ(app().roots.back(), (Root{"taxes", taxes.string(), "read"}));
}

TEST_F(Access, AGrantThatCannotBeSavedIsAFailureNotAShare) {
  dir_.mkdir("home/kim/work");
  dir_.write("blocker", "a file where the settings folder would be");
  EnvGuard unwritable{"PARVISEL_HOME", (dir_ / "blocker" / "settings").string()};
  make("read");
  EXPECT_EQ(ask(R"j({"path":"~/work","mode":"ask"})j"), "(asked)");
  app().answer("a1", Choice::Once);
  const std::string answer = reply_for("a1");
  EXPECT_TRUE(answer.starts_with(R"j({"ok":false,"error":"Parvisel could not save your settings ()j")) << answer;
  EXPECT_TRUE(last_note().starts_with("✗ reach ~/work (ask): Parvisel could not save your settings (")) << last_note();
  EXPECT_EQ(app().roots.size(), 1u);
}

// The owner's yes goes into config.json before the agent hears of it; while the write waits (another copy
// of the program holds the file's lock) the request is still the broker's, under its id.
TEST_F(Access, TheAgentHearsOfAGrantOnceTheFileHasIt) {
  auto work = dir_.mkdir("home/kim/work");
  make_with({{"work", work.string(), "read"}});
  HeldSaves saves;
  saves.bind(app());
  EXPECT_EQ(ask(R"j({"path":"~/work","mode":"careful"})j"), "(asked)");
  EXPECT_EQ(ask(R"j({"browser":true})j"), "(asked)");

  app().answer("a1", Choice::Once);
  app().answer("a2", Choice::Once);
  EXPECT_TRUE(app().queue.empty());
  EXPECT_EQ(replies_.count(), 0u);
  EXPECT_EQ(app().roots, (std::vector<Root>{{"work", work.string(), "read"}}));
  EXPECT_FALSE(app().browser.enabled);
  call("a1", "request_access", R"j({"browser":true})j");
  EXPECT_EQ(reply_for("a1"),
            R"j({"ok":false,"error":"request a1 is already being handled; give every request an id of its own"})j");

  saves.land();
  EXPECT_EQ(replies_.count(), 3u);
  EXPECT_EQ(json::dump(replies_.all()[1].body),
            R"j({"ok":true,"result":{"root":"work","mode":"careful","path":"~/work"}})j");
  EXPECT_EQ(app().roots, (std::vector<Root>{{"work", work.string(), "careful"}}));
  EXPECT_EQ(replies_.all()[2].id, "a2");
  EXPECT_TRUE(app().browser.enabled);
  const Config stored = Config::load_from(config_);
  EXPECT_EQ(stored.roots, app().roots);
  EXPECT_TRUE(stored.browser.enabled);
}

struct Meanwhile {
  const char* name;
  std::function<void(App&)> happens;
  const char* reply;  // to the raise, or "(none)"
  const char* log;    // its last log line's outcome
  bool raised;        // the broker takes the raise once the file has it
};

void PrintTo(const Meanwhile& m, std::ostream* os) { *os << m.name; }

class AccessMeanwhile : public Access, public ::testing::WithParamInterface<Meanwhile> {};

// What answers or ends a waiting question answers or ends a yes whose write is on its way: the agent hears
// once, never from a later session, and the broker never takes more than the owner's latest choice.
TEST_P(AccessMeanwhile, WhatReachesAQuestionReachesAYesOnItsWay) {
  const Meanwhile& m = GetParam();
  auto work = dir_.mkdir("home/kim/work");
  make_with({{"work", work.string(), "read"}});
  HeldSaves saves;
  saves.bind(app());
  EXPECT_EQ(ask(R"j({"path":"~/work","mode":"careful"})j"), "(asked)");
  app().answer("a1", Choice::Once);
  m.happens(app());
  saves.land();

  const auto all = replies_.all();
  EXPECT_LE(all.size(), 1u) << "answered twice";
  EXPECT_EQ(all.empty() ? "(none)" : json::dump(all[0].body), m.reply);
  if (!all.empty()) {
    EXPECT_EQ(all[0].session, "s1");
  }
  EXPECT_EQ(json::text_at(*json::parse_strict(last_log()), "outcome"), m.log);
  EXPECT_EQ(app().roots.front().mode.get(), m.raised ? config::Mode::Careful : config::Mode::Read);
  EXPECT_EQ(Config::load_from(config_).roots.front().mode.get(), config::Mode::Careful) << "the owner's yes is kept";
}

const std::string kRaised = R"j({"ok":true,"result":{"root":"work","mode":"careful","path":"~/work"}})j";

INSTANTIATE_TEST_SUITE_P(
    Events, AccessMeanwhile,
    ::testing::Values(
        Meanwhile{"nothing", [](App&) {}, kRaised.c_str(), "shared as work (careful)", true},
        Meanwhile{"pause", [](App& a) { a.toggle_pause(); },
                  R"j({"ok":false,"denied":true,"error":"the owner has paused their computer"})j",
                  "refused: the owner has paused their computer", false},
        Meanwhile{"hold from the web", [](App& a) { a.on_event(Event::Held{true}); },
                  R"j({"ok":false,"denied":true,"error":"the owner has paused their computer"})j",
                  "refused: the owner has paused their computer", false},
        Meanwhile{"withdrawal", [](App& a) { a.on_event(Event::Cancel{"a1"}); }, "(none)", "withdrawn", false},
        Meanwhile{"link down",
                  [](App& a) {
                    a.on_event(Event::LinkDown{"reset"});
                    a.on_event(Event::Hello{"s2"});
                  },
                  "(none)", "dropped with the link", false},
        Meanwhile{"another desktop",
                  [](App& a) {
                    a.on_event(Event::Replaced{"laptop"});
                    a.on_event(Event::Hello{"s2"});
                  },
                  "(none)", "dropped: another desktop took over", false},
        Meanwhile{"deadline", [](App& a) { a.expire(app::Clock::now() + std::chrono::hours(2)); }, "(none)", "expired",
                  false},
        Meanwhile{"unshared", [](App& a) { a.share_chosen("work", {}, std::nullopt); },
                  R"j({"ok":false,"denied":true,"error":"work is no longer shared"})j",
                  "refused: work is no longer shared", false},
        Meanwhile{"lowered", [](App& a) { a.share_chosen("work", {}, config::Mode::Read); },
                  R"j({"ok":false,"denied":true,"error":"the owner made work read meanwhile"})j",
                  "refused: the owner made work read meanwhile", false},
        // The copy may show a new share under the name its write chose before the broker has it.
        Meanwhile{"its folder unshared under another name",
                  [](App& a) { a.share_chosen("work2", std::filesystem::path(a.roots.front().path), std::nullopt); },
                  R"j({"ok":false,"denied":true,"error":"work2 is no longer shared"})j",
                  "refused: work2 is no longer shared", false},
        Meanwhile{"set as high", [](App& a) { a.share_chosen("work", {}, config::Mode::Careful); }, kRaised.c_str(),
                  "shared as work (careful)", true},
        Meanwhile{"another share lowered", [](App& a) { a.share_chosen("other", {}, config::Mode::Read); },
                  kRaised.c_str(), "shared as work (careful)", true}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// A yes whose write waited while the agent withdrew the request and sent another under the same id: the
// new request is the owner's to answer, and the old write's outcome says nothing to it.
TEST_F(Access, AnIdWithdrawnWhileItsGrantWaitsIsFreeForTheNextRequest) {
  make("read");
  HeldSaves saves;
  saves.bind(app());
  EXPECT_EQ(ask(R"j({"browser":true})j"), "(asked)");
  app().answer("a1", Choice::Once);
  app().on_event(Event::Cancel{"a1"});
  call("a1", "request_access", R"j({"browser":true})j");
  ASSERT_EQ(app().queue.size(), 1u);
  saves.land();
  EXPECT_EQ(replies_.count(), 0u);
  EXPECT_FALSE(app().browser.enabled) << "a withdrawn request's yes waits for the next session";
  app().answer("a1", Choice::No);
  EXPECT_EQ(reply_for("a1"), R"j({"ok":false,"denied":true,"error":"the owner said not now"})j");
}

// Two requests for one folder not shared yet, both answered yes before either write is in: one share, at
// the higher of the two modes whatever their order; and a name the file gives another folder meanwhile is
// never taken over.
TEST_F(Access, TwoYesesForOneNewFolderShareItOnce) {
  auto taxes = dir_.mkdir("home/kim/Taxes");
  auto elsewhere = dir_.mkdir("elsewhere/Taxes");
  for (const auto& [first, second] : {std::pair{"careful", "read"}, std::pair{"read", "careful"}}) {
    SCOPED_TRACE(first);
    std::filesystem::remove(config_);
    asked_ = 0;
    replies_ = Replies{};
    make("read");
    HeldSaves saves;
    saves.bind(app());
    EXPECT_EQ(ask(R"j({"path":"~/Taxes","mode":")j" + std::string(first) + "\"}"), "(asked)");
    EXPECT_EQ(ask(R"j({"path":"~/Taxes","mode":")j" + std::string(second) + "\"}"), "(asked)");
    app().answer("a1", Choice::Once);
    app().answer("a2", Choice::Once);
    saves.land();
    EXPECT_EQ(reply_for("a2"), R"j({"ok":true,"result":{"root":"taxes","mode":"careful","path":"~/Taxes"}})j");
    EXPECT_EQ(app().roots.back(), (Root{"taxes", taxes.string(), "careful"}));
    EXPECT_EQ(app().roots.size(), 2u);
    EXPECT_EQ(Config::load_from(config_).roots, (std::vector<Root>{{"taxes", taxes.string(), "careful"}}));
  }

  std::filesystem::remove(config_);
  make("read");
  HeldSaves saves;
  saves.bind(app());
  EXPECT_EQ(ask(R"j({"path":"~/Taxes"})j"), "(asked)");
  EXPECT_EQ(ask(R"j({"path":"~/Taxes"})j"), "(asked)");
  app().answer(app().queue.front().id, Choice::Once);
  app().answer(app().queue.front().id, Choice::Once);
  saves.land(1);
  Config changed = Config::load_from(config_);  // another copy of the program gives the name to another folder
  changed.roots = {{"taxes", elsewhere.string(), "all"}};
  ASSERT_TRUE(changed.save_to(config_));
  saves.land();
  EXPECT_EQ(Config::load_from(config_).roots,
            (std::vector<Root>{{"taxes", elsewhere.string(), "all"}, {"taxes-2", taxes.string(), "read"}}));
}

// Three yeses for one new folder, the middle one's write failing: the third still takes the first one's
// share. And an owner's choice for the folder between two yeses comes after the first: the second is
// floored by that choice, not by the first yes.
TEST_F(Access, AChainOfYesesForOneNewFolder) {
  auto taxes = dir_.mkdir("home/kim/Taxes");
  make("read");
  HeldSaves saves;
  saves.bind(app());
  for (const char* mode : {"careful", "read", "read"}) {
    EXPECT_EQ(ask(R"j({"path":"~/Taxes","mode":")j" + std::string(mode) + "\"}"), "(asked)");
    app().answer(app().queue.front().id, Choice::Once);
  }
  saves.land(1);
  const std::string kept = slurp(config_);
  dir_.write("settings/config.json", "{ not json");
  saves.land(1);
  dir_.write("settings/config.json", kept);
  saves.land();
  EXPECT_EQ(Config::load_from(config_).roots, (std::vector<Root>{{"taxes", taxes.string(), "careful"}}));

  // The panel shares the folder (not yet in the session) at all; a yes for it waits; the owner sets the
  // share to careful, which refuses that yes; a second yes, at read, is written after both.
  std::filesystem::remove(config_);
  Config owners;
  owners.roots = {{"taxes", taxes.string(), "all"}};
  ASSERT_TRUE(owners.save_to(config_));
  asked_ = 0;
  replies_ = Replies{};
  make("read");
  HeldSaves later;
  later.bind(app(), [&] { return owners; });
  EXPECT_EQ(ask(R"j({"path":"~/Taxes","mode":"all"})j"), "(asked)");
  app().answer("a1", Choice::Once);
  owners.roots = {{"taxes", taxes.string(), "careful"}};
  EXPECT_TRUE(app().share_chosen("taxes", taxes, config::Mode::Careful));
  EXPECT_EQ(reply_for("a1"), R"j({"ok":false,"denied":true,"error":"the owner made taxes careful meanwhile"})j");
  EXPECT_EQ(ask(R"j({"path":"~/Taxes","mode":"read"})j"), "(asked)");
  app().answer("a2", Choice::Once);
  later.land();
  EXPECT_EQ(Config::load_from(config_).roots, (std::vector<Root>{{"taxes", taxes.string(), "careful"}}));
}

TEST_F(Access, LendingTheBrowser) {
  make("read");
  EXPECT_EQ(ask(R"j({"browser":true,"path":"~","why":"to book the trip"})j"), "(asked)");
  ASSERT_EQ(app().queue.size(), 1u);
  EXPECT_EQ(app().queue[0].what, "use your browser (Parvisel's Chrome on this computer)");
  EXPECT_EQ(app().queue[0].preview, "Why: to book the trip");
  app().answer("a1", Choice::Once);
  EXPECT_EQ(
      reply_for("a1"),
      R"j({"ok":true,"result":{"browser":true,"note":"Shared. desktop_browser reaches it within half a minute; open pages, click, type and take screenshots with it."}})j");
  EXPECT_TRUE(app().browser.enabled);
  EXPECT_TRUE(Config::load_from(config_).browser.enabled);
  EXPECT_EQ(
      last_log(),
      R"j({"tool":"request_access","what":"use your browser (Parvisel's Chrome on this computer)","outcome":"browser shared","by":"owner"})j");

  EXPECT_EQ(ask(R"j({"browser":true})j"), R"j({"ok":true,"result":{"browser":true,"already":true}})j");
  app().toggle_pause();
  EXPECT_EQ(ask(R"j({"browser":true})j"),
            R"j({"ok":false,"denied":true,"error":"the owner has paused their computer"})j");
  EXPECT_EQ(
      last_log(),
      R"j({"tool":"request_access","what":"share a folder","outcome":"refused: the owner has paused their computer","by":"pause"})j");
}

}  // namespace
}  // namespace parvisel::test
