// The broker's side of the UI channel: link events and the reports of its own workers.
#include <type_traits>

#include "core/app/app.hpp"
#include "core/chat/phrases.hpp"
#include "core/plane/plane.hpp"
#include "core/tools/run.hpp"
#include "core/util/text.hpp"

namespace parvisel::app {

void App::on_event(Event event) {
  owner_thread_.check();
  if (event.for_chat()) {
    chat.on_event(std::move(event));
    return;
  }
  std::visit(
      [this](auto&& e) {
        using K = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<K, Event::Hello>)
          on_hello(std::forward<decltype(e)>(e));
        else if constexpr (std::is_same_v<K, Event::Call>)
          on_call(std::forward<decltype(e)>(e));
        else if constexpr (std::is_same_v<K, Event::Cancel>)
          on_cancel(e);
        else if constexpr (std::is_same_v<K, Event::Replaced>)
          on_replaced(e);
        else if constexpr (std::is_same_v<K, Event::Released>)
          on_released();
        else if constexpr (std::is_same_v<K, Event::Held>)
          on_held(e);
        else if constexpr (std::is_same_v<K, Event::Answer>)
          on_answer(e);
        else if constexpr (std::is_same_v<K, Event::RunDone>)
          on_run_done(e);
        else if constexpr (std::is_same_v<K, Event::BrowserDone>)
          on_browser_done(e);
        else if constexpr (std::is_same_v<K, Event::LinkDown>)
          on_link_down(e);
        else if constexpr (std::is_same_v<K, Event::Prepared>)
          on_prepared(std::forward<decltype(e)>(e));
        else if constexpr (std::is_same_v<K, Event::Finished>)
          on_finished(std::forward<decltype(e)>(e));
        else
          static_assert(!broker_kind<K>, "a broker kind without a handler");
      },
      std::move(event.kind));
}

void App::on_hello(Event::Hello e) {
  session = std::move(e.session);
  last_report.reset();
  // The status line is read as every line is: the agent's name and the service's words escaped.
  status = chat::clean_line("connected to " + agent);
  say("connected: " + agent + " can ask to use this computer");
}

void App::on_call(Event::Call e) {
  auto what = [&] { return e.tool.empty() ? std::string("a request") : text::shown_name(e.tool); };
  if (e.id.size() > kIdMax) {
    // An answer that does not carry the id whole answers nothing: the agent's own deadline ends its wait.
    const std::string why = "its id is longer than " + std::to_string(kIdMax) + " bytes";
    say("✗ " + what() + ": request " + text::shown_name(e.id) + " was dropped unanswered: " + why);
    log_activity(e.tool, what(), "dropped: " + why, "limit");
    return;
  }
  if (busy(e.id)) {
    // Answered under the same id, but nothing of the first request is touched.
    fail(e.id, e.tool, what(),
         "request " + text::shown_name(e.id) + " is already being handled; give every request an id of its own");
    return;
  }
  switch (tool_named(e.tool)) {
    case Tool::Browser: browser_request(std::move(e.id), e.args, e.deadline_ms); return;
    case Tool::SavePart: save_part(e.id, e.args); return;
    case Tool::RequestAccess: request_access(std::move(e.id), e.args, e.deadline_ms); return;
    default: tool_call(std::move(e)); return;
  }
}

void App::on_cancel(const Event::Cancel& e) {
  if (auto at = position_of(e.id)) {
    Pending p = std::move(queue[*at]);
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(*at));
    say("… " + p.what + " was withdrawn");
    log_activity(tool_word(p.tool), p.what, "withdrawn", "agent");
    if (p.tool == Tool::Browser) idle_unless_browser_question();
  }
  drop_kept([&](const Keeping& k) { return k.pending.id == e.id; },
            [this](Keeping& k) {
              say("… " + k.pending.what + " was withdrawn");
              log_activity(tool_word(k.pending.tool), k.pending.what, "withdrawn", "agent");
            });
  if (auto it = running.find(e.id); it != running.end()) {
    Running run = std::move(it->second);
    running.erase(it);
    (void)tools::cancel_run(*run.pid);  // whether a group was signalled does not change what is said
    say("■ " + run.what + ": stopped, the agent withdrew it");
    log_activity("run", run.what, "stopped, the agent withdrew it", "agent");
  }
  for (auto it = browsing_.begin(); it != browsing_.end(); ++it) {
    if (it->second.id != e.id) continue;
    // Taken back only while it waits for the slot; an action already going ends as usual.
    if (!it->second.claimed->exchange(true)) {
      say("… " + it->second.what + " was withdrawn");
      log_activity("browser", it->second.what, "withdrawn", "agent");
      browsing_.erase(it);
    }
    break;
  }
  // Not yet shown to the owner: it simply goes.
  std::erase_if(preparing_, [&](const auto& entry) { return entry.second.id == e.id; });
}

