#include "core/util/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace process = parvisel::process;

TEST(Process, CollectsOutputsAndStatus) {
  auto r = process::run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);

  auto killed = process::run({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->signal, 9);
  EXPECT_EQ(killed->exit_code, -1);
}

TEST(Process, ChildGetsCleanEnvironmentFolderAndDescriptors) {
  parvisel::test::TempDir dir;
  parvisel::test::EnvGuard token("PARVISEL_TOKEN", "secret");
  int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must still not reach the child
  ASSERT_GE(leaked, 0);
  process::Options options;
  options.cwd = dir.path();
  options.set_env = {{"LC_ALL", "C"}};
  auto r = process::run(
      {"/bin/sh", "-c",
       "pwd; echo \"t=${PARVISEL_TOKEN-unset} l=$LC_ALL\"; ls /proc/self/fd | wc -l; read x; echo \"in=$?\""},
      options);
  ::close(leaked);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, dir.path().string() + "\nt=unset l=C\n4\nin=1\n");  // 0,1,2 and ls's own
}

TEST(Process, MissingProgramIsAPlainFailure) {
  auto r = process::run({"no-such-program-here"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(Process, HelperProgramsAreFoundBesideTheExecutableFirst) {
  parvisel::test::TempDir dir;
  const auto app = dir.write("app/bin/parvisel", "#!/bin/sh\n");
  const auto built = dir.write("build/helper", "#!/bin/sh\n");
  ::chmod(built.c_str(), 0755);
  const auto beside = app.parent_path() / "helper";

  // Nothing beside: the build's copy; a missing build copy too: a plain failure naming the helper.
  EXPECT_EQ(process::helper_program_for(app, "helper", built).value_or(""), built);
  auto missing = process::helper_program_for(app, "helper", dir / "build/gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "helper is missing from this installation");

  // A file beside that cannot run, or a folder of that name, is passed over.
  dir.write("app/bin/helper", "#!/bin/sh\n");
  ::chmod(beside.c_str(), 0644);
  EXPECT_EQ(process::helper_program_for(app, "helper", built).value_or(""), built);
  ::chmod(beside.c_str(), 0755);
  EXPECT_EQ(process::helper_program_for(app, "helper", built).value_or(""), beside);
  EXPECT_EQ(process::helper_program_for(app, "helper", {}).value_or(""), beside);
  dir.mkdir("app/bin/other");
  EXPECT_FALSE(process::helper_program_for(app, "other", {}).has_value());

  // The running test program has no helper beside it: the build's copy.
  EXPECT_EQ(process::helper_program("helper", built).value_or(""), built);
}
