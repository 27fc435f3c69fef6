// The owner's questions: answers in the window and on the web, the grants they leave, expiry and pause.
#include "core/app/app.hpp"
#include "core/app/capability.hpp"
#include "core/util/text.hpp"

namespace parvisel::app {

// The words for the yes that reaches beyond one request. For a browser question the folder
// argument is the site. grant() rewrites the first "allow" in this text, so a lasting grant's
// label needs that word.
std::string choice_label(Tool tool, const std::optional<std::string>& folder) {
  const std::string f = folder ? text::shown_name(*folder) : "this folder";
  switch (tool) {
    case Tool::Run: return "allow this exact command until you quit";
    case Tool::Edit:
    case Tool::Save:
    case Tool::Write:
    case Tool::GitChange: return "allow edits in " + f + " until you quit";
    case Tool::GitPush: return "allow pushing " + f + " until you quit";
    case Tool::Browser: return "allow " + f + " until you quit";
    case Tool::RequestAccess: return "share it read only";
    default: return "allow reads in " + f + " until you quit";
  }
}

// The index holds only until the queue next changes, so it is to be used at once.
std::optional<std::size_t> App::position_of(std::string_view id) const {
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (queue[i].id == id) return i;
  return std::nullopt;
}

bool App::has_browser_question() const {
  for (const Pending& p : queue)
    if (p.tool == Tool::Browser) return true;
  return false;
}

// Takes an answer for the front question only, since that is the card on show; answers from the
// web go to settle() with a position of their own.
void App::answer(std::string_view id, Choice choice) {
  owner_thread_.check();
  if (queue.empty() || queue.front().id != id) return;  // the card the owner saw is gone; the window redraws
  settle(0, choice, "");
  idle_unless_browser_question();
  publish();
}

// Carries out one answer. The question leaves the queue first, so the redecide() at the end cannot
// meet it again, and each path below must answer it, run it or hand it on.
void App::settle(std::size_t position, Choice choice, std::string_view source) {
  owner_thread_.check();
  if (position >= queue.size()) return;
  Pending p = std::move(queue[position]);
  queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(position));
  const std::string src(source);
  const std::string_view tool = tool_word(p.tool);

  if (p.tool == Tool::RequestAccess) {
    if (choice == Choice::No) {
      refuse(p.id, tool, p.what, "the owner said not now" + src, "owner");
      return;
    }
    if (p.share_mode) {
      // For a share, UntilQuit is the "share it read only" choice; the other yes answers give the
      // mode that was asked.
      const Mode mode = choice == Choice::UntilQuit ? Mode::Read : *p.share_mode;
      grant_share(std::move(p), mode, source);
      return;
    }
    // Nothing is told to the agent yet: kept() replies when the write has ended.
    keep(Keeping{.kind = Keeping::LendBrowser, .pending = std::move(p), .source = src},
         {ConfigWrite::Lent,
          "",
          {},
          [](const Config&) { return config::store_browser_lent(); },
          [](Config& c) { c.browser.enabled = true; }});
    return;
  }

  if (choice == Choice::No) {
    refuse(p.id, tool, p.what, "The owner said no.", source.empty() ? "owner" : "owner (web)");
    return;
  }
  if (p.tool == Tool::Browser) {
    // The owner's yes does not outlast a switch-off, an unlending or a sign-in begun since the question.
    if (auto stop = browser_gate(p)) {
      turn_away(p, *stop);
      return;
    }
  }
  if (choice == Choice::Once) {
    execute(std::move(p), "you allowed it once" + src);
    return;
  }
  // Only an action listed as a capability has a setting to save. Another browser action falls
  // through and runs like an ordinary yes.
  if (choice == Choice::FromNowOn && p.tool == Tool::Browser) {
    if (const auto cap = capability_of(json::text_at(p.args, "action"))) {
      const std::string name(cap->name);
      keep(Keeping{.kind = Keeping::AllowFromNowOn, .pending = std::move(p), .source = src, .capability = name},
           {ConfigWrite::Capability,
            name,
            {},
            [name](const Config&) { return config::store_capability_allowed(name); },
            [name](Config& c) { c.browser.set_level(name, Level::Allowed); }});
      return;
    }
  }
  // The grant is recorded before the request runs, and the queue is looked at last, so the
  // answered request goes ahead of those its grant lets through.
  grant(p, source);
  execute(std::move(p), "you allowed it until you quit" + src);
  redecide();
}

void App::grant(const Pending& p, std::string_view source) {
  const std::string folder = p.root.value_or("");
  switch (p.tool) {
    case Tool::Browser: {
      const auto cap = capability_of(json::text_at(p.args, "action"));
      // A browser action that is no capability leaves no grant behind.
      if (!cap) return;
      capabilities.insert(std::string(cap->name));
      say("allowed: " + std::string(cap->label) + " " +
          (browser.level(cap->name) == Level::Allowed ? "from now on" : "until you quit") + std::string(source));
      return;
    }
    case Tool::Run:
    // The command text is part of the key, so a yes to one command does not record another, even
    // in the same folder.
    case Tool::GitPush: policy.commands.insert({std::string(tool_word(p.tool)), folder, p.command}); break;
    case Tool::Read:
    case Tool::List:
    case Tool::Fetch:
    // A yes to one of these four tools records the folder for reads, apart from edits.
    case Tool::GitRead: policy.reads.insert(folder); break;
    case Tool::Edit:
    case Tool::Save:
    case Tool::Write:
    case Tool::GitChange: policy.edits.insert(folder); break;
    default: break;
  }
  std::string label = choice_label(p.tool, p.root);
  // Turns the offer into a report: "allow edits in docs until you quit" becomes "allowed: edits in
  // docs until you quit".
  if (auto at = label.find("allow"); at != std::string::npos) label.replace(at, 5, "allowed:");
  say(label + std::string(source));
}

