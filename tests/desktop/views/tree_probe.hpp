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

#include "core/chat/item.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/views/actions.hpp"

namespace parvisel::test {

// A service message as the transcript holds it.
inline chat::Item message(std::int64_t seq, std::string kind, std::string body, std::string from = "") {
  plane::Msg m;
  m.seq = seq;
  m.kind = std::move(kind);
  m.body = std::move(body);
  m.from = std::move(from);
  return chat::Item{chat::Item::Message{std::move(m)}};
}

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

// The value of a text property nearest to `target` on its path from the root, as `pick` reads it.
template <class T, class Pick>
std::optional<T> inherited_at(const ui::Element& root, const ui::Element* target, Pick pick) {
  std::optional<T> found;
  std::function<bool(const ui::Element&, std::optional<T>)> walk = [&](const ui::Element& e,
                                                                       std::optional<T> inherited) {
    if (const auto& own = pick(e.style().text)) inherited = own;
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

inline std::optional<QColor> colour_of(const ui::Element& root, const ui::Element* target) {
  return inherited_at<QColor>(root, target, [](const auto& text) { return text.color; });
}

inline std::optional<QString> family_of(const ui::Element& root, const ui::Element* target) {
  return inherited_at<QString>(root, target, [](const auto& text) { return text.family; });
}

// Records the answers the cards give.
struct RecordingActions : Actions {
  std::vector<std::pair<std::string, policy::Choice>> requests;
  std::vector<std::pair<std::string, policy::Choice>> questions;
  std::vector<std::pair<std::string, bool>> previews;
  std::function<void()> on_answer;
  int redraws = 0;
  void redraw() override { ++redraws; }
  void answer_request(std::string id, policy::Choice choice) override {
    requests.emplace_back(std::move(id), choice);
    if (on_answer) on_answer();
  }
  void answer_question(std::string id, policy::Choice choice) override {
    questions.emplace_back(std::move(id), choice);
    if (on_answer) on_answer();
  }
  void show_whole_preview(std::string id, bool shown) override { previews.emplace_back(std::move(id), shown); }
  void show_whole_question(std::string id, bool shown) override { whole_questions.emplace_back(std::move(id), shown); }
  std::vector<std::pair<std::string, bool>> whole_questions;
};

}  // namespace parvisel::test
