#pragma once
// The messages of a thread's room and their reactions, with the compact JSON form they are kept in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::plane {

// The summary of one emoji reaction on a message.
struct Reaction {
  std::string emoji;
  std::int64_t count = 0;
  bool mine = false;  // this computer's seat is among those that reacted

  bool operator==(const Reaction&) const = default;
};

// One message of a thread's room; fields in the order they are written.
struct Msg {
  std::int64_t seq = 0;  // later messages have higher numbers
  std::int64_t seat_id = 0;
  std::string kind;
  std::string body;
  std::string channel;
  std::string from;
  std::string created_at;  // as the service gives it
  std::vector<Reaction> reactions;

  bool operator==(const Msg&) const = default;
};

// Compact JSON: one object, or an array of them ("[]" when empty).
std::string write_msg(const Msg& msg);
std::string write_msgs(const std::vector<Msg>& msgs);

// Reads an array of messages strictly; any broken rule fails the whole list.
Result<std::vector<Msg>> read_msgs(std::string_view text);

// One entry of the service's reactions list: nothing without a non-empty "emoji"; a count that is not a
// non-negative 64-bit integer is 0, a "mine" that is not a boolean is false.
std::optional<Reaction> reaction_of(const Json& value);
// The entries of a reactions list that give a reaction, in order; anything but an array gives none.
std::vector<Reaction> reactions_of(const Json& list);

}  // namespace parvisel::plane
