// The self-update from the window: the owner's and the automatic check against an update site on
// 127.0.0.1 serving a release list and archive signed here, the installation over an application folder
// in a temporary folder, and what the side bar's update area shows of each state.
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/platform/installer.hpp"
#include "desktop/build_version.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/shell/update_jobs.hpp"
#include "desktop/views/side_bar.hpp"
#include "tests/desktop/shell/desk_host.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/release_kit.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/paths.hpp"

namespace parvisel::shell {

// Puts the update area in a state without a job behind it, for its screens.
struct UpdatesProbe {
  static void set(Updates& updates, UpdateState state) { updates.state_ = std::move(state); }
};
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::Seen;

// The release the tests offer. It must stay above APP_VERSION, or a check would end in UpToDate.
// Several tests spell it out in full ("Update to 99.0", "/Parvisel-99.0.zip"), so a new value has
// to be changed there too.
constexpr std::string_view kNewer = "99.0";
// Compared as a whole with the text of a failed installation, so it must match the installer's
// wording to the letter.
const std::string kNotMatching = "the download does not match the signed release; nothing was changed";

// The state in words, for a failure's message.
std::string told(const UpdateState& state) {
  if (const auto* failed = std::get_if<update_state::Failed>(&state)) return "failed: " + failed->text;
  // Looked up by state.index(), so the names have to stand in the order of UpdateState's
  // alternatives. An alternative added or moved there needs the same change here, or a failure
  // message names the wrong state.
  static constexpr const char* kNames[] = {"idle", "checking", "up to date", "release", "installing", "failed"};
  return kNames[state.index()];
}

// Holds requests of the update site until the test opens it.
class Gate {
 public:
  // Returns at once if the gate is already open. The wait ends after 20 seconds even when nobody
  // opens it, and the result is dropped, so a test that fails before open() does not leave the
  // service's thread waiting for good.
  void wait() {
    std::unique_lock lock(mutex_);
    (void)cv_.wait_for(lock, 20s, [&] { return open_; });
  }
  void open() {
    {
      // The flag changes under the mutex so that a waiter which has just read it as false, but
      // does not sleep yet, cannot miss the notification. Nothing sets it back: once open, the
      // gate lets every later request through.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The update site with a release key of the test's own, an installed application folder, and a Desk whose
// update jobs are the application's with that key and a relaunch that only records what it was asked.
struct UpdateHost {
  // The order of the members matters. url needs the site's address, bundle needs apps, program
  // needs bundle, and host comes last because its options capture this and use the members above.
  // Destruction runs in reverse, so the Desk goes before what its jobs refer to.
  test::ReleaseKey key;
  test::FakeService site;
  test::EnvGuard url{"PARVISEL_UPDATE_URL", site.base()};
  test::EnvGuard automatic;
  test::TempDir apps;
  stdfs::path bundle = apps / "Apps" / std::string(platform::kBundleName);
  // What the Desk is told when it asks for the running program. The option reads this member at
  // each call, so a test can replace it after construction to play a copy started from elsewhere,
  // or one with no known path.
  std::optional<stdfs::path> program = bundle / platform::bundle_executable();
  // Guards relaunched, which the installation's job fills while the test's thread may read it.
  // Read it through relaunches().
  std::mutex mutex;
  std::vector<stdfs::path> relaunched;
  std::shared_ptr<std::atomic<int>> checks_ended = std::make_shared<std::atomic<int>>(0);
  int quits = 0;
  DeskHost host;

  // checks_on_its_own: the poll starts the automatic check (else PARVISEL_NO_UPDATE_CHECK is set).
  explicit UpdateHost(bool checks_on_its_own = false)
      : automatic("PARVISEL_NO_UPDATE_CHECK", checks_on_its_own ? std::nullopt : std::optional<std::string>("1")),
        host([this](DeskOptions& options) {
          options.quit = [this] { ++quits; };
          options.jobs.update_check = [this](bool manual, Wake wake) {
            // The check's thread may outlive the test: it holds the counter, not the host.
            Wake counted = [ended = checks_ended, wake = std::move(wake)] {
              // Counts before waking, so whoever runs because of the wake already sees this check
              // as ended. A check that was replaced by another one counts as well, since each
              // start gets its own wrapper around the same counter.
              ++*ended;
              if (wake) wake();
            };
            // The check verifies lists against the test's own key, so only lists signed with key
            // are accepted. A list signed by any other ReleaseKey must be refused.
            return start_update_check(manual, std::move(counted), key.array());
          };
          options.jobs.update_install = [this](update::Release release, stdfs::path into, Wake wake) {
            return start_update_install(std::move(release), std::move(into), std::move(wake),
                                        [this](const stdfs::path& started) {
                                          std::lock_guard lock(mutex);
                                          relaunched.push_back(started);
                                        });
          };
          options.jobs.running_program = [this] { return program; };
        }) {
    // Known contents for the installed copy. Tests read them back to tell an untouched folder
    // ("old program", "old info") from a replaced one.
    apps.write("Apps/" + std::string(platform::kBundleName) + "/" + std::string(platform::bundle_executable()),
               "old program");
    apps.write("Apps/" + std::string(platform::kBundleName) + "/" + std::string(platform::bundle_info()), "old info");
  }

  Desk& desk() { return *host.desk; }

  // The list is turned into text here, once, so changing the Json afterwards does not change what
  // is served. Call this again to serve another list; the tests rely on the later route taking the
  // place of the earlier one.
  void serve_list(const Json& list) {
    site.route("GET", "/latest.json",
               [body = list.dump()](const Seen&) { return Answer::text(body, 200, "application/json"); });
  }
  void serve_archive(std::string_view version, std::string bytes) {
    site.route("GET", "/Parvisel-" + std::string(version) + ".zip",
               [bytes = std::move(bytes)](const Seen&) { return Answer::text(bytes, 200, "application/zip"); });
  }
  // A signed list naming this version, with its release page; the archive it signs.
  Json signed_list(std::string_view version, const std::string& archive) {
    Json list = test::release_list(key, version, "Parvisel-" + std::string(version) + ".zip", archive);
    // Added after release_list has done the signing. page() builds the full address from the same
    // file name, so the two must change together.
    list["dmg"] = "Parvisel-" + std::string(version) + ".dmg";
    return list;
  }
  // A newer release, signed and served with its archive.
  std::string publish(std::string_view version = kNewer) {
    // The same bytes are signed and served, so both the check and the installation can succeed. A
    // test that wants them to differ calls signed_list and serve_archive itself with two archives.
    const std::string archive = test::make_zip(test::app_entries(version));
    serve_list(signed_list(version, archive));
    serve_archive(version, archive);
    return archive;
  }
  std::string page(std::string_view version = kNewer) const {
    return site.base() + "/Parvisel-" + std::string(version) + ".dmg";
  }

  // Passes until the running job's state has been taken.
  void settle() {
    // Each try makes a pass first and then looks, because it is poll() that takes a finished job's
    // state. With nothing running and no check due, the first pass ends the wait. A failed ASSERT
    // leaves only this function, not the test that called it.
    ASSERT_TRUE(test::eventually([&] {
      host.desk->poll();
      return !host.desk->updates().running();
    }));
  }
  void check(bool manual) {
    // Calls the Desk directly, so an automatic check (manual false) runs even while
    // PARVISEL_NO_UPDATE_CHECK is set: that variable only holds back the checks which poll()
    // starts.
    desk().check_updates(manual);
    settle();
  }
  // Found a newer release through the owner's check.
  void find_release() {
    publish();
    check(true);
    ASSERT_TRUE(std::holds_alternative<update_state::Release>(desk().updates().state()));
  }
  std::vector<stdfs::path> relaunches() {
    std::lock_guard lock(mutex);
    return relaunched;
  }
  std::string installed_program() const { return test::slurp(bundle / platform::bundle_executable()); }
};

// The side bar drawn from the Desk's update state, its handlers reaching the Desk.
struct SideBarWindow {
  // The view keeps a reference to the Desk and asks it for shown() and the palette on each draw,
  // so the Desk must outlive this window. The tests declare the UpdateHost first for that reason.
  explicit SideBarWindow(Desk& desk)
      : window([&desk] {
          views::SideBarModel model;
          model.update = desk.updates().shown();
          return views::render_side_bar(std::move(model), desk.palette, desk);
        }) {
    window.resize(320, 720);
    window.show();
    window.frame_now();
  }
  // Draws first, so the answer reflects the Desk's present state. Only a Text element equal to the
  // whole string counts: "Parvisel 99.0 is ready" is found, while "ready" alone would not be.
  bool shows(std::string_view text) {
    window.frame_now();
    bool found = false;
    std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
      if (e.kind() == ui::Element::Kind::Text && e.text() == text) found = true;
      for (const auto& c : e.kids()) walk(c);
    };
    walk(window.tree());
    return found;
  }
  void click(const std::string& id) {
    // A frame first, so that the bounds and the handlers belong to the present state. A button
    // that appeared with the last state change would otherwise have no bounds yet.
    window.frame_now();
    auto r = window.bounds(id);
    ASSERT_TRUE(r.has_value()) << id;
    QTest::mouseClick(&window, Qt::LeftButton, {}, r->center().toPoint());
  }
  ui::Window window;
};

// Gives a placeholder for any other state, so a comparison fails with a readable text instead of
// reading through a null pointer.
std::string failed_text(const Desk& desk) {
  const auto* failed = std::get_if<update_state::Failed>(&desk.updates().state());
  return failed ? failed->text : "(not failed)";
}

TEST(DeskUpdates, OwnersCheckShowsCheckingThenUpToDate) {
  UpdateHost u;
  SideBarWindow side(u.desk());
  Gate gate;
  // Correctly signed but older than this build, so the check passes every test of the list and
  // still ends in UpToDate.
  const Json older = u.signed_list("1.0", "old archive");
  u.site.route("GET", "/latest.json", [&](const Seen&) {
    gate.wait();
    return Answer::json(older);
  });

  // The application menu's "Check for Updates…" reaches the Desk as this action.
  ASSERT_TRUE(u.host.window->dispatch_action("parvisel::CheckUpdates"));
  EXPECT_TRUE(std::holds_alternative<update_state::Checking>(u.desk().updates().state()));
  EXPECT_TRUE(side.shows("Checking for updates…"));
  ASSERT_TRUE(u.site.wait_until([](const std::vector<Seen>& seen) { return !seen.empty(); }));
  // While it runs, the passes go on and a second request starts nothing.
  u.desk().poll();
  u.desk().check_updates(true);
  u.desk().check_updates(false);
  EXPECT_TRUE(std::holds_alternative<update_state::Checking>(u.desk().updates().state()));
  gate.open();
  u.settle();
  EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(u.desk().updates().state()))
      << told(u.desk().updates().state());
  EXPECT_TRUE(side.shows("Up to date"));
  // One request for three calls to check: the two made while the first was running reached no
  // site.
  EXPECT_EQ(u.site.count("/latest.json"), 1u);
  EXPECT_EQ(u.site.seen("/latest.json").at(0).header("user-agent"), "Parvisel/" + std::string(APP_VERSION));
}

// Each bad list: the owner sees the core's text and no page; the automatic check says nothing and leaves
// the area empty; nothing is downloaded.
TEST(DeskUpdates, BadReleaseListsReachOnlyTheOwner) {
  struct Case {
    const char* what;
    // Sets up the site for a fresh host. Some of these functions capture archive, platform and
    // not_signed's neighbours by reference, so those locals must live until the loop below has
    // ended.
    std::function<void(UpdateHost&)> serve;
    std::string text;  // the start of the owner's text; empty: up to date
  };
  const std::string archive = test::make_zip(test::app_entries(kNewer));
  // The variable shares its name with the namespace, which is allowed: a name before :: is looked
  // up only among namespaces, types and templates, so platform:: still means the namespace here.
  const std::string platform(platform::release_platform());
  const std::string not_signed = "the release is not signed by Parvisel's release key; it was ignored";
  const std::vector<Case> cases = {
      {"damaged",
       [](UpdateHost& u) {
         u.site.route("GET", "/latest.json", [](const Seen&) {
           return Answer::text("{\"version\": \"99.0\", \"platforms\": {", 200, "application/json");
         });
       },
       "Failed to read JSON: "},
      {"not json at all",
       [](UpdateHost& u) {
         u.site.route("GET", "/latest.json", [](const Seen&) { return Answer::text("<html>maintenance</html>", 200); });
       },
       "Failed to read JSON: "},
      {"unsigned",
       [&](UpdateHost& u) {
         Json list = u.signed_list(kNewer, archive);
         list["platforms"][platform].erase("sig");
         u.serve_list(list);
       },
       not_signed},
      {"signed by another key",
       [&](UpdateHost& u) {
         test::ReleaseKey other;
         u.serve_list(test::release_list(other, kNewer, "Parvisel-99.0.zip", archive));
       },
       not_signed},
      {"digest changed after signing",
       [&](UpdateHost& u) {
         Json list = u.signed_list(kNewer, archive);
         // Sixty-four hexadecimal digits, the length of a real SHA-256 digest, so the list is
         // refused for its signature and not for a malformed digest.
         list["platforms"][platform]["sha256"] = std::string(64, 'b');
         u.serve_list(list);
       },
       not_signed},
      {"version raised after signing",
       [&](UpdateHost& u) {
         Json list = u.signed_list(kNewer, archive);
         list["version"] = "100.0";
         u.serve_list(list);
       },
       not_signed},
      {"a path in the version, signed", [&](UpdateHost& u) { u.serve_list(u.signed_list("99.0/../../x", archive)); },
       "the release names an odd file"},
      {"odd version, signed", [&](UpdateHost& u) { u.serve_list(u.signed_list("99.0;x", archive)); },
       "the release names an odd version"},
      {"older, signed", [&](UpdateHost& u) { u.serve_list(u.signed_list("1.0", archive)); }, ""},
      {"the same, signed", [&](UpdateHost& u) { u.serve_list(u.signed_list(APP_VERSION, archive)); }, ""},
      {"another platform",
       [&](UpdateHost& u) {
         // The entry moves under another name with its signature intact. What is missing is a
         // build for this platform, and the expected text says so rather than speaking of the
         // signature.
         Json list = u.signed_list(kNewer, archive);
         list["platforms"] = Json{{"other-platform", list["platforms"][platform]}};
         u.serve_list(list);
       },
       "no build for " + platform + " in this release"},
      {"site fails",
       [](UpdateHost& u) {
         u.site.route("GET", "/latest.json", [](const Seen&) {
           return Answer::text("{\"error\":\"down for maintenance\"}", 503, "application/json");
         });
       },
       "could not reach "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, so the request counts below start from zero and no state carries
    // over from the case before.
    UpdateHost u;
    c.serve(u);
    u.check(true);
    if (c.text.empty()) {
      EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(u.desk().updates().state()))
          << told(u.desk().updates().state());
    } else {
      EXPECT_TRUE(failed_text(u.desk()).starts_with(c.text)) << failed_text(u.desk());
      EXPECT_EQ(u.desk().updates().shown().kind, views::UpdateShown::Kind::Notice);
      EXPECT_EQ(u.desk().updates().shown().page, "") << "a failed check offers no page";
    }
    // The same bad list again, now as an automatic check. It also has to clear the notice or the
    // UpToDate which the owner's check left behind, hence Idle.
    u.check(false);
    EXPECT_TRUE(std::holds_alternative<update_state::Idle>(u.desk().updates().state()))
        << "the automatic check is silent";
    EXPECT_EQ(u.site.count("/latest.json"), 2u);
    // One request for each of the two checks and none beside them, so the archive was not fetched
    // even where the list named one.
    EXPECT_EQ(u.site.seen().size(), 2u) << "nothing but the list was asked for";
    EXPECT_EQ(u.installed_program(), "old program");
  }
}

TEST(DeskUpdates, SiteDownIsTheOwnersErrorAndSilentOtherwise) {
  UpdateHost u;
  const std::string down = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // Set after the host was built, over the address the host had set. The expected text names this
  // address, so the Desk must read the variable when a check starts and not when it is
  // constructed.
  test::EnvGuard url("PARVISEL_UPDATE_URL", down);
  u.check(true);
  EXPECT_TRUE(failed_text(u.desk()).starts_with("could not reach " + down + ": ")) << failed_text(u.desk());
  u.check(false);
  EXPECT_TRUE(std::holds_alternative<update_state::Idle>(u.desk().updates().state()));
}

TEST(DeskUpdates, AutomaticCheckAtTheFirstPassThenEverySixHours) {
  UpdateHost u(true);
  u.publish();
  u.desk().poll();
  ASSERT_TRUE(u.desk().updates().running()) << "the first pass starts a check";
  EXPECT_TRUE(std::holds_alternative<update_state::Idle>(u.desk().updates().state())) << "it shows no Checking";
  u.settle();
  ASSERT_TRUE(std::holds_alternative<update_state::Release>(u.desk().updates().state()));
  EXPECT_EQ(std::get<update_state::Release>(u.desk().updates().state()).release.version, kNewer);
  EXPECT_EQ(u.desk().updates().shown().kind, views::UpdateShown::Kind::Available);

  // The Desk's clock is moved by hand. With the first check started at T, this pass is at T +
  // kUpdateCheckEvery - 1s and starts nothing; two seconds more give T + kUpdateCheckEvery + 1s,
  // and the next check is due.
  u.host.now += kUpdateCheckEvery - 1s;
  u.desk().poll();
  EXPECT_FALSE(u.desk().updates().running());
  u.host.now += 2s;
  // Replaces the newer release before the second check, so that check finds nothing and its Idle
  // takes the place of the release found earlier.
  u.serve_list(u.signed_list("1.0", "old archive"));
  u.desk().poll();
  EXPECT_TRUE(u.desk().updates().running()) << "six hours after the last start";
  u.settle();
  EXPECT_TRUE(std::holds_alternative<update_state::Idle>(u.desk().updates().state()));
  EXPECT_EQ(u.site.count("/latest.json"), 2u);
}

TEST(DeskUpdates, NoAutomaticCheckWhenTurnedOffButTheOwnersCheckRuns) {
  UpdateHost u;  // PARVISEL_NO_UPDATE_CHECK set
  u.publish();
  u.desk().poll();
  // Twice the interval, so a check would be overdue if the variable did not hold it back. Without
  // this step the test would cover the first pass only.
  u.host.now += kUpdateCheckEvery * 2;
  u.desk().poll();
  EXPECT_FALSE(u.desk().updates().running());
  EXPECT_EQ(u.site.count("/latest.json"), 0u);
  u.check(true);
  EXPECT_TRUE(std::holds_alternative<update_state::Release>(u.desk().updates().state()));
}

// Any text turns the automatic check off, an empty one too; bytes that are no text leave it on.
TEST(DeskUpdates, OnlyATextTurnsTheAutomaticCheckOff) {
  // Each pair is the variable's value and whether the automatic check still runs. The last two are
  // not valid UTF-8: the byte FF never occurs in it, and C3 opens a sequence of two bytes whose
  // second one is missing.
  const std::pair<std::string, bool> cases[] = {{"1", false}, {"", false}, {"no\xFF", true}, {"\xC3", true}};
  for (const auto& [value, checks] : cases) {
    SCOPED_TRACE(testing::PrintToString(value));
    UpdateHost u(true);
    test::EnvGuard off("PARVISEL_NO_UPDATE_CHECK", value);
    u.publish();
    u.desk().poll();
    EXPECT_EQ(u.desk().updates().running(), checks);
    u.settle();
  }
}

TEST(DeskUpdates, OwnersCheckReplacesARunningAutomaticOne) {
  UpdateHost u(true);
  Gate gate;
  const std::string archive = test::make_zip(test::app_entries(kNewer));
  const Json newer = u.signed_list(kNewer, archive);
  const Json older = u.signed_list("1.0", archive);
  // Atomic because the route runs on the service's side while the test's thread reads it. The
  // increment and the comparison use one result, so exactly one request is taken as the first.
  std::atomic<int> asked{0};
  u.site.route("GET", "/latest.json", [&](const Seen&) {
    // The first (automatic) request hangs until the owner's check has ended, then finds a release.
    if (++asked == 1) {
      gate.wait();
      return Answer::json(newer);
    }
    return Answer::json(older);
  });
  u.desk().poll();
  // Counted by the route, not as seen: a request is seen before its route runs.
  ASSERT_TRUE(test::eventually([&] { return asked.load() == 1; }));
  u.desk().check_updates(true);
  EXPECT_TRUE(std::holds_alternative<update_state::Checking>(u.desk().updates().state()));
  // Waits for the owner's check alone. The automatic one is still held at the gate, so this also
  // shows that running() no longer speaks for the job that was replaced.
  u.settle();
  EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(u.desk().updates().state()))
      << told(u.desk().updates().state());
  gate.open();
  // The older job ends and its release goes nowhere.
  ASSERT_TRUE(test::eventually([&] { return *u.checks_ended == 2; }));
  // Both checks have ended by now, so this pass is the one that would take the late release if the
  // Desk still listened to the older job.
  u.desk().poll();
  EXPECT_FALSE(u.desk().updates().running());
  EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(u.desk().updates().state()))
      << told(u.desk().updates().state());
}

