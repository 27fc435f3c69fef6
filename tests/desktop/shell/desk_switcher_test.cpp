// The switcher in the root view: Ctrl+K, ranking on each key, the service's entries joining, and picks,
// against real folders, a real activity log and a service on 127.0.0.1.
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/opener.hpp"
#include "core/util/fs.hpp"
#include "desktop/shell/launch.hpp"
#include "desktop/shell/opener.hpp"
#include "desktop/views/switcher.hpp"
#include "tests/desktop/shell/desk_host.hpp"
#include "tests/support/outside_texts.hpp"

namespace parvisel::shell {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// A connected Desk with one share "repo", its own handed folder and a service that lists one thread and
// two agents.
struct SwitcherHost {
  // The members' order matters: the variable takes its value from this folder, and both it and the
  // service exist before the Desk is made. In reverse, the Desk goes first, while its service and
  // folder still stand.
  test::TempDir handed_home;
  test::EnvGuard handed_env{"PARVISEL_HANDED", (handed_home / "Handed").string()};
  test::FakeService service;
  DeskHost host;
  std::filesystem::path repo;

  // `adjust` reaches the options before the Desk is built. The service's answers are set before
  // `connect_to`, so the connected Desk meets them from its first request.
  explicit SwitcherHost(const std::function<void(DeskOptions&)>& adjust = {}) : host(adjust) {
    // The thread has no name, so its title falls back to "thread 42". Its last message holds the
    // word "repo", which gives the ranking test a match in the detail alone.
    service.action("threads.list", [](const test::Seen&) {
      return test::Answer::json(
          Json::parse(R"({"ok":true,"threads":[{"id":42,"name":"","last_message":{"body":"the repo builds"}}]})"));
    });
    // Cy's id is a string on purpose: the entry must still be listed, with 0 as its id.
    service.action("instances", [](const test::Seen&) {
      return test::Answer::json(
          Json::parse(R"({"ok":true,"instances":[{"name":"Bea","id":9,"state":"online"},{"name":"Cy","id":"x"}]})"));
    });
    for (auto& k : application_key_bindings()) host.window->focus_state().bindings.push_back(k);
    repo = host.work.mkdir("repo");
    // Resolved once here, because the tests compare opened and offered paths with it as plain
    // text, and a temporary folder may itself lie behind a link.
    repo = fs::canonical(repo).value();
    host.connect_to(service, {Root{"repo", repo.string(), "read"}});
  }

  // Appends, so later calls add newer lines below the older ones. The stream closes on return,
  // which puts the lines in the file before a test opens the switcher.
  void log(const std::vector<Json>& lines) {
    std::ofstream out(config::dir() / "log.jsonl", std::ios::app);
    for (const Json& line : lines) out << json::dump(line) << "\n";
  }
  static Json line(std::string what, std::string tool = "read") {
    return Json{{"tool", std::move(tool)}, {"what", std::move(what)}};
  }

