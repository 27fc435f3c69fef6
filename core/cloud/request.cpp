/*
 * Translates a viewer command into the path and JSON body of one post, without sending it. A visit
 * picks the branch by the command's type: page actions and sizing go to the control path, pointer
 * and keyboard input to the input path. Helpers first bring floats into a form that JSON or an
 * unsigned integer can hold.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "core/cloud/cloud.hpp"
#include "core/util/text.hpp"

namespace parvisel::cloud {

namespace {

using viewer::Command;

constexpr std::string_view kControl = "/browser/control";
constexpr std::string_view kInput = "/browser/input";

// JSON has no form for infinity or not-a-number, so these go out as null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// The float's own shortest digits, so a scale of 1.1 goes out as 1.1 and not as its widened double.
Json number(float v) {
  if (!std::isfinite(v)) return Json();
  char buf[32];
  // Without a precision, to_chars writes the fewest digits that read back as the same float: 1.1f
  // gives "1.1", while a plain cast would give about 1.10000002. It adds no terminator, hence the
  // string built for strtod.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return Json(static_cast<double>(v));
  return Json(std::strtod(std::string(buf, end).c_str(), nullptr));
}

// Negative and not-a-number give 0, too large the largest value.
std::uint32_t saturate(float v) {
  // Not-a-number fails every comparison, so the negated test catches it; "v <= 0" would let it
  // through to the cast, which is undefined for it.
  if (!(v > 0)) return 0;
  // This is 2^32, which a float holds exactly; the largest 32-bit value itself would round up to
  // it.
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

Json viewport(const Command::Resize& r) {
  const float s = r.scale > 0 ? r.scale : 1.0f;
  // Panel pixels become page units: 1500 at scale 1.5 gives 1000, and 300 gives 200, raised to
  // 320. The division uses the full scale even where the scale sent is capped: 3000 at scale 3
  // gives width 1000 with scale 2.
  const std::uint32_t w = std::clamp<std::uint32_t>(saturate(static_cast<float>(r.width) / s), 320, 2560);
  const std::uint32_t h = std::clamp<std::uint32_t>(saturate(static_cast<float>(r.height) / s), 320, 3000);
  return Json{{"action", "viewport"}, {"width", w}, {"height", h}, {"scale", number(std::min(s, 2.0f))}, {"fit", true}};
}

Post control(Json body) { return Post{std::string(kControl), std::move(body)}; }
Post input(Json body) { return Post{std::string(kInput), std::move(body)}; }

}  // namespace

std::optional<Post> request(const Command& command) {
  return std::visit(
      [](const auto& c) -> std::optional<Post> {
        using K = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<K, Command::Navigate>) {
          return control(Json{{"action", "navigate"}, {"url", std::string(text::trim(c.text))}});
        } else if constexpr (std::is_same_v<K, Command::Back>) {
          return control(Json{{"action", "back"}});
        } else if constexpr (std::is_same_v<K, Command::Forward>) {
          return control(Json{{"action", "forward"}});
        } else if constexpr (std::is_same_v<K, Command::Reload>) {
          return control(Json{{"action", "reload"}});
        } else if constexpr (std::is_same_v<K, Command::Click>) {
          return input(Json{{"type", "click"}, {"x", number(c.x)}, {"y", number(c.y)}, {"count", c.count}});
        } else if constexpr (std::is_same_v<K, Command::Wheel>) {
          return input(Json{
              {"type", "wheel"}, {"x", number(c.x)}, {"y", number(c.y)}, {"dx", number(c.dx)}, {"dy", number(c.dy)}});
        } else if constexpr (std::is_same_v<K, Command::Text>) {
          // Sent untrimmed, unlike the address above, since blanks can be part of what is typed.
          return input(Json{{"type", "text"}, {"text", c.text}});
        } else if constexpr (std::is_same_v<K, Command::Key>) {
          return input(Json{{"type", "key"}, {"key", c.key}, {"modifiers", c.modifiers}});
        } else if constexpr (std::is_same_v<K, Command::Resize>) {
          return control(viewport(c));
        } else if constexpr (std::is_same_v<K, Command::Take>) {
          return control(Json{{"action", "take"}});
        } else if constexpr (std::is_same_v<K, Command::Release>) {
          return control(Json{{"action", "release"}});
        } else {
          // A command type added without its own branch stops the build here instead of silently
          // giving no post.
          static_assert(std::is_same_v<K, Command::Stop>);
          return std::nullopt;
        }
      },
      command.kind);
}

}  // namespace parvisel::cloud
