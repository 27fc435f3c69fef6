/*
 * Makes the elements that carry content of their own, and finds elements by id. Each factory sets
 * the kind and fills the private fields that go with it, leaving style and children to the chained
 * builders. Children are held by value, so moving an element takes its subtree along.
 */
#include "desktop/ui/element.hpp"

namespace parvisel::ui {

// Moves field by field: a field added to Element must be added here too, or the target keeps its
// old value.
Element& Element::operator=(Element&& other) noexcept {
  if (this == &other) return *this;
  kind_ = other.kind_;
  id_ = std::move(other.id_);
  style_ = std::move(other.style_);
  children_ = std::move(other.children_);
  handlers_ = std::move(other.handlers_);
  attachments_ = std::move(other.attachments_);
  text_ = std::move(other.text_);
  runs_ = std::move(other.runs_);
  image_ = std::move(other.image_);
  svg_key_ = other.svg_key_;
  svg_text_ = other.svg_text_;
  prepaint_ = std::move(other.prepaint_);
  paint_ = std::move(other.paint_);
  laid = std::move(other.laid);
  return *this;
}

Element text(std::string content) {
  Element e(Element::Kind::Text);
  e.text_ = std::move(content);
  return e;
}

Element styled_text(std::string content, std::vector<TextRun> runs) {
  Element e(Element::Kind::Text);
  e.text_ = std::move(content);
  e.runs_ = std::move(runs);
  return e;
}

Element img(std::filesystem::path path) {
  Element e(Element::Kind::Image);
  // The null QImage is what makes from_file() true.
  e.image_ = std::make_shared<const ImageSource>(ImageSource{std::move(path), QImage()});
  return e;
}

Element img(QImage image) {
  Element e(Element::Kind::Image);
  e.image_ = std::make_shared<const ImageSource>(ImageSource{{}, std::move(image)});
  return e;
}

Element svg(std::string_view key, std::string_view svg_text) {
  Element e(Element::Kind::Svg);
  e.svg_key_ = key;
  e.svg_text_ = svg_text;
  return e;
}

Element canvas(std::function<void(const QRectF&, const QRectF&)> prepaint,
               std::function<void(QPainter&, const QRectF&)> paint) {
  Element e(Element::Kind::Canvas);
  e.prepaint_ = std::move(prepaint);
  e.paint_ = std::move(paint);
  return e;
}

// Depth first, parent before children; the pointer leads into root's own tree and lasts no longer
// than that element.
const Element* find(const Element& root, std::string_view id) {
  if (root.id_text() == id) return &root;
  for (const auto& c : root.kids()) {
    if (const Element* hit = find(c, id)) return hit;
  }
  return nullptr;
}

}  // namespace parvisel::ui
