/*
 * Runs real shell commands and programs through run_plan in a temporary folder and checks the JSON
 * report that comes back. The report holds the output, whether it was cut, the seconds taken and
 * how the run ended. The RunPidCell ties a plan to its canceller: tests set it to 0 for a fresh
 * run, cancel_run acts on it from another thread, and -1 means cancelled. Process tests learn ids
 * from the commands and then look in /proc to see who survived. The cutting of long output and the
 * time left for a step are also checked directly, without a process.
 */
#include "core/tools/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/util/process.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::test::TempDir;
using namespace std::chrono_literals;

namespace {

// The empty step list makes run_plan hand the command text to a shell. The cell is local, so
// nothing can cancel a run started here; only the timeout bounds it.
Json sh(const std::filesystem::path& dir, const std::string& command, std::chrono::seconds timeout = 60s) {
  tools::RunPidCell cell{0};
  return tools::run_plan(dir, command, {}, timeout, cell);
}

// The comparisons made with this are sensitive to order, so they also pin the order in which
// run_plan adds its keys.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Whether a process is gone or only waits to be collected by its new parent.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The process name stands in parentheses and may itself contain spaces or a ')', so only the
  // last ')' ends it. In "42 (a) b) Z 1" the state letter is two characters after that one.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Waits (bounded, generously) for a signalled process to end.
bool ends_soon(pid_t pid) {
  // A signal only asks for the end; the process may still show in /proc for a moment after the run
  // has returned, so a single look could fail by chance.
  return parvisel::test::eventually([&] { return ended(pid); });
}

// Cancels the cell from another thread as soon as a command of the plan runs.
std::thread canceller(tools::RunPidCell& cell) {
  // The thread holds the cell by reference, so the caller must join it before the cell goes out of
  // scope. It waits for as long as the cell is 0, so the plan needs a command that outlives the 1
  // ms polls.
  return std::thread([&cell] {
    while (cell.load() == 0) std::this_thread::sleep_for(1ms);
    tools::cancel_run(cell);
  });
}

}  // namespace

TEST(RunCommand, ReportsExitCodeOrSignalWithKeysInOrder) {
  TempDir dir;
  parvisel::test::EnvGuard token("PARVISEL_TOKEN", "secret");
  // ${PARVISEL_TOKEN-unset} prints "unset" only when the variable is absent, not when it is empty,
  // so this shows the token set above is removed from the command's environment. Both output
  // streams land in the one "output" text.
  Json r = sh(dir.path(), "echo \"$PARVISEL ${PARVISEL_TOKEN-unset} $(pwd)\"; echo err >&2; exit 3");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"output", "output_cut", "seconds", "exit_code"}));
  EXPECT_EQ(r["output"], "1 unset " + dir.path().string() + "\nerr\n");
  EXPECT_EQ(r["output_cut"], false);
  EXPECT_EQ(r["exit_code"], 3);
  EXPECT_TRUE(r["seconds"].is_number_float());

  // The shell kills itself, so the report carries "signal" in place of "exit_code".
  r = sh(dir.path(), "kill -TERM $$");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"output", "output_cut", "seconds", "signal"}));
  EXPECT_EQ(r["signal"], 15);

  r = sh(dir / "gone", "true");
  EXPECT_EQ(r, Json({{"error", "could not start the command: No such file or directory (os error 2)"}}));

  // A folder on the way that has become a link since the folder was named (checked, or approved): nothing
  // starts where it leads.
  dir.mkdir("named/sub");
  dir.mkdir("elsewhere/sub");
  std::filesystem::rename(dir / "named", dir / "held");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "named");
  // "sub" exists on both sides, so a start that followed the link would succeed and print the
  // other folder.
  r = sh(dir / "named/sub", "pwd -P");
  EXPECT_EQ(r, Json({{"error", "could not start the command: Too many levels of symbolic links (os error 40)"}}));
}

