#pragma once
// A shared folder "work" and a private configuration folder, both real and temporary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/transfer/transfer.hpp"
#include "core/util/base64.hpp"
#include "core/util/process.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::transfer::test {

namespace stdfs = std::filesystem;

class Transfer : public ::testing::Test {
 protected:
  parvisel::test::TempDir t;
  parvisel::test::EnvGuard home{"PARVISEL_HOME", (t / "settings").string()};
  stdfs::path work = t.mkdir("work");
  std::vector<Root> roots{{"work", work.string(), "ask"}};

  stdfs::path incoming() const { return t / "settings" / "incoming"; }
  stdfs::path part(std::string_view id) const { return incoming() / (std::string(id) + ".part"); }

  static Result<Json> send(std::string_view id, std::uint64_t offset, std::string_view bytes) {
    return receive(id, offset, base64::encode(bytes));
  }
  // Receives the whole file in one piece and prepares its save with its true digest.
  Result<PreparedSave> received(std::string_view id, std::string_view bytes, std::string_view target,
                                bool create_dirs = false, bool replace = false) {
    PARVISEL_TRY(send(id, 0, bytes));
    auto sum = PARVISEL_TRY(sha256_hex(part(id)));
    return prepare_save(roots, "work", target, id, sum, create_dirs, replace);
  }
  Result<Json> apply(std::string_view target, const Save& save, bool create_dirs = false) {
    return apply_save(roots, "work", target, create_dirs, save);
  }
  // A FIFO nobody writes to: reading it the ordinary way would wait forever.
  static void make_fifo(const stdfs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }

  static std::string sh(const std::string& command) {
    auto ran = process::run({"/bin/sh", "-c", command});
    EXPECT_TRUE(ran && ran->exit_code == 0) << command << ": " << (ran ? ran->err : ran.error());
    return ran ? ran->out : std::string();
  }
};

inline std::string error_of(const auto& result) { return result ? std::string("(no error)") : result.error(); }

}  // namespace parvisel::transfer::test
