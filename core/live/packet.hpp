#pragma once
// The relay's wire form: socket.io packets inside engine.io (protocol 4) text frames.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/json.hpp"

namespace parvisel::live {

struct Packet {
  enum class Kind { Open, Ping, Connected, Refused, Event, Closed, Ignored };
  Kind kind = Kind::Ignored;
  std::uint64_t wait_ms = 0;  // Open: ping interval + ping time-out (saturating)
  std::string message;        // Refused: the relay's message
  std::string name;           // Event: its name (empty when the first element is not text)
  Json data;                  // Event: its data (null when missing)
};

// The websocket address of a relay base: trailing "/" removed, http(s) turned into ws(s), path appended.
std::string socket_url(std::string_view relay);

// Reads one received text frame.
Packet parse(std::string_view frame);

// An integer field of a relay event: a JSON integer within the signed 64-bit range, or a text holding a
// decimal integer with an optional sign; 0 for anything else.
std::int64_t int_field(const Json& data, std::string_view key);

}  // namespace parvisel::live
