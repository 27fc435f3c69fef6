#pragma once
// The find bar floating over the chat column: the query input, the counter, previous / next / close, and
// under them the rows of the hits, each naming who wrote the message, when, and the words around the
// match. A pure function of its model, built on the main thread inside a frame; the find state (hits,
// selection, stepping, the service search) is the root view's, copied into the model.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/find/find.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

inline constexpr std::string_view kFindPlaceholder = "Find in this conversation";
inline constexpr std::size_t kFindRows = 60;
// Actions of the bar's key context, bound to the arrow keys by find_bar_bindings.
inline constexpr std::string_view kFindPreviousAction = "find::Previous";
inline constexpr std::string_view kFindNextAction = "find::Next";

// One hit as the bar shows it: loaded is false for a hit that only the service search found.
struct FoundHit {
  find::Hit hit;
  bool loaded = true;
};

struct FindBarModel {
  const ui::Input* input = nullptr;  // the root view's find input
  std::string query;                 // its text now
  std::vector<FoundHit> hits;        // newest first
  std::size_t selected = 0;
  bool stepping = false;             // a hit has been shown since the last query change
  bool service_search = false;       // a service search is due or running
  std::string agent_name;            // the agent look's name, for the agent's hits
};

// The hits of the find state that may be drawn: none when they were found in another room than the one
// open now (or no room is open), and no loaded hit whose item lies past the transcript's end.
std::vector<FoundHit> hits_to_show(std::vector<FoundHit> hits, std::optional<std::int64_t> hits_room,
                                   std::optional<std::int64_t> open_room, std::size_t item_count);

// "{} of {}", "{} of {}+", "searching…", "no matches", or nothing for an empty query.
std::string find_counter(std::string_view query, std::size_t hits, std::size_t selected, bool service_search);

// The hit a step (-1 back, +1 forward) shows: the selected one itself on the first step after a query,
// then the neighbour, wrapping around; none without hits.
std::optional<std::size_t> step_target(std::size_t selected, std::size_t hits, bool stepping, int step);

// "you", the agent's name or the sender's; the hour and minute of a loaded hit's time, or its date and
// time followed by " · earlier" for an older one; empty when the time text is too short.
std::string hit_who(const find::Who& who, std::string_view agent_name);
std::string hit_time(std::string_view at, bool loaded);

// Up and Down in the bar step through the hits.
std::vector<ui::KeyBinding> find_bar_bindings();

ui::Element render_find_bar(const FindBarModel& model, const Palette& palette, Actions& actions);
// The find bar's query field, which the switcher's query input takes too: box (placed and sized by the
// caller) dressed as the input's frame around the input, when there is one.
ui::Element render_query_field(ui::Element box, const ui::Input* input, ui::InputProps props, const Palette& palette);
std::vector<ui::Element> render_hit_rows(const FindBarModel& model, const Palette& palette, Actions& actions);

}  // namespace parvisel::views
