#pragma once
// What the tests of the side bar and the settings panel share: an Actions that writes down each intent of
// these panels as one line, and small readers of built trees (which option is selected, texts by id).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"
#include "tests/desktop/views/road_support.hpp"
#include "tests/desktop/views/tree_probe.hpp"

namespace parvisel::test {

class PanelActions : public Actions {
 public:
  std::vector<std::string> log;
  int redraws = 0;

  void redraw() override { ++redraws; }
  void switch_agent() override { log.push_back("switch_agent"); }
  void sign_out() override { log.push_back("sign_out"); }
  void set_theme(std::optional<std::size_t> i) override {
    log.push_back("set_theme " + (i ? std::to_string(*i) : std::string("none")));
  }
  void match_system() override { log.push_back("match_system"); }
  void set_layout(bool bubbles) override { log.push_back(bubbles ? "set_layout bubbles" : "set_layout columns"); }
  void reload_config() override { log.push_back("reload_config"); }
  void toggle_pause() override { log.push_back("toggle_pause"); }
  void check_updates(bool manual) override { log.push_back(manual ? "check_updates manual" : "check_updates"); }
  void install_update() override { log.push_back("install_update"); }
  void open_page(std::string address) override { log.push_back("open_page " + address); }
  void share_folder_dialog() override { log.push_back("share_folder_dialog"); }
  void set_folder_mode(std::string share, config::Mode mode) override {
    log.push_back("set_folder_mode " + share + " " + std::string(config::mode_word(mode)));
  }
  void unshare_folder(std::string share) override { log.push_back("unshare_folder " + share); }
  void pick_browser(std::string path) override { log.push_back("pick_browser " + path); }
  void set_browser_capability(std::string key, config::Level level) override {
    log.push_back("set_browser_capability " + key + " " + std::string(config::level_word(level)));
  }
  void set_point_secs(std::uint32_t s) override { log.push_back("set_point_secs " + std::to_string(s)); }
  void set_browser_enabled(bool on) override {
    log.push_back(on ? "set_browser_enabled on" : "set_browser_enabled off");
  }
  void start_browser() override { log.push_back("start_browser"); }
  void launch_browser() override { log.push_back("launch_browser"); }
  void restart_browser() override { log.push_back("restart_browser"); }
  void browser_idle_bar() override { log.push_back("browser_idle_bar"); }

  std::vector<std::string> take() { return std::exchange(log, {}); }
};

inline std::shared_ptr<PanelActions> panel_actions() { return std::make_shared<PanelActions>(); }

// An option chip is selected when it stands on the accent.
inline bool chip_selected(const ui::Element& root, std::string_view id, const Palette& palette) {
  const ui::Element* e = ui::find(root, id);
  EXPECT_NE(e, nullptr) << id;
  return e && e->style().background == palette.color(slot::kAccent);
}

// The ids among `ids` whose chips are selected; ids that are not in the tree are passed over.
inline std::vector<std::string> selected_among(const ui::Element& root, const std::vector<std::string>& ids,
                                               const Palette& palette) {
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (ui::find(root, id) && chip_selected(root, id, palette)) out.push_back(id);
  return out;
}

// "name-first" .. "name-(first+count-1)".
inline std::vector<std::string> indexed_ids(std::string_view name, std::uint64_t first, std::uint64_t count) {
  std::vector<std::string> out;
  for (std::uint64_t i = first; i < first + count; ++i) out.push_back(std::string(name) + "-" + std::to_string(i));
  return out;
}

// The texts under the element with that id, joined by "|"; empty when there is none.
inline std::string texts_under(const ui::Element& root, std::string_view id) {
  const ui::Element* e = ui::find(root, id);
  return e ? texts(*e) : std::string();
}

}  // namespace parvisel::test
