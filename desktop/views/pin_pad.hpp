#pragma once
// The PIN pad that unlocks the private agents or chooses the account's PIN: heading by step, progress
// dots, the message line, the keys and "Cancel"; and the words its keyboard keys send. Pure functions of
// their models; built, clicked and keyed on the main thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ui/element.hpp"
#include "desktop/ui/events.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

enum class PinMode : std::uint8_t { Unlock, Choose, Confirm };

inline constexpr std::size_t kPinMinDigits = 4;
inline constexpr std::size_t kPinMaxDigits = 8;

// The pad as drawn: how many digits are entered, never which.
struct PinPadModel {
  PinMode mode = PinMode::Unlock;
  std::size_t digits = 0;
  bool waiting = false;         // the service's answer is awaited
  std::string message;          // the last problem; empty shows nothing
  std::string service_address;  // the agent service's web address, named while choosing a PIN
  std::optional<ui::FocusHandle> focus;  // the pad's keyboard focus, owned by the root view
};

// Keys call Actions::pin_key with "0".."9", "back" and "enter" ("pin-ok"); "pin-cancel" calls
// Actions::close_pin_pad. The pad element ("pin-pad") tracks the focus handle and turns the keys of
// pin_key_word into Actions::pin_key, stopping them there; other keys go on to the rest of the window.
ui::Element render_pin_pad(const PinPadModel& model, const Palette& palette, Actions& actions);

// The body text of the Choose step.
std::string choose_pin_body(std::string_view service_address);

// The word a key of the keyboard sends to the pad ("0".."9", "enter", "back", "cancel"), or none for a key
// the pad leaves to the rest of the window. Keys held with Control, Alt or Meta are the window's shortcuts.
std::optional<std::string> pin_key_word(std::string_view key_name, const ui::Modifiers& modifiers = {});

}  // namespace parvisel::views
