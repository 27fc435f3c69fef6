// Carrying out allowed requests: short reads on the window's thread, everything slow on a worker, and
// commands and git plans on run workers that can be stopped.
#include <algorithm>

#include "core/app/app.hpp"
#include "core/docs/kind.hpp"
#include "core/tools/apply.hpp"
#include "core/tools/call.hpp"
#include "core/tools/read_side.hpp"
#include "core/transfer/transfer.hpp"
#include "core/util/fs.hpp"

namespace parvisel::app {

namespace {

// A read's resolution on arrival while it is fresh: a request that waited for the owner (it has a serial
// then) is resolved again, as a folder on its way may have become a link meanwhile.
const policy::Resolved* fresh_resolution(const Pending& p) {
  return p.serial == 0 && p.resolved ? &*p.resolved : nullptr;
}

// The work of one allowed request that is not a command: a read-side tool or an approved write or save.
// A read resolved on arrival a moment ago is not resolved again.
Result<Json> carry(const std::vector<Root>& roots, Tool tool, const Json& args, const std::optional<tools::Plan>& plan,
                   const policy::Resolved* fresh = nullptr) {
  if (!plan && fresh && tool == Tool::Read) return tools::read_resolved(*fresh, tools::parse(tool_word(tool), args));
  if (!plan) return tools::run(roots, tools::parse(tool_word(tool), args));
  if (plan->as<tools::Plan::Write>()) return tools::apply_write(roots, *plan);
  if (const auto* save = plan->as<tools::Plan::Save>())
    return transfer::apply_save(roots, save->root, save->path, save->create_dirs, save->save);
  return fail("nothing to carry out");
}

// The answer to the agent for a run result.
Json run_body(Json result) {
  if (result.is_object() && result.contains("error")) return Json{{"ok", false}, {"error", result["error"]}};
  return Json{{"ok", true}, {"result", std::move(result)}};
}

}  // namespace

std::string run_outcome(const Json& result) {
  if (const Json* error = json::find(result, "error"); error && error->is_string()) return error->get<std::string>();
  if (json::find(result, "cancelled")) return "stopped";
  if (json::find(result, "timed_out")) return "stopped: it ran past its time";
  if (const Json* code = json::find(result, "exit_code")) {
    if (auto n = json::as_i64(*code)) return "exit " + std::to_string(*n);
  }
  return "ended by a signal";
}

// Only a plain file read (at most one read window) and the list of shares are sure to be quick. The
// path was checked on arrival; here only its real name counts, so a link named like a text file that
// leads to a document still goes to a worker. The real name found on arrival serves while it is fresh.
bool App::runs_here(const Pending& p) const {
  if (!sender) return true;
  if (p.plan) return false;
  const tools::Call call = tools::parse(tool_word(p.tool), p.args);
  if (p.tool == Tool::List) return !call.root;
  if (p.tool != Tool::Read || !call.root) return false;
  if (const policy::Resolved* fresh = fresh_resolution(p)) return !docs::kind_of(fresh->path.native());
  const auto share = std::find_if(roots.begin(), roots.end(), [&](const Root& r) { return r.name == *call.root; });
  if (share == roots.end()) return false;
  auto real = fs::canonical(std::filesystem::path(share->path) / call.path);
  return real && !docs::kind_of(real->native());
}

void App::execute(Pending p, std::string by) {
  owner_thread_.check();
  if (p.tool == Tool::Browser) {
    browser_run(p, by);
    return;
  }
  if (p.failure) {
    say("✗ " + p.what + ": " + *p.failure);
    log_activity(tool_word(p.tool), p.what, "error: " + *p.failure, "prepare");
    reply(p.id, Json{{"ok", false}, {"error", *p.failure}});
    return;
  }
  if (p.plan && p.plan->as<tools::Plan::Run>()) {
    start_run(std::move(p), by);
    return;
  }
  if (runs_here(p)) {
    finish(p.id, tool_word(p.tool), p.what, by, carry(roots, p.tool, p.args, p.plan, fresh_resolution(p)));
    return;
  }
  const std::uint64_t job = next_job();
  workers_.start(
      [roots = roots, tool = p.tool, args = std::move(p.args), plan = std::move(p.plan), job, out = *sender] {
        (void)out.send(Event::Finished{job, carry(roots, tool, args, plan)});  // a closed channel drops it
      });
  in_flight_.emplace(job, Flight{std::move(p.id), p.tool, std::move(p.what), std::move(by), session});
}

void App::on_finished(Event::Finished e) {
  auto it = in_flight_.find(e.job);
  if (it == in_flight_.end()) return;
  Flight f = std::move(it->second);
  in_flight_.erase(it);
  Json body = finished(tool_word(f.tool), f.what, f.by, std::move(e.result));
  // A session that came since may use the same request id for another request.
  if (f.session && reply_fn) reply_fn(*f.session, f.id, std::move(body));
}

void App::finish(std::string_view id, std::string_view tool, std::string_view what, std::string_view by,
                 Result<Json> result) {
  reply(id, finished(tool, what, by, std::move(result)));
}

Json App::finished(std::string_view tool, std::string_view what, std::string_view by, Result<Json> result) {
  if (result) {
    say("✓ " + std::string(what) + " (" + std::string(by) + ")");
    log_activity(tool, what, "done", by);
    Json::object_t body;  // built in one go: the result may be large, and is moved, never copied
    body.reserve(2);
    body.emplace("ok", true);
    body.emplace("result", std::move(*result));
    return Json(std::move(body));
  }
  say("✗ " + std::string(what) + ": " + result.error());
  log_activity(tool, what, "error: " + result.error(), by);
  return Json{{"ok", false}, {"error", result.error()}};
}

void App::start_run(Pending p, const std::string& by) {
  const auto& plan = *p.plan->as<tools::Plan::Run>();
  say("▶ " + p.what + " (" + by + ")");
  log_activity(tool_word(p.tool), p.what, "started", by);
  auto pid = std::make_shared<tools::RunPidCell>(0);

  if (!sender) {
    Json result = tools::run_plan(plan.dir, plan.command, plan.steps, plan.timeout, *pid, plan.share);
    const std::string outcome = run_outcome(result);
    say("■ " + p.what + ": " + outcome);
    log_activity("run", p.what, outcome, "command");
    reply(p.id, run_body(std::move(result)));
    return;
  }

  const std::uint64_t job = next_job();
  running.insert_or_assign(p.id, Running{p.what, pid, job, p.root});
  workers_.start([plan = plan, id = p.id, what = p.what, session = session, reply = reply_fn, pid, job, out = *sender] {
    Json result = tools::run_plan(plan.dir, plan.command, plan.steps, plan.timeout, *pid, plan.share);
    std::string outcome = run_outcome(result);
    if (session && reply) reply(*session, id, run_body(std::move(result)));
    (void)out.send(Event::RunDone{id, what, std::move(outcome), job});  // a closed channel drops it
  });
}

void App::stop_running(std::string_view reason, std::string_view by) {
  owner_thread_.check();
  auto runs = std::exchange(running, {});
  for (auto& [id, run] : runs) {
    (void)tools::cancel_run(*run.pid);  // a run not started yet sees the -1 and never starts
    log_line("■ " + run.what + ": " + std::string(reason));
    log_activity("run", run.what, reason, by);
  }
}

void App::shutdown() {
  owner_thread_.check();
  // Their replies still go out; the log gets the end of each start and of each question.
  stop_running("stopped: Parvisel is quitting", "quit");
  drop_questions("dropped: Parvisel is quitting", "quit");
  browser_slot->raise_fence("Parvisel is quitting");
  // Their ends would come as events nobody handles any more.
  for (const auto& [job, b] : std::exchange(browsing_, {})) {
    log_line("■ " + b.what + ": stopped: Parvisel is quitting");
    log_activity("browser", b.what, "stopped: Parvisel is quitting", "quit");
  }
  workers_.wait_all(std::chrono::seconds(1));
}

}  // namespace parvisel::app