TEST(DeskUpdates, InstallReplacesTheInstalledCopyRelaunchesAndQuits) {
  UpdateHost u;
  SideBarWindow side(u.desk());
  u.find_release();
  EXPECT_TRUE(side.shows("Update to 99.0"));
  EXPECT_TRUE(side.shows("Parvisel 99.0 is ready"));
  u.host.desk->side_open = true;
  u.host.frame();
  EXPECT_TRUE(u.host.has("b-update")) << "the window's own side bar offers the update";
  // Packed a second time from the same entries as in publish(). The digest signed there must fit
  // these bytes, so the test needs make_zip to give identical output for identical entries.
  const std::string archive = test::make_zip(test::app_entries(kNewer));
  Gate gate;
  u.site.route("GET", "/Parvisel-99.0.zip", [&](const Seen&) {
    gate.wait();
    return Answer::text(archive, 200, "application/zip");
  });

  side.click("b-update");
  // The download runs on a worker: the window goes on drawing while the site holds it back.
  ASSERT_TRUE(std::holds_alternative<update_state::Installing>(u.desk().updates().state()));
  EXPECT_EQ(std::get<update_state::Installing>(u.desk().updates().state()).text, "Downloading 99.0…");
  EXPECT_TRUE(side.shows("Downloading 99.0…"));
  // A pass, a check and a second installation asked for during the download: none may change the
  // state. The text compared below and the counts at the end of the test show that they did not.
  u.desk().poll();
  u.desk().check_updates(true);
  u.desk().install_update();
  EXPECT_EQ(std::get<update_state::Installing>(u.desk().updates().state()).text, "Downloading 99.0…");
  gate.open();
  u.settle();

  // A successful installation stays in Installing and only changes its text, so the side bar says
  // that a restart is coming until the application quits.
  ASSERT_TRUE(std::holds_alternative<update_state::Installing>(u.desk().updates().state())) << failed_text(u.desk());
  EXPECT_EQ(std::get<update_state::Installing>(u.desk().updates().state()).text, kUpdateRestarting);
  EXPECT_EQ(u.quits, 1);
  EXPECT_EQ(u.relaunches(), std::vector<stdfs::path>{u.bundle});
  EXPECT_EQ(u.installed_program(), "#!/bin/sh\necho new 99.0\n");
  EXPECT_FALSE(stdfs::exists(config::dir() / "updates")) << "the downloads folder goes after the swap";
  EXPECT_EQ(u.site.count("/latest.json"), 1u) << "the check asked while installing started nothing";
}

