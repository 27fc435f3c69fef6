// A tool call of the agent: checked, made ready (on a worker when that is slow), then decided by the
// sharing policy: run now, asked, or refused.
#include "core/app/app.hpp"
#include "core/policy/hint.hpp"
#include "core/policy/paths.hpp"
#include "core/tools/call.hpp"
#include "core/tools/prepare.hpp"
#include "core/transfer/incoming.hpp"

namespace parvisel::app {

namespace {

bool knows_share(const std::vector<Root>& roots, std::string_view name) {
  for (const Root& r : roots)
    if (r.name == name) return true;
  return false;
}

// Everything but a command needs the disk (a diff, a digest, git) to be made ready.
bool prepares_on_worker(Tool tool) { return tool != Tool::Run; }

}  // namespace

bool App::busy(std::string_view id) const {
  if (position_of(id) || running.contains(std::string(id)) || keeps(id)) return true;
  for (const auto& [job, p] : preparing_)
    if (p.id == id) return true;
  for (const auto& [job, f] : in_flight_)
    if (f.id == id) return true;
  for (const auto& [job, b] : browsing_)
    if (b.id == id) return true;
  return false;
}

void App::save_part(const std::string& id, const Json& args) {
  if (paused_by()) {
    reply(id, Json{{"ok", false}, {"denied", true}, {"error", std::string(kPausedText)}});
    return;
  }
  const Json& transfer = json::at_or_null(args, "transfer");
  const std::string name = transfer.is_string() ? transfer.get<std::string>() : "";
  const std::uint64_t offset = json::as_u64(json::at_or_null(args, "offset")).value_or(0);
  const Json& data = json::at_or_null(args, "data");
  const std::string_view piece = data.is_string() ? std::string_view(data.get_ref<const std::string&>()) : "";
  auto received = transfer::receive_within_cap(name, offset, piece);
  if (received)
    reply(id, Json{{"ok", true}, {"result", std::move(*received)}});
  else
    reply(id, Json{{"ok", false}, {"error", received.error()}});
}

bool App::reads_need_yes(const std::optional<std::string>& root) const {
  return policy.decide(Tool::Read, root, root_mode(roots, root), "").kind != policy::Verdict::Allow;
}

void App::prepare_failed(std::string_view id, std::string_view tool, std::string_view what, std::string_view error) {
  say("✗ " + std::string(what) + ": " + std::string(error));
  log_activity(tool, what, "error: " + std::string(error), "prepare");
  reply(id, Json{{"ok", false}, {"error", error}});
}

// A call of no tool ends as its preparation would end it, before anything is made ready for it.
void App::unknown_tool(const Event::Call& e) {
  const tools::Call call = tools::parse(e.tool, e.args);
  const std::string what = tools::describe(call);
  if (call.root && !knows_share(roots, *call.root)) {
    fail(e.id, e.tool, what, policy::explain(roots, std::string(*call.root), call.path, policy::PathError::NoRoot));
    return;
  }
  if (call.root && root_mode(roots, std::string(*call.root)) == Mode::Read) {
    refuse(e.id, e.tool, what, policy::read_only_text(*call.root), "policy");
    return;
  }
  // The name alone is the problem, whatever else the call holds.
  prepare_failed(e.id, e.tool, what, tools::argument_problem(call).value_or("unknown tool '" + e.tool + "'"));
}

void App::tool_call(Event::Call e) {
  const Tool kind = tool_named(e.tool);
  if (kind == Tool::Other) {
    unknown_tool(e);
    return;
  }
  const tools::Call call = tools::parse(e.tool, e.args);
  Pending p;
  p.what = tools::describe(call);
  if (call.root) p.root = std::string(*call.root);
  if (auto command = call.text_arg("command")) p.command = std::string(*command);
  const std::string path(call.path);
  p.deadline = deadline_after(Clock::now(), e.deadline_ms);
  p.id = std::move(e.id);
  p.tool = kind;
  const std::string_view name = tool_word(kind);

  if (is_read_tool(kind)) {
    if (p.root) {
      auto resolved = policy::resolve(roots, *p.root, path);
      if (!resolved) {
        if (resolved.error() == policy::PathError::Private || resolved.error() == policy::PathError::GitFolder) {
          refuse(p.id, name, p.what, resolved.error().text(), "policy");
        } else {
          // A hint names files found in the folder: only for an agent that may read there anyway.
          const std::string why = reads_need_yes(p.root) ? std::string(resolved.error().text())
                                                         : policy::explain(roots, *p.root, path, resolved.error());
          fail(p.id, name, p.what, why);
        }
        return;
      }
      p.resolved = std::move(*resolved);
    }
    p.args = std::move(e.args);
    decide(std::move(p));
    return;
  }

  if (p.root && !knows_share(roots, *p.root)) {
    fail(p.id, name, p.what, policy::explain(roots, *p.root, path, policy::PathError::NoRoot));
    return;
  }
  // A mode word this version does not know lets no more through than read.
  if (p.root && root_mode(roots, p.root) == Mode::Read) {
    refuse(p.id, name, p.what, policy::read_only_text(*p.root), "policy");
    return;
  }
  p.args = std::move(e.args);
  // A change that will be asked is turned away before it is made ready when no question has room: a burst
  // would otherwise hold every change, and a worker each, until they came back to be refused.
  if (verdict_for(p).kind == policy::Verdict::Ask && !room_for(p)) return;
  if (!sender || !prepares_on_worker(kind)) {
    auto made = tools::prepare(roots, tools::parse(name, p.args));
    prepared(std::move(p), std::move(made));
    return;
  }
  const std::uint64_t job = next_job();
  workers_.start([roots = roots, tool = name, args = std::move(p.args), job, out = *sender]() mutable {
    auto made = tools::prepare(roots, tools::parse(tool, args));
    (void)out.send(Event::Prepared{job, std::move(made), std::move(args)});  // a closed channel drops it
  });
  preparing_.emplace(job, std::move(p));
}

void App::on_prepared(Event::Prepared e) {
  auto it = preparing_.find(e.job);
  if (it == preparing_.end()) return;  // withdrawn or dropped with the link meanwhile
  Pending p = std::move(it->second);
  preparing_.erase(it);
  p.args = std::move(e.args);
  prepared(std::move(p), std::move(e.prepared));
}

void App::prepared(Pending p, Result<tools::Prepared> made) {
  if (!made) {
    if (!reads_need_yes(p.root) || tools::argument_problem(tools::parse(tool_word(p.tool), p.args))) {
      prepare_failed(p.id, tool_word(p.tool), p.what, made.error());
      return;
    }
    // What failed may tell what the folder holds: the owner sees it, the agent only after a yes.
    p.preview = made.error();
    p.failure = std::move(made.error());
  } else {
    p.preview = std::move(made->preview);
    p.plan = std::move(made->plan);
  }
  decide(std::move(p));
}

policy::Verdict App::verdict_for(const Pending& p) const {
  if (held) return policy::Verdict::refuse(std::string(kPausedText));
  const Mode mode = root_mode(roots, p.root);
  // A change that cannot be made tells only what a read would: it is decided as one.
  if (p.failure) return policy.decide(Tool::Read, p.root, mode, "");
  return policy.decide(p.tool, p.root, mode, p.command);
}

void App::decide(Pending p) {
  policy::Verdict verdict = verdict_for(p);
  switch (verdict.kind) {
    case policy::Verdict::Allow: execute(std::move(p), std::move(verdict.text)); return;
    case policy::Verdict::Refuse: refuse(p.id, tool_word(p.tool), p.what, verdict.text, "policy"); return;
    case policy::Verdict::Ask: ask(std::move(p)); return;
  }
}

void App::ask(Pending p) {
  if (!room_for(p)) return;
  say("? " + agent + " wants to " + p.what);
  enqueue(std::move(p));
}

}  // namespace parvisel::app
