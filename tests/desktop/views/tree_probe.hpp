#pragma once
// Looking into built element trees: texts under an element, elements by id, and a recording Actions.
#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"

namespace parvisel::test {

// Every text under e, in tree order, joined by "|".
inline void collect_texts(const ui::Element& e, std::string& out) {
  if (e.kind() == ui::Element::Kind::Text) {
    if (!out.empty()) out += '|';
    out += e.text();
  }
  for (const auto& c : e.kids()) collect_texts(c, out);
}
inline std::string texts(const ui::Element& e) {
  std::string out;
  collect_texts(e, out);
  return out;
}

inline void collect(const ui::Element& e, std::string_view id, std::vector<const ui::Element*>& out) {
  if (e.id_text() == id) out.push_back(&e);
  for (const auto& c : e.kids()) collect(c, id, out);
}
inline std::vector<const ui::Element*> find_all(const ui::Element& root, std::string_view id) {
  std::vector<const ui::Element*> out;
  collect(root, id, out);
  return out;
}

// The first element under e whose own text is `text`, else nullptr.
inline const ui::Element* text_element(const ui::Element& e, std::string_view text) {
  if (e.kind() == ui::Element::Kind::Text && e.text() == text) return &e;
  for (const auto& c : e.kids())
    if (const auto* hit = text_element(c, text)) return hit;
  return nullptr;
}

// The nearest ancestor-or-self on the path to `target` that sets a text colour.
inline std::optional<QColor> colour_of(const ui::Element& root, const ui::Element* target) {
  std::optional<QColor> found;
  std::function<bool(const ui::Element&, std::optional<QColor>)> walk = [&](const ui::Element& e,
                                                                             std::optional<QColor> inherited) {
    if (e.style().text.color) inherited = e.style().text.color;
    if (&e == target) {
      found = inherited;
      return true;
    }
    for (const auto& c : e.kids())
      if (walk(c, inherited)) return true;
    return false;
  };
  walk(root, std::nullopt);
  return found;
}

// The nearest family set on the path to `target`.
inline std::optional<QString> family_of(const ui::Element& root, const ui::Element* target) {
  std::optional<QString> found;
  std::function<bool(const ui::Element&, std::optional<QString>)> walk = [&](const ui::Element& e,
                                                                              std::optional<QString> inherited) {
    if (e.style().text.family) inherited = e.style().text.family;
    if (&e == target) {
      found = inherited;
      return true;
    }
    for (const auto& c : e.kids())
      if (walk(c, inherited)) return true;
    return false;
  };
  walk(root, std::nullopt);
  return found;
}

// Records the answers the cards give.
struct RecordingActions : Actions {
  std::vector<std::pair<std::string, int>> requests;
  std::vector<std::pair<std::string, std::string>> questions;
  std::vector<std::pair<std::string, bool>> previews;
  std::function<void()> on_answer;
  int redraws = 0;
  void redraw() override { ++redraws; }
  void answer_request(std::string id, int choice) override {
    requests.emplace_back(std::move(id), choice);
    if (on_answer) on_answer();
  }
  void answer_question(std::string id, std::string word) override {
    questions.emplace_back(std::move(id), std::move(word));
    if (on_answer) on_answer();
  }
  void show_whole_preview(std::string id, bool shown) override { previews.emplace_back(std::move(id), shown); }
};

}  // namespace parvisel::test
