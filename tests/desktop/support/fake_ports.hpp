#pragma once
// Stand-ins for the desktop around the window, for tests of the root view: each records what it was
// asked, and the tray hands out the clicks a test queues.
#include <string>
#include <utility>
#include <vector>

#include "desktop/shell/ports.hpp"

namespace parvisel::test {

class FakeTray final : public shell::Tray {
 public:
  void show_texts(const shell::TrayTexts& t) override { texts.push_back(t); }
  std::vector<shell::TrayCommand> take_commands() override { return std::exchange(clicks, {}); }
  void set_palette(const Palette& p) override { palette = p.name; }
  void show_message(std::string_view title, std::string_view body) override {
    balloons.emplace_back(std::string(title), std::string(body));
  }

  std::vector<shell::TrayTexts> texts;              // every show_texts call, in order
  std::vector<shell::TrayCommand> clicks;           // queued by the test, taken by the poll
  std::string_view palette;                         // the last palette's name
  std::vector<std::pair<std::string, std::string>> balloons;
};

class FakeBadge final : public shell::Badge {
 public:
  void set_count(unsigned count) override { counts.push_back(count); }
  std::vector<unsigned> counts;
};

class FakeNotifier final : public shell::Notifier {
 public:
  void notify(std::string_view title, std::string_view body) override {
    shown.emplace_back(std::string(title), std::string(body));
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

class FakeOpener final : public shell::Opener {
 public:
  bool open(std::string_view address) override {
    opened.emplace_back(address);
    return answer;
  }
  std::vector<std::string> opened;
  bool answer = true;
};

}  // namespace parvisel::test