// An archive that is not the signed one, or is signed but not this application: the owner reads why, the
// release page is offered, the installed copy is untouched, nothing restarts.
TEST(DeskUpdates, ABadArchiveChangesNothing) {
  struct Case {
    const char* what;
    std::string served;
    std::string signed_bytes;
    std::string text;
  };
  const std::string good = test::make_zip(test::app_entries(kNewer));
  std::string flipped = good;
  // Flips the lowest bit of the middle byte. The length stays the same, so only the digest can
  // tell this archive from the signed one.
  flipped[flipped.size() / 2] ^= 1;
  // This archive and the next are signed as they are, so they pass the digest. The refusal has to
  // come from what is inside: another application's identifier here, version 1.0 in a list that
  // promises 99.0 there.
  const std::string other_app = test::make_zip(test::app_entries(kNewer, "app.example.other"));
  const std::string older_inside = test::make_zip(test::app_entries("1.0"));
  const std::vector<Case> cases = {
      {"one byte changed", flipped, good, kNotMatching},
      {"cut short", good.substr(0, good.size() - 10), good, kNotMatching},
      {"another archive", older_inside, good, kNotMatching},
      {"signed, another application", other_app, other_app, "the update is not the Parvisel version it says it is"},
      {"signed, an older copy inside", older_inside, older_inside,
       "the update is not the Parvisel version it says it is"},
      {"signed, not an archive", "just text", "just text", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateHost u;
    u.serve_list(u.signed_list(kNewer, c.signed_bytes));
    u.serve_archive(kNewer, c.served);
    u.check(true);
    // The list itself is good in each case, so the check finds a release. The trouble shows only
    // once the archive has been downloaded.
    ASSERT_TRUE(std::holds_alternative<update_state::Release>(u.desk().updates().state()));
    u.desk().install_update();
    u.settle();
    ASSERT_TRUE(std::holds_alternative<update_state::Failed>(u.desk().updates().state()));
    // An empty text means that any message will do. The case that is no archive at all only has to
    // fail and leave everything as it was.
    if (!c.text.empty()) {
      EXPECT_EQ(failed_text(u.desk()), c.text);
    }
    EXPECT_EQ(std::get<update_state::Failed>(u.desk().updates().state()).page, u.page());
    EXPECT_EQ(u.desk().updates().shown().kind, views::UpdateShown::Kind::Notice);
    EXPECT_EQ(u.installed_program(), "old program");
    EXPECT_EQ(test::slurp(u.bundle / platform::bundle_info()), "old info");
    EXPECT_TRUE(u.relaunches().empty());
    EXPECT_EQ(u.quits, 0);
    // The page is offered in the notice but not opened by itself, unlike for a copy that does not
    // run from an installed folder.
    EXPECT_TRUE(u.host.opener.opened.empty());
  }
}

TEST(DeskUpdates, ACopyNotRunFromAnInstalledFolderOpensTheReleasePage) {
  struct Case {
    const char* what;
    std::optional<stdfs::path> program;
  };
  // A folder ending in .app somewhere above the program is not enough: the program must also sit
  // where an application keeps its executable. The test creates nothing at these paths.
  const std::vector<Case> cases = {
      {"a build folder", stdfs::path("/home/owner/parvisel/build/desktop/parvisel")},
      {"a build under a folder named like an application", stdfs::path("/home/owner/Work.app/build/desktop/parvisel")},
      {"another program inside the application folder", stdfs::path("/opt/Parvisel.app/lib/tools/parvisel")},
      {"no program path", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateHost u;
    SideBarWindow side(u.desk());
    u.program = c.program;
    u.find_release();
    side.click("b-update");
    // Read straight after the click, without settle(): the refusal comes at once and no job is
    // started for it.
    ASSERT_TRUE(std::holds_alternative<update_state::Failed>(u.desk().updates().state()));
    EXPECT_EQ(failed_text(u.desk()), kNotInstalled);
    EXPECT_EQ(std::get<update_state::Failed>(u.desk().updates().state()).page, u.page());
    EXPECT_EQ(u.host.opener.opened, std::vector<std::string>{u.page()});
    EXPECT_TRUE(side.shows(std::string(kNotInstalled)));
    side.click("b-update-page");
    EXPECT_EQ(u.host.opener.opened, (std::vector<std::string>{u.page(), u.page()}))
        << "the notice offers the page again";
    EXPECT_FALSE(u.desk().updates().running());
    EXPECT_EQ(u.site.count("/Parvisel-99.0.zip"), 0u);
    EXPECT_EQ(u.installed_program(), "old program");
    // The install button does nothing outside a found release.
    u.desk().install_update();
    EXPECT_EQ(u.host.opener.opened.size(), 2u);
  }
}

TEST(DeskUpdates, WithoutReleaseKeyOrSiteTheCheckSaysSoAndAsksNothing) {
  // The texts below belong to a build with neither a key nor a site of its own. With either of
  // them built in, the checks would end differently, so the test is skipped.
  if (update::release_key() || !update::built_in_site().empty()) GTEST_SKIP() << "this build has a key or a site";
  test::FakeService site;
  // The application's own check, without the test key that UpdateHost passes in, so the key
  // compiled into this build is the one that counts.
  DeskHost host([](DeskOptions& options) { options.jobs.update_check = application_jobs().update_check; });
  auto check = [&](bool manual) {
    host.desk->check_updates(manual);
    ASSERT_TRUE(test::eventually([&] {
      host.desk->poll();
      return !host.desk->updates().running();
    }));
  };
  {
    // A site is given here, so the missing key is what stops the check. In the block below both
    // are missing and the text names the site, which means the site is looked at before the key.
    test::EnvGuard url("PARVISEL_UPDATE_URL", site.base());
    check(true);
    EXPECT_EQ(failed_text(*host.desk), "this build of Parvisel has no release key, so it takes no updates");
    check(false);
    EXPECT_TRUE(std::holds_alternative<update_state::Idle>(host.desk->updates().state()));
  }
  {
    test::EnvGuard url("PARVISEL_UPDATE_URL", std::nullopt);
    check(true);
    EXPECT_EQ(failed_text(*host.desk), "this build of Parvisel has no update site");
  }
  EXPECT_TRUE(site.seen().empty());
}

// The update area in each state, in the three palettes, for people to look at.
TEST(DeskUpdates, UpdateAreaScreens) {
  UpdateHost u;
  SideBarWindow side(u.desk());
  const stdfs::path folder = parvisel::test::build_dir() / "screens" / "updates";
  stdfs::create_directories(folder);
  // Only the fields the side bar may show are filled. No installation is started from this
  // release, so it needs no archive or signature.
  update::Release release;
  release.version = std::string(kNewer);
  release.page = u.page();
  const std::vector<std::pair<std::string, UpdateState>> states = {
      {"checking", update_state::Checking{}},
      {"up-to-date", update_state::UpToDate{}},
      {"release", update_state::Release{release}},
      {"installing", update_state::Installing{downloading_text(kNewer)}},
      {"failed", update_state::Failed{kNotMatching, u.page()}},
  };
  for (const auto& [name, state] : states) {
    // The state is put in place once and drawn in each palette, giving one picture for every pair,
    // such as "checking-" followed by the palette's name. The pictures are saved and not compared
    // with anything.
    UpdatesProbe::set(u.desk().updates(), state);
    for (const Palette& palette : kPalettes) {
      u.desk().palette = palette;
      side.window.frame_now();
      side.window.render_image().save(
          QString::fromStdString((folder / (name + "-" + std::string(palette.name) + ".png")).string()));
    }
  }
  UpdatesProbe::set(u.desk().updates(), update_state::Idle{});
}

}  // namespace
}  // namespace parvisel::shell