TEST(RunCommand, TimeoutKillsTheWholeGroup) {
  TempDir dir;
  // Writing to bg.tmp and renaming it means bg never shows up half written. The wait keeps the
  // shell alive until the deadline.
  Json r = sh(dir.path(), "sleep 600 & echo $! > bg.tmp && mv bg.tmp bg; wait", 1s);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"output", "output_cut", "seconds", "signal", "timed_out"}));
  EXPECT_EQ(r["signal"], 9);
  EXPECT_EQ(r["timed_out"], true);
  EXPECT_GE(r["seconds"].get<double>(), 1.0);
  if (std::ifstream bg(dir / "bg"); bg) {  // the shell got that far before its deadline
    pid_t pid = 0;
    bg >> pid;
    EXPECT_TRUE(ends_soon(pid));
  }
}

TEST(RunCommand, WhatTheCommandLeftInItsGroupEndsWithIt) {
  TempDir dir;
  // The sleep gives up the output streams, so it cannot keep the pipes open; it can only end early
  // because its group is killed after the shell exits.
  Json r = sh(dir.path(), "sleep 600 >/dev/null 2>&1 & echo $!");
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_TRUE(ends_soon(std::stoi(r["output"].get<std::string>())));
}

// setsid gives the child a session and group of its own. The exec keeps the id that $$ wrote, so
// the id read back is that of the sleep itself.
TEST(RunCommand, AProcessThatLeavesTheGroupDoesNotHoldTheRun) {
  TempDir dir;
  // The command ends only once its child has left the group (and still holds the output pipes).
  Json r = sh(dir.path(),
              "setsid sh -c 'echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 600' &"
              " while [ ! -f pid ]; do sleep 0.01; done; cat pid");
  EXPECT_EQ(r["exit_code"], 0);
  const pid_t escaped = std::stoi(r["output"].get<std::string>());
  EXPECT_FALSE(ended(escaped));  // it left the group, so it survives; the run still ended
  ::kill(escaped, SIGKILL);
}

TEST(RunCommand, CancelFromAnotherThreadKillsTheGroup) {
  TempDir dir;
  tools::RunPidCell cell{0};
  std::thread stop = canceller(cell);
  Json r = tools::run_plan(dir.path(), "sleep 600 & sleep 600", {}, 60s, cell);
  stop.join();
  EXPECT_EQ(keys(r), (std::vector<std::string>{"output", "output_cut", "seconds", "signal", "cancelled"}));
  EXPECT_EQ(r["signal"], 9);
  // The cell stays at -1 after the run, so a cancel also holds for whatever would start next with
  // the same cell.
  EXPECT_EQ(cell.load(), -1);
}

TEST(RunCommand, CancelBeforeStartRunsNothingAndLateCancelKillsNothing) {
  TempDir dir;
  tools::RunPidCell cell{-1};
  Json r = tools::run_plan(dir.path(), "touch ran", {}, 60s, cell);
  // No process ran, so there is neither an exit code nor a signal to report.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"output", "output_cut", "seconds", "cancelled"}));
  EXPECT_EQ(r["output"], "");
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));

  // After an ordinary end the id has left the cell again, so a cancel that comes late signals nobody.
  tools::RunPidCell later{0};
  r = tools::run_plan(dir.path(), "true", {}, 60s, later);
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_FALSE(r.contains("cancelled"));
  EXPECT_EQ(later.load(), 0);
  EXPECT_FALSE(tools::cancel_run(later));
}

TEST(RunCommand, LongOutputKeepsHeadAndTailAroundTheMarker) {
  TempDir dir;
  auto seq = parvisel::process::run({"sh", "-c", "seq 1 30000 | head -c 100000"});
  ASSERT_TRUE(seq.has_value());
  const std::string& full = seq->out;
  ASSERT_EQ(full.size(), 100000u);
  Json r = sh(dir.path(), "seq 1 30000 | head -c 100000");
  // The head keeps 16384 bytes and the tail 49152, together 65536, so 100000 - 65536 = 34464 bytes
  // are cut.
  EXPECT_EQ(r["output"], full.substr(0, 16384) + "\n… [34464 bytes cut] …\n" + full.substr(100000 - 49152));
  EXPECT_EQ(r["output_cut"], true);

  // 20 MiB are drained to the end, but only about 8 MiB are ever held.
  r = sh(dir.path(), "head -c 20971520 /dev/zero; echo done >&2");
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_EQ(r["output_cut"], true);
  const std::string out = r["output"];
  const auto open = out.find("… ["), close = out.find(" bytes cut]");
  ASSERT_NE(open, std::string::npos);
  // The opening mark is 5 bytes long, since the ellipsis takes 3 in UTF-8. The number after it
  // counts what was cut from the held bytes, not from all 20 MiB, so adding the 65536 kept bytes
  // gives the amount held.
  const size_t held = std::stoul(out.substr(open + 5, close - open - 5)) + 65536;
  EXPECT_GE(held, 8388608u);
  EXPECT_LE(held, 8388608u + 8191u);
}

