/*
 * Builds the browser section of the settings: one row for the program, one for how long pointers
 * stay, and one for each capability. The rows mark the current choice by comparing it with the
 * model, and a click sends the new value to Actions without touching the model, so the mark moves
 * when the section is built again from a changed one. capability_levels and browser_choices
 * prepare the data: levels by position in kBrowserCapabilities, and the program list completed
 * with the automatic and the stored entry.
 */
#include "desktop/views/settings_browser.hpp"

#include <filesystem>

#include "desktop/views/app_words.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/clicks.hpp"
#include "desktop/views/outside_text.hpp"
#include "desktop/views/settings_builders.hpp"

namespace parvisel::views {

namespace {

struct PointerChoice {
  std::string_view label;
  std::uint32_t seconds;
};
// The seconds serve both as the value sent and as the one compared with the model; 0 means no
// fading. A stored value other than 0 or 15 leaves both buttons unmarked.
constexpr std::array<PointerChoice, 2> kPointerChoices{{{"stay until dismissed", 0}, {"fade after 15 s", 15}}};

// The last component when it is a plain name, else the whole path.
std::string other_name(const std::string& stored) {
  // "/opt/web/run" gives "run", while "/opt/web/" ends in a separator and has an empty last
  // component, so the whole path is shown.
  std::string last = std::filesystem::path(stored).filename().string();
  if (last.empty() || last == "." || last == "..") return stored;
  return last;
}

ui::Element which_browser(const BrowserSettingsModel& model, const Palette& palette, Actions& actions) {
  // Wraps, and shrinks so that it can: a long list goes onto more lines instead of past the card.
  ui::Element options = render_option_row(palette).flex_wrap().shrink(1).min_w(ui::px(0));
  const auto choices = browser_choices(model.installed, model.path);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Rows are matched by path and not by name. "Automatic" carries an empty path, so it is the
    // marked one when nothing is stored.
    const BrowserChoice& c = choices[i];
    // Display names come from outside: installed programs and the stored path.
    options.add_child(render_choice_button("bpick", i, outside_text(c.name, palette.color(slot::kDanger)),
                                           c.path == model.path, palette)
                          .on_click(click_runs(actions, [path = c.path](Actions& a) { a.pick_browser(path); })));
  }
  return render_setting_row("Which browser", std::string(kWhichBrowserNote), std::move(options), palette);
}

ui::Element pointers(const BrowserSettingsModel& model, const Palette& palette, Actions& actions) {
  ui::Element options = render_option_row(palette);
  for (const auto& p : kPointerChoices) {
    options.add_child(render_option_button(p.label, std::string(p.label), model.point_secs == p.seconds, palette)
                          .on_click(click_runs(actions, [s = p.seconds](Actions& a) { a.set_point_secs(s); })));
  }
  return render_setting_row("Pointers", "When your agent circles something on a page", std::move(options), palette);
}

ui::Element capability(std::size_t k, const BrowserSettingsModel& model, const Palette& palette, Actions& actions) {
  const BrowserCapability& cap = kBrowserCapabilities[k];
  ui::Element options = render_option_row(palette);
  for (std::size_t j = 0; j < kCapabilityLevels.size(); ++j) {
    const config::Level level = kCapabilityLevels[j];
    // The ids of all capability rows share one number range, four to a row: row 2, level 1 gets 9.
    // They stay distinct as long as there are no more than four levels.
    options.add_child(render_choice_button("power", 4 * k + j, std::string(config::level_word(level)),
                                           model.levels[k] == level, palette)
                          .on_click(click_runs(actions, [key = std::string(cap.key), level](Actions& a) {
                            a.set_browser_capability(key, level);
                          })));
  }
  return render_setting_row(std::string(cap.title), std::string(cap.description), std::move(options), palette);
}

}  // namespace

CapabilityLevels capability_levels(const config::BrowserCfg& browser) {
  CapabilityLevels out{};
  // Position k here belongs to the capability at position k of the table, and the rows read it
  // back by the same index, so both must follow one order.
  for (std::size_t k = 0; k < kBrowserCapabilities.size(); ++k) out[k] = browser.level(kBrowserCapabilities[k].key);
  return out;
}

std::vector<BrowserChoice> browser_choices(const std::vector<BrowserChoice>& installed, const std::string& stored) {
  std::vector<BrowserChoice> out{{"Automatic", ""}};
  // An empty stored path is the "Automatic" row already in the list, so it counts as found from
  // the start and adds no "Other" row.
  bool listed = stored.empty();
  for (const auto& b : installed) {
    // A row without a program would read as a second "Automatic".
    if (b.path.empty()) continue;
    out.push_back(b);
    if (b.path == stored) listed = true;
  }
  // A stored program that is not among the installed ones still gets a row, at the end and with
  // its full path, so that the current setting stays visible and marked. With "/opt/web/run"
  // stored and not installed, the row reads "Other: run".
  if (!listed) out.push_back({"Other: " + other_name(stored), stored});
  return out;
}

std::vector<ui::Element> render_browser_section(const BrowserSettingsModel& model, const Palette& palette,
                                                Actions& actions) {
  std::vector<ui::Element> rows;
  rows.push_back(which_browser(model, palette, actions));
  rows.push_back(pointers(model, palette, actions));
  // Capability rows follow the table's order, after the two fixed rows.
  for (std::size_t k = 0; k < kBrowserCapabilities.size(); ++k) rows.push_back(capability(k, model, palette, actions));
  std::vector<ui::Element> out;
  out.push_back(render_section_header(palette.colours[slot::kText], palette.colours[slot::kMuted], "Browser",
                                      "What your agent may do in the browser you share with it."));
  out.push_back(render_section_body(palette, std::move(rows)));
  return out;
}

}  // namespace parvisel::views
