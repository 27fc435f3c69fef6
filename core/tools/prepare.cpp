/*
 * Turns a change call into a plan and the preview that goes with it, or into an error text. The
 * call's arguments are checked first by argument_problem, and then prepare picks a builder by tool
 * name. The builders look at the disk or the repository, refuse what cannot work, and fill plan
 * and preview from the same values. They dereference required arguments without testing them, so
 * they must not be reached except through that first check.
 */
#include "core/tools/prepare.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/policy/hint.hpp"
#include "core/policy/paths.hpp"
#include "core/tools/args.hpp"
#include "core/tools/change_text.hpp"
#include "core/tools/diff.hpp"
#include "core/tools/git.hpp"
#include "core/tools/git_linked.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

using Roots = std::vector<config::Root>;
using namespace std::chrono_literals;

// The error texts in argument_problem spell out this limit and kMessageMax as digits, so a change
// here has to be made there too.
constexpr size_t kCommandMax = 8000;
constexpr std::uint64_t kTimeoutDefault = 120;
constexpr std::uint64_t kTimeoutMax = 900;
constexpr size_t kMessageMax = 2000;
constexpr std::chrono::seconds kGitPlanTimeout = 300s;

bool blank(std::string_view text) { return text::trim(text).empty(); }

Result<Prepared> run(const Roots& roots, const Call& call, std::string_view root) {
  const std::string_view command = call.text_arg("command").value_or("");
  const std::string_view cwd = call.text_arg("cwd").value_or("");
  auto resolved = policy::resolve(roots, root, cwd);
  if (!resolved) return fail(policy::explain(roots, root, cwd, resolved.error()));
  struct stat st{};
  if (::stat(resolved->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("cwd must be a folder");
  // A missing timeout_s gives 120; a given one is forced into 1 to 900, so 0 becomes 1 and 5000
  // becomes 900. The preview shows the value after clamping, the same one the plan carries.
  const std::uint64_t timeout = std::clamp<std::uint64_t>(unsigned_arg(call, "timeout_s").value_or(kTimeoutDefault), 1,
                                                          kTimeoutMax);

  std::string preview = "$ " + std::string(command) + "\n(in " + resolved->shown + ", stops after " +
                        std::to_string(timeout) + "s)";
  // The empty step list is what marks this plan as a shell command rather than a list of git
  // commands.
  Plan::Run plan{resolved->path, std::string(command), {}, std::chrono::seconds(timeout)};
  return Prepared{{std::move(plan)}, std::move(preview)};
}

// Non-overlapping occurrences, found from the start.
size_t occurrences(std::string_view text, std::string_view old) {
  // old must not be empty: find would return the same position each time and the loop would not
  // end. argument_problem refuses an empty old_string for this tool. The search resumes after each
  // match, so "aa" is counted twice in "aaaa" and once in "aaa".
  size_t count = 0;
  for (size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, at + old.size())) ++count;
  return count;
}

// Replaces old_string in the file's current text and keeps that text as the plan's `before`. A
// single match is required unless replace_all is set, since the call does not say which of several
// places it means.
Result<Prepared> edit(const Roots& roots, const Call& call, std::string_view root) {
  const auto old = call.text_arg("old_string");
  const auto replacement = call.text_arg("new_string");
  const bool replace_all = bool_arg(call, "replace_all") == true;

  auto target = policy::resolve_target(roots, root, call.path, policy::Parents::MustExist);
  if (!target) return fail(std::string(target.error().text()));
  auto current = PARVISEL_TRY(read_for_change(target->path));
  if (!current) return fail("no such file");
  const std::string& text = *current;

  const size_t count = occurrences(text, *old);
  if (count == 0) return fail("old_string is not in the file; read it again and copy the text exactly");
  if (count > 1 && !replace_all)
    return fail("old_string appears " + std::to_string(count) + " times; include more around it, or set replace_all");
  // Sized before it is built: a short old_string replaced by a long text could otherwise ask for gigabytes.
  const std::string too_large = "the file would be too large";
  // The matches do not overlap, so count * old->size() is at most text.size() and the unsigned
  // subtraction cannot wrap. For a 100-byte file with 3 matches of 2 bytes replaced by 10 bytes,
  // the result is 100 - 6 + 30 = 124.
  if (text.size() - count * old->size() + count * replacement->size() > kChangeLimit) return fail(too_large);
  std::string changed = replace_every(text, *old, *replacement);

  std::string preview = diff(target->shown, current, changed);
  // The diff has to be made before this line, which moves both texts into the plan. `text` refers
  // into `current` and must not be read afterwards.
  Plan::Write plan{std::string(root), std::string(call.path), std::move(changed), std::move(current), count, false};
  return Prepared{{std::move(plan)}, std::move(preview)};
}

// Unlike edit, this accepts a file that does not exist: `current` is then empty, and the plan
// records that as a `before` of none. The size of the content was already checked in
// argument_problem, and empty content is allowed.
Result<Prepared> write(const Roots& roots, const Call& call, std::string_view root) {
  const auto content = call.text_arg("content");
  const bool create_dirs = bool_arg(call, "create_dirs").value_or(false);

  // Missing parent folders are accepted here just when the call asks for them to be created; the
  // same flag goes into the plan.
  auto target = policy::resolve_target(roots, root, call.path,
                                       create_dirs ? policy::Parents::MayBeMissing : policy::Parents::MustExist);
  if (!target) return fail(std::string(target.error().text()));
  auto current = PARVISEL_TRY(read_for_change(target->path));

  std::string new_text(*content);
  std::string preview = diff(target->shown, current, new_text);
  Plan::Write plan{std::string(root), std::string(call.path), std::move(new_text), std::move(current), 0, create_dirs};
  return Prepared{{std::move(plan)}, std::move(preview)};
}

// Leaves the checking of the transfer to prepare_save and takes both the plan's save and the
// preview from its one result. `replace` is handed over there, as Plan::Save has no field of its
// own for it.
Result<Prepared> save(const Roots& roots, const Call& call, std::string_view root) {
  const auto transfer = call.text_arg("transfer");
  const auto sha256 = call.text_arg("sha256");
  const bool create_dirs = bool_arg(call, "create_dirs").value_or(false);
  const bool replace = bool_arg(call, "replace") == true;

  auto prepared = PARVISEL_TRY(
      transfer::prepare_save(roots, root, call.path, *transfer, *sha256, create_dirs, replace));
  Plan::Save plan{std::string(root), std::string(call.path), std::move(prepared.save), create_dirs};
  return Prepared{{std::move(plan)}, std::move(prepared.preview)};
}

// Builds the plan for git_push and for both actions of git_change. Each step is a list of
// arguments, so a commit message stays one argument whatever spaces or quotes it holds.
Result<Prepared> git_plan(const Roots& roots, const Call& call) {
  auto repo = PARVISEL_TRY(git_repo(roots, call));
  std::vector<std::vector<std::string>> steps;
  std::string preview;

  if (call.tool == "git_push") {
    std::string commits = "(no upstream yet)";
    // The range lists the commits reachable from HEAD but not from the upstream branch. Should the
    // log fail, as it does when no upstream is set, the initial text stays in the preview and the
    // push is still planned.
    if (auto log = git_output(repo.top, repo.share, {"log", "--format=%h %s", "@{upstream}..HEAD"}))
      commits = blank(log->output) ? "(nothing new)" : log->output;
    steps.push_back({"git", "push"});
    preview = "$ git push   (in " + repo.shown + ")\nsends these commits:\n" + commits;
  } else {
    const std::string action(call.text_arg("action").value_or("commit"));
    if (action == "pull") {
      // Refused now rather than after the owner approved it; the gate checks again when it runs.
      if (auto why = pull_refusal(repo.top)) return fail(std::move(*why));
      steps.push_back({"git", "pull", "--ff-only"});
      preview = "$ git pull --ff-only   (in " + repo.shown +
                ")\nonly fast-forwards: if both sides changed, nothing is merged and you are asked";
    } else {
      const std::string_view message = text::trim(call.text_arg("message").value_or(""));
      const bool add_all = bool_arg(call, "add_all").value_or(true);
      auto status = PARVISEL_TRY(git_output(repo.top, repo.share, {"status", "--short"}));
      // The short status is empty when there are no changes and no untracked files to list. The
      // same output later ends the preview, so the owner sees the files concerned.
      if (blank(status.output)) return fail("there is nothing to commit");
      // Refused now rather than after the owner approved it; the gate checks again when it runs.
      if (const auto linked = LinkedSettings::in(repo.top)) {
        auto staged = PARVISEL_TRY(git_bytes(repo.top, repo.share, kStagedPaths));
        if (auto why = linked->commit_refusal(staged)) return fail(std::move(*why));
      }
      if (add_all) steps.push_back({"git", "add", "--all"});
      steps.push_back({"git", "commit", "-m", std::string(message)});
      preview = "$ git " + std::string(add_all ? "add --all && git " : "") + "commit   (in " + repo.shown + ")\n«" +
                std::string(message) + "»\n" + status.output;
    }
  }
  // The steps are the commands; the text before them just names the tool and the repository. The
  // time limit is fixed at 300 seconds, as timeout_s is not read for git plans. Only the preview
  // goes through cut_head, so the steps keep the full message.
  Plan::Run plan{repo.top, std::string(call.tool) + " " + repo.shown, std::move(steps), kGitPlanTimeout, repo.share};
  return Prepared{{std::move(plan)}, cut_head(preview)};
}

}  // namespace

