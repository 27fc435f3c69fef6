// Answers whose config.json write is under way: a capability allowed from now on, a lent browser, a
// shared folder. The agent hears once the file has the owner's yes.
#include <algorithm>

#include "core/app/app.hpp"
#include "core/app/capability.hpp"
#include "core/util/fs.hpp"

namespace parvisel::app {

namespace {

constexpr std::string_view kLentNote =
    "Shared. desktop_browser reaches it within half a minute; open pages, click, type and take screenshots with it.";

std::string unsaved(std::string_view error) {
  return "Parvisel could not save your settings (" + std::string(error) + ")";
}

}  // namespace

// Files the answer under a new ticket before the write begins, because the result can come while
// this call still runs: with no save_config the write is done here on a freshly loaded config, and
// kept() runs before keep() returns. The key is a ticket and not the request id, which the agent
// may use again.
void App::keep(Keeping keeping, ConfigWrite write) {
  const std::uint64_t ticket = ++keep_tickets_;
  keeping.session = session;
  keeping_.emplace(ticket, std::move(keeping));
  if (!save_config) {
    kept(ticket, write.write(Config::load()));
    return;
  }
  // The callback carries the ticket and not the entry, so an answer withdrawn, expired or refused
  // during the write needs no cancelling: kept() just does not find it.
  save_config(std::move(write), [alive = std::weak_ptr<int>(alive_), self = this, ticket](const Status& saved) {
    if (!alive.expired()) self->kept(ticket, saved);  // else the session ended meanwhile
  });
}

// Ends one write. The entry leaves keeping_ before its handler runs, so no later sweep can answer
// the same request twice.
void App::kept(std::uint64_t ticket, const Status& saved) {
  owner_thread_.check();
  auto it = keeping_.find(ticket);
  if (it == keeping_.end()) return;  // answered meanwhile
  Keeping k = std::move(it->second);
  keeping_.erase(it);
  // A session that came since may use the same request id for another request.
  if (k.session != session) {
    log_activity(tool_word(k.pending.tool), k.pending.what, "dropped with the link", "link");
    return;
  }
  switch (k.kind) {
    case Keeping::LendBrowser: lent(k, saved); break;
    case Keeping::AllowFromNowOn: allowed_from_now_on(std::move(k), saved); break;
    // saved is not passed on: the share's own grant holds both a refusal and the result of the
    // save.
    case Keeping::ShareFolder: shared(k); break;
  }
  publish();
}

// The flag goes on in memory only after the file took it, so a failed save leaves it as it was and
// the agent gets the error.
void App::lent(const Keeping& k, const Status& saved) {
  const Pending& p = k.pending;
  const std::string_view tool = tool_word(p.tool);
  if (!saved) {
    const std::string why = unsaved(saved.error()) + "; the browser was not lent";
    say("✗ " + p.what + ": " + why);
    log_activity(tool, p.what, "error: " + why, "owner");
    reply(p.id, Json{{"ok", false}, {"error", why}});
    return;
  }
  say("✓ shared your browser" + k.source);
  log_activity(tool, p.what, "browser shared", "owner");
  browser.enabled = true;
  reply(p.id, Json{{"ok", true}, {"result", Json{{"browser", true}, {"note", std::string(kLentNote)}}}});
}

void App::allowed_from_now_on(Keeping k, const Status& saved) {
  Pending& p = k.pending;
  if (!saved) {
    const std::string why = unsaved(saved.error()) + "; nothing was allowed";
    say("✗ " + p.what + ": " + why);
    log_activity(tool_word(p.tool), p.what, "error: " + why, "owner");
    reply(p.id, Json{{"ok", false}, {"error", why}});
    return;
  }
  // Set before grant(), which reads this level to choose between "from now on" and "until you
  // quit". It stands even if the gate then turns this one request away.
  browser.set_level(k.capability, Level::Allowed);
  // A sign-in begun while the write waited still keeps the agent out.
  if (auto stop = browser_gate(p)) {
    turn_away(p, *stop);
    return;
  }
  grant(p, k.source);
  execute(std::move(p), "you allowed it until you quit" + k.source);
  // The new level may cover other waiting questions, which can then run without an answer of their
  // own.
  redecide();
}

void App::shared(const Keeping& k) {
  const Pending& p = k.pending;
  const std::string& name = k.share->name;
  const config::ShareGrant& granted = k.share->grant;
  std::optional<std::string> why = granted.refusal;
  // A refusal outranks a failed save; either one leaves roots untouched.
  if (!why && !granted.saved) why = unsaved(granted.saved.error()) + "; the folder was not shared";
  if (why) {
    say("✗ " + p.what + ": " + *why);
    log_activity("request_access", p.what, "error: " + *why, "owner");
    reply(p.id, Json{{"ok", false}, {"error", *why}});
    return;
  }
  const std::string path = json::text_at(p.args, "path");
  const std::string shown = json::text_at(p.args, "shown");
  // Another yes for the folder may have landed first with a higher mode, which the file keeps too.
  Mode mode = k.mode;
  for (const Root& r : roots)
    if (r.name == name && fs::same_path(r.path, path)) mode = std::max(mode, r.mode.get());
  // Replaces any root of the same name, so the new entry is the only one under it. The root takes
  // path, while the reply carries the shown text.
  std::erase_if(roots, [&](const Root& r) { return r.name == name; });
  roots.push_back(Root{name, path, mode});
  const std::string word(config::mode_word(mode));
  say("✓ shared " + shown + " as " + name + " (" + word + ")" + k.source);
  log_activity("request_access", p.what, "shared as " + name + " (" + word + ")", "owner");
  reply(p.id, Json{{"ok", true}, {"result", Json{{"root", name}, {"mode", word}, {"path", shown}}}});
}

// Each match is moved out and erased before answer runs, and the iterator already stands on the
// next entry, so answer must leave keeping_ alone. The write itself goes on.
std::size_t App::drop_kept(const std::function<bool(const Keeping&)>& which,
                           const std::function<void(Keeping&)>& answer) {
  std::size_t dropped = 0;
  for (auto it = keeping_.begin(); it != keeping_.end();) {
    if (!which(it->second)) {
      ++it;
      continue;
    }
    Keeping k = std::move(it->second);
    it = keeping_.erase(it);
    answer(k);
    ++dropped;
  }
  return dropped;
}

bool App::keeps(std::string_view id) const {
  for (const auto& [ticket, k] : keeping_)
    if (k.pending.id == id) return true;
  return false;
}

void App::set_browser_lent(bool on) {
  owner_thread_.check();
  browser.enabled = on;
  if (!on) {
    // Actions already handed to a worker were let through while it was lent.
    browser_slot->raise_fence("the owner stopped sharing the browser");
    // Answers about the browser leave here; a folder share being written is untouched.
    drop_kept([](const Keeping& k) { return k.kind != Keeping::ShareFolder; },
              [this](Keeping& k) {
                if (auto stop = browser_gate(k.pending)) turn_away(k.pending, *stop);
              });
  }
  publish();
}

}  // namespace parvisel::app
