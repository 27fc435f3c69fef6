// Another program holding config.json's lock (another copy of the application saving, say) while the
// application starts and quits: the window comes up, and Ctrl+Q or SIGTERM ends the program, while the
// lock is still held.
#include <signal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "tests/desktop/shell/other_copys_lock.hpp"
#include "tests/e2e/e2e_fixture.hpp"

using namespace parvisel;
using namespace parvisel::e2e;

namespace {

struct Quit {
  const char* name;
  bool by_signal;  // SIGTERM, else Ctrl+Q
};

void PrintTo(const Quit& q, std::ostream* os) { *os << q.name; }

// The changes the program said it could not write as it quit.
std::vector<std::string> not_written(const std::string& err) {
  const std::string said = "parvisel: not written to config.json (it was still locked or busy when Parvisel quit): ";
  const size_t at = err.find(said);
  if (at == std::string::npos) return {};
  std::vector<std::string> names;
  std::istringstream list(err.substr(at + said.size(), err.find('\n', at) - at - said.size()));
  for (std::string name; std::getline(list >> std::ws, name, ',');) names.push_back(name);
  return names;
}

class HeldLockTest : public E2eTest, public ::testing::WithParamInterface<Quit> {};

TEST_P(HeldLockTest, TheWindowComesUpAndTheQuitEndsTheProgramWhileTheLockIsHeld) {
  ServiceProc service(logs_);
  ASSERT_TRUE(service.ok());
  Config config;
  config.id_base = service.base();
  config.name = "studio";
  dir_.write("home/config.json", config::to_text(config));
  // Held until the test ends; the holder prints once it has the lock.
  auto holder = Proc::start({"flock", "--exclusive", home_.string(), "-c", "echo held; exec sleep 600"}, {},
                            logs_ / "lock-out.txt", logs_ / "lock-err.txt");
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(eventually([&] { return test::slurp(logs_ / "lock-out.txt") == "held\n"; }, 30s))
      << test::slurp(logs_ / "lock-err.txt");

  auto app = start(service.base());
  ASSERT_TRUE(app->started()) << app->start_error();
  ASSERT_TRUE(app->wait_for("signin", 30s)) << "no window while another program holds the lock\n" << app->err();
  shot("window");
  // A bigger text size is written on the saver, which then waits for the lock.
  ASSERT_TRUE(app->key("ctrl+equal"));
  ASSERT_TRUE(eventually([&] { return shell::lock_waited_for(home_); }, 30s)) << "the text size's write never waited";

  if (GetParam().by_signal) {
    ASSERT_EQ(::kill(app->proc().pid(), SIGTERM), 0);
  } else {
    ASSERT_TRUE(app->key("ctrl+q"));
  }
  const auto ended = app->proc().wait_end(30s);
  ASSERT_TRUE(ended.has_value()) << "the program did not end while the lock was held\n" << app->err();
  EXPECT_EQ(ended->exit_code, 0) << app->err();
  EXPECT_TRUE(holder->running()) << "the lock was let go before the program ended";
  // The quit may also save the window's placement: the text size must be among the changes named.
  EXPECT_TRUE(std::ranges::count(not_written(app->err()), "zoom") == 1) << app->err();
  EXPECT_EQ(Config::load_from(home_ / "config.json"), config) << "nothing was written past the lock";
}

INSTANTIATE_TEST_SUITE_P(Quits, HeldLockTest, ::testing::Values(Quit{"ctrl_q", false}, Quit{"sigterm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
