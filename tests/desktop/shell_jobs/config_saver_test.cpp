// The worker that writes config.json for the window: the newest write of each kind, in turn, none lost at
// the end.
#include "desktop/shell/config_saver.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace parvisel::shell {
namespace {

TEST(ConfigSaver, AWaitingWriteIsReplacedByTheNextOfItsKindAndTheRestRunInTurn) {
  std::mutex mutex;
  std::vector<std::string> ran;
  auto write = [&](const std::string& name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
      return Status{};
    };
  };
  std::promise<void> started;
  std::promise<void> go;
  {
    ConfigSaver saver;
    saver.post("slow", [&] {
      started.set_value();
      go.get_future().wait();
      return write("slow")();
    });
    started.get_future().wait();  // the worker is busy: what comes now waits
    saver.post("window", write("window 1"));
    saver.post("zoom", write("zoom 1"));
    saver.post("window", write("window 2"));
    saver.post("slow", write("slow again"));
    saver.post("window", write("window 3"));
    go.set_value();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"slow", "window 3", "zoom 1", "slow again"}));
}

}  // namespace
}  // namespace parvisel::shell
