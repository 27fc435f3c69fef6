#pragma once
// What an avatar shows of an agent's look. Pure.
#include "core/look/look.hpp"
#include "desktop/views/icons.hpp"

namespace parvisel::views {

// The look's initials, cached picture and accent.
Face face_of(const look::Look& look);

}  // namespace parvisel::views