  // Valid only while the switcher is open: Escape or a pick empties the optional, so fetch the
  // state anew after each `open`.
  SwitcherState& state() { return *host.desk->switcher; }
  // Ctrl+K as the owner presses it while writing, then the passes that take both jobs' answers.
  void open() {
    QTest::keyClick(host.desk->composer->widget(), Qt::Key_K, Qt::ControlModifier);
    host.frame();
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(host.desk->switcher.has_value());
    // Each of the two receivers is cleared once its answer is taken, and only `poll` takes
    // answers, so it has to run inside the wait.
    EXPECT_TRUE(eventually([&] {
      host.desk->poll();
      return !state().files_rx && !state().service_rx;
    }));
    host.frame();
  }
  // Keys add to what the input already holds: "repo" followed by "zzz" searches for "repozzz".
  void type(const QString& keys) {
    QTest::keyClicks(state().input->widget(), keys);
    host.frame();
  }
  // `order` holds indexes into `candidates`, best first, so this lists the titles as ranked and
  // leaves out entries that did not match.
  std::vector<std::string> shown_titles() {
    std::vector<std::string> out;
    for (std::size_t i : state().order) out.push_back(state().candidates[i].title);
    return out;
  }
  // The candidate index of the shown entry with this title.
  std::size_t index_of(const std::string& title) {
    // The result is a place in `candidates`, not a row number; the "pick-" element ids and
    // `apply_effects` take the same index. A missing title fails the test without stopping it, so
    // a bare call also serves as a check.
    for (std::size_t i : state().order) {
      if (state().candidates[i].title == title) return i;
    }
    ADD_FAILURE() << title << " is not shown";
    return 0;
  }
};

TEST(DeskSwitcher, CtrlKOpensAndEachKeyRanks) {
  SwitcherHost s;
  s.open();
  EXPECT_TRUE(s.host.has("switcher"));
  EXPECT_TRUE(s.state().input->focus_handle().is_focused());
  EXPECT_EQ(s.shown_titles(), (std::vector<std::string>{"thread 42", "Bea", "Cy", "repo"}))
      << "the service's threads and agents first, then the shared folders";
  const auto& agent = std::get<pick::Agent>(s.state().candidates[s.index_of("Cy")].target);
  EXPECT_EQ(agent.id, 0) << "an id that is not an integer";
  save_screens(s.host, "switcher");

  // The folder matches by title and thread 42 through "the repo builds"; Bea and Cy match nowhere
  // and drop out.
  s.type("repo");
  EXPECT_EQ(s.shown_titles(), (std::vector<std::string>{"repo", "thread 42"}))
      << "a title match ranks before a match in the detail only";
  EXPECT_TRUE(s.host.has("pick-" + std::to_string(s.index_of("repo"))));

  s.type("zzz");
  EXPECT_TRUE(s.shown_titles().empty());
  EXPECT_TRUE(s.host.shows_text("Nothing matches"));
  QTest::keyClick(s.state().input->widget(), Qt::Key_Return);
  s.host.frame();
  EXPECT_TRUE(s.host.desk->switcher.has_value()) << "Enter with nothing ranked leaves it open";

  QTest::keyClick(s.state().input->widget(), Qt::Key_Escape);
  s.host.frame();
  EXPECT_FALSE(s.host.desk->switcher.has_value());
  EXPECT_FALSE(s.host.has("switcher"));
  // Closing gives the focus back to the composer, where Ctrl+K was pressed, so the owner can go on
  // writing.
  EXPECT_TRUE(s.host.desk->composer->focus_handle().is_focused());
}

TEST(DeskSwitcher, SignedOutCtrlKDoesNothing) {
  DeskHost host;
  // This test uses a bare `DeskHost`, since `SwitcherHost` would connect. The bindings are still
  // needed: without them the key would do nothing at any stage and the test would prove nothing.
  for (auto& k : application_key_bindings()) host.window->focus_state().bindings.push_back(k);
  StagesProbe::show(host.desk->stages(), stage::SignedOut{});
  host.frame();
  QTest::keyClick(host.window.get(), Qt::Key_K, Qt::ControlModifier);
  host.frame();
  EXPECT_FALSE(host.desk->switcher.has_value());
}

// The log's lines (newest last) offer only files that exist inside a share, each once, newest first.
TEST(DeskSwitcher, LogOffersOnlyFilesInsideAShare) {
  SwitcherHost s;
  test::TempDir outside;
  outside.write("secret.txt", "s");
  s.host.work.write("repo/docs/a.md", "a");
  s.host.work.write("repo/b.txt", "b");
  s.host.work.write("repo/c.sh", "c");
  s.host.work.write("outside.txt", "o");
  // Both links have paths inside the share but lead outside it, so a check of the path's text
  // alone would let them through.
  std::filesystem::create_directory_symlink(outside.path(), s.repo / "linked");
  std::filesystem::create_symlink(outside / "secret.txt", s.repo / "alias.txt");
  const auto handed = s.handed_home / "Handed";
  std::filesystem::create_directories(handed / "2");
  // The handed folder is listed without any log line: given.pdf is expected below although no line
  // names it, while this link beside it must stay out.
  std::filesystem::create_symlink(outside / "secret.txt", handed / "2" / "escaped.txt");
  {
    std::ofstream(handed / "2" / "given.pdf") << "p";
  }

  // The path is cut out of the sentence in "what": the tails " (3 lines)" and ": exit 0" must not
  // become part of a file name. The array is valid JSON but no object, and must be passed over
  // without ending the read.
  s.log({
      SwitcherHost::line("read repo/docs/a.md"),            // listed again below: only the newest counts
      SwitcherHost::line("read repo/linked/secret.txt"),    // a folder link to outside
      SwitcherHost::line("read repo/alias.txt"),            // a file link to outside
      SwitcherHost::line("read repo/../outside.txt"),
      SwitcherHost::line("read gone/x.txt"),                // a share that no longer exists
      SwitcherHost::line("read repo/missing.txt"),
      SwitcherHost::line("readrepo/b.txt"),
      SwitcherHost::line("edit repo/b.txt (3 lines)", "edit"),
      SwitcherHost::line("run repo/c.sh: exit 0", "shell"),
      Json::array({"not", "an", "object"}),
      SwitcherHost::line("read repo/docs/a.md"),
  });
  {
    // Written after the other lines, so a reader going from the newest meets this broken one first
    // and must still reach those before it.
    std::ofstream(config::dir() / "log.jsonl", std::ios::app) << "{not json\n";
  }
  s.open();
  // Read from the end, the log gives a.md, c.sh, then b.txt; the older a.md line adds nothing.
  // Files come after the service's entries and the share, and handed files after the logged ones.
  EXPECT_EQ(s.shown_titles(),
            (std::vector<std::string>{"thread 42", "Bea", "Cy", "repo", "a.md", "c.sh", "b.txt", "given.pdf"}));
  const auto& file = std::get<pick::File>(s.state().candidates[s.index_of("b.txt")].target);
  EXPECT_EQ(file.path, (s.repo / "b.txt").string());
  EXPECT_EQ(s.state().candidates[s.index_of("c.sh")].detail, "repo · shell");
}

// The agent's words reach the switcher as the broker wrote them into log.jsonl: escaped. A file whose
// name is visible text (right-to-left letters, an emoji sequence) is offered as ever.
TEST(DeskSwitcher, LogEntriesShowTheAgentsHiddenCharactersEscaped) {
  SwitcherHost s;
  App& app = s.host.desk->session->app();
  const auto& cases = test::outside_texts();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "note" + std::to_string(i) + ".txt";
    s.host.work.write("repo/" + name, "n");
    // The raw text goes into the tool's name, which the switcher shows as the detail; the file
    // name stays plain so that the entry can be found by it.
    app.log_activity("read" + cases[i].raw, "read repo/" + name, "done", "policy");
    // Equal texts mean nothing needs escaping, so such a text can also stand in a file name and
    // must come out unchanged.
    if (cases[i].raw == cases[i].shown) {
      s.host.work.write("repo/" + cases[i].raw + ".txt", "v");
      app.log_activity("read", "read repo/" + cases[i].raw + ".txt", "done", "policy");
    }
  }
  s.open();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(s.state().candidates[s.index_of("note" + std::to_string(i) + ".txt")].detail,
              "repo \u00B7 read" + cases[i].shown);
    if (cases[i].raw == cases[i].shown) (void)s.index_of(cases[i].raw + ".txt");
  }
}

