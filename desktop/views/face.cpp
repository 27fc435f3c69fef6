/*
 * Builds an avatar's face from a look, deriving only the initials.
 */
#include "desktop/views/face.hpp"

namespace parvisel::views {

Face face_of(const look::Look& look) { return Face{look::initials(look.name), look.avatar, look.accent}; }

}  // namespace parvisel::views
