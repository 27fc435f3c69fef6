/*
 * Gives tests real git repositories in a temporary folder, and scripts that show whether something
 * ran them. Environment variables stand in for the machine's git settings, repo() builds on git(),
 * and trap() plants a script whose mark ran() looks for under the same name.
 */
#pragma once
// Repositories that see no configuration of this machine and carry fixed names and dates.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/process.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::test {

class GitTest : public ::testing::Test {
 protected:
  EnvGuard global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  EnvGuard system_{"GIT_CONFIG_NOSYSTEM", "1"};
  // With global and system settings shut out, commits need their identity from here.
  EnvGuard author_{"GIT_AUTHOR_NAME", "Owner"};
  EnvGuard author_mail_{"GIT_AUTHOR_EMAIL", "owner@example.com"};
  EnvGuard committer_{"GIT_COMMITTER_NAME", "Owner"};
  EnvGuard committer_mail_{"GIT_COMMITTER_EMAIL", "owner@example.com"};
  // A commit's id covers its dates, so fixed ones keep ids repeatable.
  EnvGuard author_date_{"GIT_AUTHOR_DATE", "2024-05-01T12:00:00Z"};
  EnvGuard committer_date_{"GIT_COMMITTER_DATE", "2024-05-01T12:00:00Z"};
  TempDir dir_;

  std::string git(const std::filesystem::path& in, std::vector<std::string> args) {
    // {"add", "README"} becomes git -C <in> add README, leaving the test's own working directory
    // alone.
    args.insert(args.begin(), {"git", "-C", in.string()});
    auto r = process::run(args);
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 0) << r->err;
    return r ? r->out : "";
  }

  // A repository with one commit of README.
  std::filesystem::path repo(std::string_view name) {
    auto path = dir_.mkdir(name);
    git(path, {"init", "-q", "-b", "main"});
    dir_.write(std::string(name) + "/README", "hello\n");
    git(path, {"add", "README"});
    git(path, {"commit", "-q", "-m", "first"});
    return path;
  }

  // A script that leaves a mark beside the repositories when anything runs it.
  std::string trap(std::string_view name) {
    // trap("clean") touches ran-clean, then cat passes its input through, so as a filter it leaves
    // content unchanged.
    auto script = dir_.write(std::string("traps/") + std::string(name),
                             "#!/bin/sh\ntouch " + (dir_ / "ran").string() + "-" + std::string(name) + "\ncat\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  }
  // Stays true once the mark exists, so check for false before provoking a run.
  bool ran(std::string_view name) {
    return std::filesystem::exists(dir_.path().string() + "/ran-" + std::string(name));
  }
};

}  // namespace parvisel::test
