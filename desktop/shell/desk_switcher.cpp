// The switcher of the root view: opening it, ranking its candidates on each key, taking the jobs'
// answers, drawing it and carrying out a pick.
#include <algorithm>
#include <utility>

#include "core/config/config.hpp"
#include "core/handed/handed.hpp"
#include "core/util/overload.hpp"
#include "core/util/text.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/views/switcher.hpp"

namespace parvisel::shell {

namespace {

// Candidates sit in one vector that only grows while the switcher is open; the folder, file and
// service groups and the ranked order hold indices into it. Opening fills the folders at once and
// starts jobs for the rest. Their answers are appended later and ranked again with the text typed
// so far. Drawing hands over candidates and order together, and a pick comes back as an index into
// the candidates, not as a place in the ranking.
views::SwitcherKind kind_of(const SwitcherTarget& target) {
  return std::visit(Overload{
                        [](const pick::Thread&) { return views::SwitcherKind::Thread; },
                        [](const pick::Agent&) { return views::SwitcherKind::Agent; },
                        [](const pick::Folder&) { return views::SwitcherKind::Folder; },
                        [](const pick::File&) { return views::SwitcherKind::File; },
                    },
                    target);
}

// Appends the items and records their indices in the group.
void add(SwitcherState& s, std::vector<SwitcherItem> items, std::vector<std::size_t>& group) {
  for (auto& item : items) {
    // The size before the push is the new item's index: with three candidates present, the next is
    // recorded as 3.
    group.push_back(s.candidates.size());
    s.candidates.push_back(std::move(item));
  }
}

// Takes what a job has sent into the group; true when something changed.
bool take(SwitcherState& s, std::optional<chan::Receiver<std::vector<SwitcherItem>>>& rx,
          std::vector<std::size_t>& group) {
  if (!rx) return false;
  bool changed = false;
  while (auto items = rx->try_recv()) {
    add(s, std::move(*items), group);
    changed = true;
  }
  if (rx->disconnected()) {
    rx.reset();
    // An ended job counts as a change even when it brought no items, because the loading mark
    // drawn depends on the receiver still being there.
    changed = true;
  }
  return changed;
}

}  // namespace

void Desk::open_switcher() {
  if (config.key.empty() || !window_) return;
  close_find();
  switcher.reset();  // opening again starts afresh; the older jobs' answers are dropped
  SwitcherState& s = switcher.emplace();
  s.input = std::make_unique<ui::Input>(*window_);
  add(s, switcher_folders(config.roots), s.folders);
  SwitcherJobs jobs = start_switcher_jobs(config, config::dir(), handed::dir(), wake_);
  s.files_rx = std::move(jobs.files);
  s.service_rx = std::move(jobs.service);
  s.stop = std::move(jobs.stop);
  // Until the first key or job answer, the list shows the folders in the order they were added.
  s.order = s.folders;
  s.input->focus();
  redraw();
}

void Desk::filter_switcher(std::string query) {
  if (!switcher) return;
  SwitcherState& s = *switcher;
  const std::string_view q = text::trim(query);
  std::vector<std::pair<std::size_t, std::size_t>> scored;  // (candidate, score)
  // The group order settles ties, since the sort is stable and puts lower scores first: service 2,
  // folder 1 and file 2 come out as folder, service, file. Candidates without a score are left
  // out.
  for (const auto* group : {&s.service, &s.folders, &s.files}) {
    for (std::size_t i : *group) {
      const SwitcherItem& c = s.candidates[i];
      if (auto score = switcher_score(q, c, views::kind_label(kind_of(c.target)))) scored.emplace_back(i, *score);
    }
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  s.order.clear();
  for (const auto& [i, score] : scored) s.order.push_back(i);
  redraw();
}

void Desk::close_switcher() {
  switcher.reset();
  composer->focus();
  redraw();
}

void Desk::apply_effects(std::size_t candidate) {
  if (!switcher || candidate >= switcher->candidates.size()) return;
  // A copy, because closing the switcher destroys the candidates before the target is used.
  const SwitcherTarget target = switcher->candidates[candidate].target;
  close_switcher();
  std::visit(Overload{
                 [&](const pick::Thread& t) {
                   if (session) session->core.perform({chat::Effect{chat::Effect::OpenThread{t.id}}});
                 },
                 [&](const pick::Agent& a) { choose_agent(a.id, a.name); },
                 [&](const auto&) {
                   // Folders and files both end here; when no folder can be had, the error becomes
                   // the notice and nothing is opened.
                   auto folder = folder_to_open(target);
                   if (!folder) {
                     notice = folder.error();
                   } else if (options_.opener) {
                     (void)options_.opener->open(*folder);  // a failed start of the opener is not reported
                   }
                 },
             },
             target);
  redraw();
}

void Desk::take_switcher_results() {
  if (!switcher) return;
  SwitcherState& s = *switcher;
  // Both receivers are drained before the test; calling take inside the condition would skip the
  // service whenever files had changed.
  const bool files = take(s, s.files_rx, s.files);
  const bool service = take(s, s.service_rx, s.service);
  if (files || service) filter_switcher(s.input->text());
}

std::optional<ui::Element> Desk::render_switcher_box() {
  if (!switcher) return std::nullopt;
  const SwitcherState& s = *switcher;
  views::SwitcherModel model;
  model.input = s.input.get();
  model.candidates.reserve(s.candidates.size());
  // Every candidate is passed in its stored order, ranked or not, so that the indices in the order
  // still fit.
  for (const SwitcherItem& c : s.candidates) model.candidates.push_back({kind_of(c.target), c.title, c.detail});
  model.ranked = s.order;
  model.loading = s.files_rx.has_value() || s.service_rx.has_value();
  return views::render_switcher(model, palette, *this);
}

}  // namespace parvisel::shell