// A question put back by release_slice() already has its serial, so it keeps that and its weight;
// an answer matched by serial still finds it.
void App::enqueue(Pending p) {
  if (p.serial == 0) {
    p.serial = ++serials_;
    if (p.bytes == 0) p.bytes = held_bytes(p);
  }
  queue.push_back(std::move(p));
}

// Weighs the request and refuses it here when there is no room, so on false the caller must not
// answer again.
bool App::room_for(Pending& p) {
  p.bytes = held_bytes(p);
  std::size_t count = queue.size();
  std::size_t bytes = p.bytes;
  for (const Pending& q : queue) bytes += q.bytes;
  // Changes being made ready that were let through as questions-to-be (weighed here) hold their place.
  for (const auto& [job, q] : preparing_) {
    if (q.bytes == 0) continue;
    ++count;
    bytes += q.bytes;
  }
  // One question alone always waits, however large: else a big change could never be asked at all.
  if (count == 0) return true;
  // count leaves out the new question while bytes includes it: with 199 others it may still wait,
  // with 200 it may not, and 30 MiB held plus 3 MiB new is over the 32 MiB bound.
  if (count < kWaitingMax && bytes <= kWaitingBytesMax) return true;
  refuse(p.id, tool_word(p.tool), p.what, kTooManyWaiting, "limit");
  return false;
}

// Runs the first slice at once; released_due_ leaves any rest to run_released().
void App::redecide() {
  released_due_ = true;
  (void)release_slice();
}

// One later turn of the release. True means questions are still unexamined and another turn is
// needed.
bool App::run_released() {
  owner_thread_.check();
  if (!released_due_) return false;
  const bool had_browser = has_browser_question();
  const bool more = release_slice();
  if (had_browser) idle_unless_browser_question();
  return more;
}

// Takes the whole queue aside and rebuilds it in order: questions that must still wait go back
// first, then those not reached. Only requests run or turned away count towards the limit, so 20
// allowed ones take three turns of 8, 8 and 4.
bool App::release_slice() {
  std::deque<Pending> waiting = std::exchange(queue, {});
  std::size_t ran = 0;
  auto it = waiting.begin();
  for (; it != waiting.end() && ran < kReleasedPerTurn; ++it) {
    Pending& p = *it;
    if (p.tool == Tool::Browser) {
      if (auto stop = browser_gate(p)) {
        turn_away(p, *stop);
        ++ran;
      } else if (browser_level(json::text_at(p.args, "action"))) {
        execute(std::move(p), "this site is allowed");
        ++ran;
      } else {
        enqueue(std::move(p));
      }
      continue;
    }
    policy::Verdict verdict = verdict_for(p);
    if (verdict.kind == policy::Verdict::Allow) {
      execute(std::move(p), std::move(verdict.text));
      ++ran;
    } else {
      enqueue(std::move(p));  // a refusal is not sent: the owner may still answer it
    }
  }
  // False when the limit was met exactly at the end of the queue, which spares an empty turn.
  released_due_ = it != waiting.end();
  // Not yet looked at: they keep their place, and are decided again on the next turn.
  for (; it != waiting.end(); ++it) queue.push_back(std::move(*it));
  return released_due_;
}

// A deadline equal to now has passed. The expired are logged and counted but get no reply, and
// nothing is published when none went.
std::size_t App::expire(Clock::time_point now) {
  owner_thread_.check();
  const bool had_browser = has_browser_question();
  std::size_t gone = 0;
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->deadline > now) {
      ++it;
      continue;
    }
    log_activity(tool_word(it->tool), it->what, "expired", "deadline");
    it = queue.erase(it);
    ++gone;
  }
  gone += drop_kept(
      [&](const Keeping& k) { return k.pending.deadline <= now; },
      [this](Keeping& k) { log_activity(tool_word(k.pending.tool), k.pending.what, "expired", "deadline"); });
  if (gone == 0) return 0;
  say(std::to_string(gone) + " request(s) expired unanswered");
  if (had_browser) idle_unless_browser_question();
  publish();
  return gone;
}

// The pause set here is named ahead of the web's hold when both are on.
std::optional<std::string_view> App::paused_by() const {
  if (policy.paused) return "pause";
  if (held) return "owner (web)";
  return std::nullopt;
}

// Also refuses answers whose settings write is under way; when such a write ends, kept() finds no
// entry and changes nothing in memory.
void App::refuse_waiting(std::string_view by) {
  const bool had_browser = has_browser_question();
  std::deque<Pending> waiting = std::exchange(queue, {});
  for (const Pending& p : waiting) refuse(p.id, tool_word(p.tool), p.what, kPausedText, by);
  drop_kept([](const Keeping&) { return true; },
            [&](Keeping& k) { refuse(k.pending.id, tool_word(k.pending.tool), k.pending.what, kPausedText, by); });
  if (had_browser) idle_unless_browser_question();
}

// Flips only the local pause: a hold from the web stays on after a resume here. When pausing, the
// flag is set before the waiting questions are refused and the runs stopped.
void App::toggle_pause() {
  owner_thread_.check();
  const bool was = policy.paused;
  policy.paused = !was;
  if (was) {
    say("resumed");
  } else {
    browser_slot->raise_fence(std::string(kPausedText));
    say("paused: everything is refused until you resume");
    refuse_waiting("pause");
    stop_running("stopped: you paused", "pause");
  }
  publish();
}

}  // namespace parvisel::app
