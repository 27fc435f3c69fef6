#pragma once
// Block and flexbox layout of an element tree at a window size. Every element gets its border box in
// window coordinates (Element::laid); vertical scrollers read and clamp their offsets by id.
#include <QSizeF>

#include <string>
#include <unordered_map>

#include "desktop/ui/element.hpp"
#include "desktop/ui/text_layout.hpp"

namespace parvisel::ui {

using ScrollOffsets = std::unordered_map<std::string, float>;

// The text look of a tree that sets nothing itself.
TextLook default_text_look();

// Lays the tree out in a window of the given logical size. Offsets of scrollers without an id stay 0;
// offsets past the end are clamped and written back. Last, an element shown only with another is hidden
// while that one's top is out of view (Style::shown_with): outside a scroller around it or the window, or
// under anything drawn after it, such as an overlay.
void layout(Element& root, QSizeF window, ScrollOffsets& scroll, const TextLook& base = default_text_look());

// Whether the element draws anything of its own, and so hides what lies under it.
bool paints(const Element& e);

// Moves an element and everything inside it.
void shift(Element& e, QPointF delta);

}  // namespace parvisel::ui
