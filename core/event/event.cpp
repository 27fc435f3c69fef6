#include "core/event/event.hpp"

namespace parvisel {

// The kinds' numbers are part of how the window tells them apart.
static_assert(std::variant_size_v<Event::Kind> == 28);
static_assert(std::is_same_v<std::variant_alternative_t<9, Event::Kind>, Event::LinkDown>);
static_assert(std::is_same_v<std::variant_alternative_t<10, Event::Kind>, Event::LiveUp>);
static_assert(std::is_same_v<std::variant_alternative_t<24, Event::Kind>, Event::Problem>);

}  // namespace parvisel
