#pragma once
// The agent picker: one row per agent of the account and the control that shows, hides or sets up the
// private agents; and the choice between the picker and the PIN pad. Pure functions of their models;
// built and clicked on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/palette.hpp"
#include "desktop/views/pin_pad.hpp"

namespace parvisel::views {

struct AgentChoice {
  std::string name;
  Face face;
  std::int64_t instance_id = 0;
  std::string state;  // the instance's state text; may be empty
};

struct AgentPickerModel {
  std::vector<AgentChoice> agents;  // in the order the service listed them
  bool pin_set = false;             // the account has a PIN for private agents
  bool private_shown = false;       // private agents are unlocked here and listed
};

// "agent-<i>" calls Actions::choose_agent with that agent's instance id and name; "private" calls
// Actions::lock_private with the two flags.
ui::Element render_agent_picker(const AgentPickerModel& model, const Palette& palette, Actions& actions);

// The label of the "private" control.
std::string_view private_label(bool pin_set, bool private_shown);

// The PIN pad while it is open or waiting, else the picker.
ui::Element render_choosing_agent(const AgentPickerModel& picker, const std::optional<PinPadModel>& pad,
                                  const Palette& palette, Actions& actions);

// What the picker's notice says when the account has no agents and no PIN; service_address is the agent
// service's web address, the same setting the PIN pad names.
std::string no_agents_text(std::string_view service_address);

}  // namespace parvisel::views