TEST(RunCommand, CutMiddleKeepsExactByteWindows) {
  EXPECT_EQ(tools::cut_middle("plain").text, "plain");
  // Exactly 65536 bytes still fit; cutting starts above that.
  EXPECT_FALSE(tools::cut_middle(std::string(65536, 'x')).cut);
  EXPECT_EQ(tools::cut_middle("bad \xff byte").text, "bad \xEF\xBF\xBD byte");

  // A character split by either cut becomes U+FFFD.
  std::string bytes = std::string(16383, 'h') + "é" + std::string(60000, 'm') + "é" + std::string(49151, 't');
  auto cut = tools::cut_middle(bytes);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.text, std::string(16383, 'h') + "\xEF\xBF\xBD" + "\n… [" + std::to_string(bytes.size() - 65536) +
                          " bytes cut] …\n" + "\xEF\xBF\xBD" + std::string(49151, 't'));
}

TEST(RunPlan, StepsRunInTurnUntilOneFails) {
  TempDir dir;
  tools::RunPidCell cell{0};
  // With steps given, the command text is not run.
  Json r = tools::run_plan(dir.path(), "ignored",
                           {{"sh", "-c", "echo \"$GIT_TERMINAL_PROMPT $LC_ALL $PARVISEL\""},
                            {"sh", "-c", "echo two; exit 4"},
                            {"touch", "never"}},
                           300s, cell);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"output", "output_cut", "seconds", "exit_code"}));
  // A newline is put between the outputs of two steps, which gives the blank line.
  EXPECT_EQ(r["output"], "0 C 1\n\ntwo\n");
  EXPECT_EQ(r["exit_code"], 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));

  r = tools::run_plan(dir.path(), "", {{"sh", "-c", "echo first"}, {"no-such-program-here"}}, 300s, cell);
  // The output of earlier steps is kept beside the error, separator included. The time cannot be
  // foretold, so it is copied from the result.
  EXPECT_EQ(r, Json({{"error", "could not start the command: No such file or directory (os error 2)"},
                     {"output", "first\n\n"},
                     {"seconds", r["seconds"]}}));
}

TEST(RunPlan, CancelDuringAStepStopsThePlan) {
  TempDir dir;
  tools::RunPidCell cell{0};
  std::thread stop = canceller(cell);
  Json r = tools::run_plan(dir.path(), "", {{"sleep", "600"}, {"touch", "never"}}, 300s, cell);
  stop.join();
  EXPECT_EQ(r["signal"], 9);
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));

  // Cancelled between steps: the next step never starts.
  r = tools::run_plan(dir.path(), "", {{"touch", "never"}}, 300s, cell);
  // The cell is used again without a reset and still holds the cancel from above.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"output", "output_cut", "seconds", "cancelled"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

TEST(RunPlan, EachStepGetsWhatIsLeftOfTheTimeoutButAtLeastASecond) {
  using ms = std::chrono::milliseconds;
  // Only 500 ms are left here, which is raised to 1 s; the next case is already past the limit and
  // gets the same.
  EXPECT_EQ(tools::step_budget(300s, ms(299500)), 1s);
  EXPECT_EQ(tools::step_budget(300s, ms(301000)), 1s);
  EXPECT_EQ(tools::step_budget(300s, ms(0)), 300s);
  // 10000 - 8200 = 1800 ms: the rest is not rounded to whole seconds.
  EXPECT_EQ(tools::step_budget(10s, ms(8200)), ms(1800));
}