void App::on_replaced(const Event::Replaced& e) {
  session.reset();
  status = chat::clean_line(text::shown_name(e.by) + " took over; stopped");
  say("another desktop (" + text::shown_name(e.by) + ") connected to " + agent + "; this one stopped");
  drop_questions("dropped: another desktop took over", "link");
  stop_running("stopped: another desktop took over", "link");
}

void App::on_released() {
  session.reset();
  status = "disconnected from the web; stopped";
  say("you disconnected this computer from the web; " + agent + " can no longer use it until you start parvisel again");
  browser_slot->raise_fence("this computer was disconnected from the web");
  close_browser();
  drop_questions("dropped: disconnected from the web", "link");
  stop_running("stopped: disconnected from the web", "link");
}

void App::on_held(const Event::Held& e) {
  held = e.on;
  if (e.on) {
    browser_slot->raise_fence(std::string(kPausedText));
    stop_running("stopped: paused from the web", "owner (web)");
    // A yes given after the hold would let the question run while the web says all is refused.
    refuse_waiting("owner (web)");
    say("paused from the web: every request is refused until you resume it there");
  } else {
    say("resumed from the web");
  }
}

void App::on_answer(const Event::Answer& e) {
  if (!web_answers) {
    say("an answer came from the web, but this computer only takes answers typed here");
    return;
  }
  auto at = position_of(e.id);
  if (!at) return;
  settle(*at, e.choice, " (from the web)");
  idle_unless_browser_question();
}

void App::on_run_done(const Event::RunDone& e) {
  auto it = running.find(e.id);
  // Withdrawn or stopped meanwhile (its entry may even belong to a later run of the same id).
  if (it == running.end() || it->second.job != e.job) return;
  running.erase(it);
  say("■ " + e.what + ": " + e.outcome);
  log_activity("run", e.what, e.outcome, "command");
}

void App::on_browser_done(const Event::BrowserDone& e) {
  if (!e.url.empty()) last_page_address = e.url;
  browser_activity.clear();
  // Withdrawn meanwhile: its end is already written.
  if (e.job != 0 && browsing_.erase(e.job) == 0) return;
  using End = Event::BrowserDone::End;
  const std::string outcome = e.end == End::Done ? "done" : e.failure;
  // The owner's own hold of the page is no problem to point out in the transcript.
  if (e.end == End::Failed)
    say("✗ " + e.what + ": " + outcome);
  else
    log_line("■ " + e.what + ": " + outcome);
  log_activity("browser", e.what, outcome, "browser");
}

void App::on_link_down(const Event::LinkDown& e) {
  session.reset();
  status = chat::clean_line("reconnecting: " + chat::plain_net(plane::owner_words(e.why)));
  if (const std::size_t waiting = queue.size() + keeping_.size(); waiting > 0)
    say(std::to_string(waiting) + " request(s) dropped with the link");
  drop_questions("dropped with the link", "link");
}

void App::drop_questions(std::string_view outcome, std::string_view by) {
  const bool had_browser = has_browser_question();
  for (const Pending& p : queue) log_activity(tool_word(p.tool), p.what, outcome, by);
  queue.clear();
  drop_kept([](const Keeping&) { return true; },
            [&](Keeping& k) { log_activity(tool_word(k.pending.tool), k.pending.what, outcome, by); });
  // Changes still being made ready would otherwise turn into questions nobody can answer.
  preparing_.clear();
  if (had_browser) idle_unless_browser_question();
}

void App::idle_unless_browser_question() {
  if (!has_browser_question()) bar("idle");
}

}  // namespace parvisel::app
