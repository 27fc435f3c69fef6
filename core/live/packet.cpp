/*
 * Turns relay text frames into Packets without keeping any state between frames. The first
 * character gives the engine.io type, and for a message, type 4, the second gives the socket.io
 * type; the rest is read as JSON where the type carries data. Frames of no known form come out as
 * Ignored, so parse has no error result. The caller builds the address with socket_url and picks
 * numbers out of an event's data with int_field.
 */
#include "core/live/packet.hpp"

#include <charconv>
#include <limits>

namespace parvisel::live {

namespace {

// These stand in, in milliseconds, when the open packet lacks a value or gives one that is not an
// unsigned integer.
constexpr std::uint64_t kPingInterval = 25000;
constexpr std::uint64_t kPingTimeout = 20000;

std::uint64_t non_negative(const Json& open, std::string_view key, std::uint64_t fallback) {
  const Json* value = json::find(open, key);
  if (value == nullptr) return fallback;
  return json::as_u64(*value).value_or(fallback);
}

Packet of(Packet::Kind kind) {
  Packet p;
  p.kind = kind;
  return p;
}

}  // namespace

// A base with another scheme, or with none, is kept as it stands before the path is appended.
std::string socket_url(std::string_view relay) {
  while (!relay.empty() && relay.back() == '/') relay.remove_suffix(1);
  std::string url;
  if (relay.starts_with("https://"))
    url = "wss://" + std::string(relay.substr(8));
  else if (relay.starts_with("http://"))
    url = "ws://" + std::string(relay.substr(7));
  else
    url = std::string(relay);
  return url + "/socket.io/?EIO=4&transport=websocket";
}

Packet parse(std::string_view frame) {
  if (frame.empty()) return of(Packet::Kind::Ignored);
  switch (frame[0]) {
    case '0': {
      Packet p = of(Packet::Kind::Open);
      Json open = json::parse_strict(frame.substr(1)).value_or(Json());
      const std::uint64_t interval = non_negative(open, "pingInterval", kPingInterval);
      const std::uint64_t timeout = non_negative(open, "pingTimeout", kPingTimeout);
      // Tested before adding, since an unsigned sum would wrap to a short wait. The defaults give
      // 25000 + 20000 = 45000.
      const bool overflow = interval > std::numeric_limits<std::uint64_t>::max() - timeout;
      p.wait_ms = overflow ? std::numeric_limits<std::uint64_t>::max() : interval + timeout;
      return p;
    }
    case '1': return of(Packet::Kind::Closed);
    case '2': return of(Packet::Kind::Ping);
    case '4': break;
    default: return of(Packet::Kind::Ignored);
  }
  // A lone "4" has no second character to read.
  if (frame.size() < 2) return of(Packet::Kind::Ignored);
  switch (frame[1]) {
    case '0': return of(Packet::Kind::Connected);
    case '1': return of(Packet::Kind::Closed);
    case '2': {
      std::string_view rest = frame.substr(2);
      // Skips whatever stands between the type and the array, such as an acknowledgement number:
      // 4217["x",5] gives the name x and the data 5.
      size_t bracket = rest.find('[');
      if (bracket != std::string_view::npos) rest = rest.substr(bracket);
      auto value = json::parse_strict(rest);
      if (!value || !value->is_array() || value->empty()) return of(Packet::Kind::Ignored);
      Packet p = of(Packet::Kind::Event);
      if ((*value)[0].is_string()) p.name = (*value)[0].get<std::string>();
      if (value->size() > 1) p.data = std::move((*value)[1]);
      return p;
    }
    case '4': {
      // A connect error ends the connection whatever follows; the object only lends its message.
      Packet p = of(Packet::Kind::Refused);
      auto value = json::parse_strict(frame.substr(2));
      p.message = value ? json::string_at(*value, "message").value_or("refused") : "refused";
      return p;
    }
    default: return of(Packet::Kind::Ignored);
  }
}

// The number 7 and the texts "7" and "+7" all give 7, while "7.0", " 7" and "" give 0. A caller
// cannot tell a real 0 from an unreadable field.
std::int64_t int_field(const Json& data, std::string_view key) {
  const Json* value = json::find(data, key);
  if (value == nullptr) return 0;
  if (json::is_integer(*value)) return json::as_i64(*value).value_or(0);
  if (!value->is_string()) return 0;
  const std::string& text = value->get_ref<const std::string&>();
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  // Read as unsigned, so the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // More digits than an unsigned 64-bit value can hold also give 0.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
  constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
  if (!negative) return magnitude > max ? 0 : static_cast<std::int64_t>(magnitude);
  if (magnitude > max + 1) return 0;
  // The magnitude 9223372036854775808 has no positive signed form to negate, so the lowest value
  // is returned directly.
  return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

}  // namespace parvisel::live
