// The owner's restrictions from the settings, taken by the running broker at once: fewer shares, lower
// modes, browser capabilities turned down.
#include <algorithm>
#include <filesystem>

#include "core/app/app.hpp"
#include "core/app/capability.hpp"
#include "core/util/fs.hpp"

namespace parvisel::app {

void App::restrict_shares(const std::vector<Root>& stored) {
  owner_thread_.check();
  bool changed = false;
  for (auto it = roots.begin(); it != roots.end();) {
    const std::string name = it->name;
    const auto now = std::find_if(stored.begin(), stored.end(),
                                  [&](const Root& s) { return s.name == name && fs::same_path(s.path, it->path); });
    const bool gone = now == stored.end();
    if (!gone && now->mode.get() >= it->mode.get()) {
      ++it;
      continue;
    }
    const std::string outcome = gone ? "stopped: you stopped sharing " + name
                                     : "stopped: you made " + name + " " +
                                           std::string(config::mode_word(now->mode.get()));
    if (gone) {
      it = roots.erase(it);
      say("stopped sharing " + name);
    } else {
      it->mode = now->mode.get();
      say(name + " is now " + std::string(it->mode.word()));
      ++it;
    }
    changed = true;

    // What the owner allowed there until quit was allowed under the old mode.
    policy.reads.erase(name);
    policy.edits.erase(name);
    std::erase_if(policy.commands, [&](const auto& grant) { return std::get<1>(grant) == name; });

    for (auto run = running.begin(); run != running.end();) {
      if (run->second.root != name) {
        ++run;
        continue;
      }
      (void)tools::cancel_run(*run->second.pid);  // a run not started yet sees the -1 and never starts
      log_line("■ " + run->second.what + ": " + outcome);
      log_activity("run", run->second.what, outcome, "owner");
      run = running.erase(run);
    }

    // A waiting request in that folder is decided by what holds now; one still to ask keeps its card. A
    // question to raise the share's mode goes with the share: a yes would share it again.
    std::deque<Pending> waiting = std::exchange(queue, {});
    for (Pending& p : waiting) {
      if (p.root != name || (p.tool == Tool::RequestAccess && !gone)) {
        queue.push_back(std::move(p));
        continue;
      }
      if (gone) {
        refuse(p.id, tool_word(p.tool), p.what, name + " is no longer shared", "owner");
        continue;
      }
      policy::Verdict verdict = verdict_for(p);
      if (verdict.kind == policy::Verdict::Refuse)
        refuse(p.id, tool_word(p.tool), p.what, verdict.text, "policy");
      else
        queue.push_back(std::move(p));  // never run without the owner's answer
    }
  }
  if (changed) publish();
}

bool App::share_chosen(std::string_view name, const std::filesystem::path& folder, std::optional<Mode> mode) {
  owner_thread_.check();
  // By name for a raise; by folder for a new share, whose name the write chose (the copy may show it
  // before its outcome is taken here).
  const auto of_this_share = [&](const Keeping& k) {
    if (k.kind != Keeping::ShareFolder) return false;
    return k.pending.root == name || (!folder.empty() && fs::same_path(json::text_at(k.pending.args, "path"), folder));
  };
  // A yes still on its way for the folder no longer names or floors a later one: this choice comes after it.
  forget_new_share(*new_shares, folder);
  return drop_kept([&](const Keeping& k) { return of_this_share(k) && (!mode || *mode < k.mode); },
                   [&](Keeping& k) {
                     const std::string share(name);
                     refuse(k.pending.id, "request_access", k.pending.what,
                            mode
                                ? "the owner made " + share + " " + std::string(config::mode_word(*mode)) + " meanwhile"
                                : share + " is no longer shared",
                            "owner");
                   }) > 0;
}

bool App::set_browser_level(std::string_view capability, Level level) {
  owner_thread_.check();
  const std::string key(capability);
  const bool lower = level < browser.level(key);
  browser.set_level(key, level);
  if (level == Level::Allowed) return false;
  capabilities.erase(key);
  if (lower) {
    // Actions already handed to a worker were let through by the old level.
    browser_slot->raise_fence("the owner changed the browser's settings");
    const bool had_browser = has_browser_question();
    std::deque<Pending> waiting = std::exchange(queue, {});
    for (Pending& p : waiting) {
      std::optional<BrowserStop> stop;
      if (p.tool == Tool::Browser) stop = browser_gate(p);
      if (stop)
        turn_away(p, *stop);
      else
        queue.push_back(std::move(p));
    }
    if (had_browser) idle_unless_browser_question();
  }
  // Allowed from now on, with the write still on its way: the file takes this choice after it. The yes
  // still holds for the request it answered, handed out after the fence above.
  return drop_kept([&](const Keeping& k) { return k.kind == Keeping::AllowFromNowOn && k.capability == key; },
                   [this](Keeping& k) {
                     if (auto stop = browser_gate(k.pending))
                       turn_away(k.pending, *stop);
                     else
                       execute(std::move(k.pending), "you allowed it once" + k.source);
                   }) > 0;
}

}  // namespace parvisel::app