// A log that has grown past anything the window could read whole: only its end is read.
TEST(DeskSwitcher, HugeLogIsReadFromItsEnd) {
  SwitcherHost s;
  s.host.work.write("repo/latest.txt", "l");
  {
    fs::Fd fd(::open((config::dir() / "log.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_GE(fd.get(), 0);
    // Only the length is set: the hole reads as zero bytes and takes almost no disk space where
    // sparse files are supported.
    ASSERT_EQ(::ftruncate(fd.get(), off_t{64} << 30), 0) << "a 64 GiB log, holes and all";
    // This newline lands just past the hole, at offset 64 << 30, so the line appended next starts
    // fresh instead of being joined to the zeros.
    ASSERT_EQ(::pwrite(fd.get(), "\n", 1, off_t{64} << 30), 1);
  }
  s.log({SwitcherHost::line("read repo/latest.txt")});
  s.open();
  EXPECT_EQ(s.shown_titles().back(), "latest.txt");
}

// A file the agent named with control characters and a leading "-": shown escaped; a pick opens its
// folder, as one argument of the system's opener.
TEST(DeskSwitcher, PickingAFileOpensItsFolderOnly) {
  test::TempDir bin;
  const auto record = bin / "argv";
  bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  test::EnvGuard path{"PATH", bin.path().string() + ":" + std::getenv("PATH")};
  // The options keep a pointer to this opener, so it is declared before the host and outlives it.
  SystemOpener system;
  SwitcherHost s([&](DeskOptions& o) { o.opener = &system; });
  const std::string name = "-rf \x1b[2J\n.sh";
  s.host.work.write("repo/sub/" + name, "echo");
  s.log({SwitcherHost::line("edit repo/sub/" + name, "edit")});
  s.open();
  // Found by its raw name: the candidate keeps the real one, and the escaping is applied only to
  // what is drawn.
  const std::size_t i = s.index_of(name);
  const std::string row = "pick-" + std::to_string(i);
  EXPECT_FALSE(s.host.shows_text(name)) << "the raw name is never drawn";
  EXPECT_TRUE(s.host.shows_text("-rf \\u{1b}[2J\\n.sh"));
  EXPECT_TRUE(s.host.shows_text(std::string(views::kFilePickHint)));

  s.host.click(row);
  s.host.frame();
  EXPECT_FALSE(s.host.desk->switcher.has_value());
  // The opener is a separate process, and the shell creates the record empty before writing to it,
  // so the wait is for content, not for the file.
  ASSERT_TRUE(eventually([&] { return !test::slurp(record).empty(); }));
  EXPECT_EQ(test::slurp(record), "1\n" + (s.repo / "sub").string() + "/\n");
}

// The folder was swapped for a link to outside after the switcher gathered it: nothing is opened.
TEST(DeskSwitcher, FolderMovedOutsideSinceIsNotOpened) {
  SwitcherHost s;
  test::TempDir outside;
  s.host.work.write("repo/sub/notes.txt", "n");
  s.log({SwitcherHost::line("read repo/sub/notes.txt")});
  s.open();
  const std::size_t i = s.index_of("notes.txt");
  std::filesystem::remove_all(s.repo / "sub");
  std::filesystem::create_directory_symlink(outside.path(), s.repo / "sub");
  // A file of the same name now stands behind the link, so the path still resolves; only a check
  // at the pick of where it leads can refuse it.
  outside.write("notes.txt", "planted");

  s.host.desk->apply_effects(i);
  s.host.frame();
  EXPECT_TRUE(s.host.opener.opened.empty());
  EXPECT_FALSE(s.host.desk->switcher.has_value());
  EXPECT_TRUE(s.host.desk->notice.has_value());
}

TEST(DeskSwitcher, PicksByTarget) {
  std::vector<std::pair<std::int64_t, std::string>> stored;
  SwitcherHost s([&](DeskOptions& o) {
    o.jobs.store_agent = [&](std::int64_t id, std::string_view name) {
      stored.emplace_back(id, name);
      return Status{};
    };
  });
  s.open();
  s.type("repo");
  QTest::keyClick(s.state().input->widget(), Qt::Key_Return);
  s.host.frame();
  EXPECT_EQ(s.host.opener.opened, (std::vector<std::string>{s.repo.string() + "/"})) << "Enter picks the first";

  s.open();
  // Seat requests made before the pick are counted first, so that only a later one can satisfy the
  // wait. With 1 earlier request, the second must name thread 42.
  const std::size_t seats = s.service.actions("threads.seat").size();
  s.host.desk->apply_effects(s.index_of("thread 42"));
  EXPECT_TRUE(s.service.wait_until([&](const std::vector<test::Seen>& seen) {
    std::size_t n = 0;
    bool asked = false;
    for (const auto& r : seen) {
      const Json body = r.json();
      if (!body.is_object() || body.value("action", "") != "threads.seat") continue;
      asked = ++n > seats && body.value("thread_id", 0) == 42;
    }
    return asked;
  })) << "the thread opens through the session";

  const int connects = s.host.connects;
  s.open();
  s.host.click("pick-" + std::to_string(s.index_of("Bea")));
  // The job's answer is taken in a poll, so the wait has to keep polling for the connect to start.
  EXPECT_TRUE(test::eventually([&] {
    s.host.poll_and_draw();
    return s.host.connects > connects;
  })) << "the choice is kept off the window's thread, then connected";
  EXPECT_EQ(stored, (std::vector<std::pair<std::int64_t, std::string>>{{9, "Bea"}}));
  EXPECT_EQ(s.host.connects, connects + 1) << "the chosen agent is connected";
}

// The service's entries come in front after a frame was drawn: a click on that frame's row still picks
// the entry it showed.
TEST(DeskSwitcher, LateServiceEntriesNeverChangeWhatARowPicks) {
  SwitcherHost s;
  // Holds back the service's answer, so the folders arrive alone. The thread that locks a mutex
  // must unlock it, so both happen in the test's own body.
  std::mutex gate;
  gate.lock();
  s.service.action("instances", [&](const test::Seen&) {
    std::lock_guard wait(gate);
    return test::Answer::json(Json::parse(R"({"ok":true,"instances":[]})"));
  });
  QTest::keyClick(s.host.desk->composer->widget(), Qt::Key_K, Qt::ControlModifier);
  // Waits for the files alone; `open` would also wait for the service, whose answer is held until
  // the gate opens.
  EXPECT_TRUE(eventually([&] {
    s.host.desk->poll();
    return !s.state().files_rx;
  }));
  s.host.frame();
  const QPoint row = s.host.centre("pick-" + std::to_string(s.index_of("repo")));
  gate.unlock();
  // No frame is drawn after this poll: the window still shows the old rows while the order already
  // starts with thread 42. A pick by row number would open the thread instead of the folder.
  ASSERT_TRUE(eventually([&] {
    s.host.desk->poll();
    return !s.state().service_rx;
  }));
  EXPECT_EQ(s.shown_titles().front(), "thread 42");
  QTest::mouseClick(s.host.window.get(), Qt::LeftButton, {}, row);
  EXPECT_EQ(s.host.opener.opened, (std::vector<std::string>{s.repo.string() + "/"}));
}

}  // namespace
}  // namespace parvisel::shell