// Establishes what the builders rely on: a root, the required arguments of each tool and their
// size limits. It returns the first problem found.
std::optional<std::string> argument_problem(const Call& call) {
  if (!call.root) return "a shared folder is needed";
  const std::string_view tool = call.tool;
  if (tool == "run") {
    const std::string_view command = call.text_arg("command").value_or("");
    // Exactly 8000 still passes. A NUL byte is refused because it would end the command early
    // wherever it is handled as a C string.
    if (command.size() > kCommandMax || blank(command) || command.find('\0') != std::string_view::npos)
      return "run needs a command (at most 8000 characters)";
  } else if (tool == "edit") {
    const auto old = call.text_arg("old_string");
    if (!old) return "edit needs old_string";
    const auto replacement = call.text_arg("new_string");
    // Only a missing new_string is refused; an empty one is valid and deletes the matched text.
    if (!replacement) return "edit needs new_string";
    if (old->empty()) return "old_string is empty; use write to create a file";
    if (replacement->size() > kChangeLimit) return "the file would be too large";
  } else if (tool == "write") {
    const auto content = call.text_arg("content");
    if (!content) return "write needs content";
    if (content->size() > kChangeLimit) return "that is too much to write at once";
  } else if (tool == "save") {
    if (!call.text_arg("transfer")) return "save needs the transfer id";
    if (!call.text_arg("sha256")) return "save needs the file's sha256";
  } else if (tool == "git_change") {
    // A missing action means commit, and git_plan applies the same default; the two must stay in
    // step, or a call would be checked as one action and planned as another.
    const std::string action(call.text_arg("action").value_or("commit"));
    if (action != "pull" && action != "commit") return "git_change does commit or pull (not " + action + ")";
    // Trimmed as in git_plan, so the limit applies to the text that is committed and a message of
    // blanks counts as empty. A pull ignores the message.
    const std::string_view message = text::trim(call.text_arg("message").value_or(""));
    if (action == "commit" && (message.empty() || message.size() > kMessageMax))
      return "a commit needs a message (at most 2000 characters)";
  } else if (tool != "git_push") {
    return "unknown tool '" + std::string(tool) + "'";
  }
  return std::nullopt;
}

Result<Prepared> prepare(const Roots& roots, const Call& call) {
  if (auto problem = argument_problem(call)) return fail(std::move(*problem));
  const std::string_view root = *call.root;
  if (call.tool == "run") return run(roots, call, root);
  if (call.tool == "edit") return edit(roots, call, root);
  if (call.tool == "write") return write(roots, call, root);
  if (call.tool == "save") return save(roots, call, root);
  if (call.tool == "git_push" || call.tool == "git_change") return git_plan(roots, call);
  // argument_problem has already refused unknown names, so this is reached only if a tool is
  // accepted there but has no branch here. A new tool needs both.
  return fail("unknown tool '" + std::string(call.tool) + "'");
}

}  // namespace parvisel::tools
