// Requests to share a folder or lend the browser: answered at once when the owner need not be asked.
#include <sys/stat.h>

#include "core/app/app.hpp"
#include "core/policy/share.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::app {

namespace {

constexpr std::string_view kFullPath = "give the folder as a full path, like ~/Documents/Taxes or /Users/name/Projects";
constexpr std::size_t kWhyMax = 300;

// A `why` that is missing or not a string gives an empty preview, so the question is still asked,
// only without a reason. A longer one is cut to its first kWhyMax characters.
std::string why_preview(const Json& args) {
  const Json& why = json::at_or_null(args, "why");
  if (!why.is_string()) return {};
  return "Why: " + std::string(text::first_chars(why.get_ref<const std::string&>(), kWhyMax));
}

// The path with "~" standing for the home folder; empty when it needs the home folder and none is known.
std::string expand_home(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  auto home = fs::home_dir();
  if (!home) return {};
  // The slashes after "~" go before the join, because joining a path that starts with "/" would
  // replace the home folder: "~//Taxes" leaves "Taxes", which lands below home.
  std::string_view rest = path.substr(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest.empty() ? home->string() : (*home / rest).string();
}

}  // namespace

std::string shown_path(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  // With no home known, or "/" as home, the path is shown whole.
  if (home.empty() || home == "/" || !path.starts_with(home)) return std::string(path);
  const std::string_view rest = path.substr(home.size());
  if (!rest.empty() && !rest.starts_with('/')) return std::string(path);  // /home/kim2 is not below /home/kim
  // For home /home/kim, /home/kim/Taxes becomes ~/Taxes, and /home/kim itself leaves an empty rest
  // and becomes "~".
  return "~" + std::string(rest);
}

// Works through the request from the cheapest check to the owner's question: pause, browser, path,
// sharing policy, existing shares. Each early return has already answered the agent; what is left
// becomes one Pending in the queue, which grant_share takes up after a yes.
void App::request_access(std::string id, const Json& args, std::uint64_t deadline_ms) {
  const auto deadline = deadline_after(Clock::now(), deadline_ms);
  if (auto by = paused_by()) {
    refuse(id, "request_access", "share a folder", kPausedText, *by);
    return;
  }
  // Only a boolean true asks for the browser, and then any `path` is ignored; every other value
  // falls through to the folder request.
  const Json& lend = json::at_or_null(args, "browser");
  if (lend.is_boolean() && lend.get<bool>()) {
    if (browser.enabled) {
      reply(id, Json{{"ok", true}, {"result", Json{{"browser", true}, {"already", true}}}});
      return;
    }
    Pending p{.id = std::move(id),
              .tool = Tool::RequestAccess,
              .what = "use your browser (Parvisel's Chrome on this computer)",
              .preview = why_preview(args),
              .args = Json{{"browser", true}},
              .deadline = deadline};
    // room_for has told the agent when the queue is full, so nothing is answered here.
    if (!room_for(p)) return;
    say("? " + agent + " asks to " + p.what);
    enqueue(std::move(p));
    publish();
    return;
  }

  const Json& given = json::at_or_null(args, "path");
  const std::string path(given.is_string() ? text::trim(given.get_ref<const std::string&>()) : "");
  // Checked before any system call sees the text, which would end at the NUL.
  if (path.find('\0') != std::string::npos) {
    reply(id,
          Json{{"ok", false}, {"error", "a folder path cannot hold a NUL character; give the folder's plain path"}});
    return;
  }
  const std::string full = expand_home(path);
  // A relative path is turned down, since it would be resolved against this process's working
  // folder, which the agent does not know.
  if (full.empty() || !full.starts_with('/')) {
    reply(id, Json{{"ok", false}, {"error", std::string(kFullPath)}});
    return;
  }
  // From here on the canonical path is what the policy judges, what is compared with the shares
  // and what the question carries, so the owner's yes is for the same folder that was checked.
  auto canonical = fs::canonical(full);
  if (!canonical) {
    reply(id, Json{{"ok", false},
                   {"error", "there is no folder at " + path + " on this computer; ask the owner where it is"}});
    return;
  }
  struct stat st{};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reply(id, Json{{"ok", false}, {"error", path + " is a file, not a folder; ask for the folder it is in"}});
    return;
  }
  // Unlike the plain replies above, this goes through refuse(), so the owner sees it in the
  // transcript and the log.
  if (auto refusal = policy::share_refusal(*canonical)) {
    refuse(id, "request_access", "share " + canonical->string(), *refusal, "policy");
    return;
  }

  const Json& asked = json::at_or_null(args, "mode");
  // A mode of no known name asks for the narrowest.
  const Mode mode = asked.is_string() ? config::mode_named(asked.get_ref<const std::string&>()).value_or(Mode::Read)
                                      : Mode::Read;
  const std::string mode_text(config::mode_word(mode));
  const auto home = fs::home_dir();
  // Only for reading; `path` in the arguments stays the full one that grant_share uses.
  const std::string shown = shown_path(canonical->string(), home ? home->string() : "");

  Pending p{.id = std::move(id),
            .tool = Tool::RequestAccess,
            .preview = why_preview(args),
            .share_mode = mode,
            .args = Json{{"path", canonical->string()}, {"mode", mode_text}, {"shown", shown}},
            .deadline = deadline};
  // Shares are compared by canonical path too, so one reached by another spelling still counts as
  // the same folder. A share whose path no longer resolves is passed over.
  for (const Root& r : roots) {
    auto root_path = fs::canonical(r.path);
    if (!root_path || *root_path != *canonical) continue;
    // Modes are ordered from the narrowest up, so a request for no more than the share already
    // gives needs no question. The id was moved into `p` above, hence p.id.
    if (mode <= r.mode.get()) {
      reply(p.id,
            Json{{"ok", true},
                 {"result", Json{{"root", r.name}, {"mode", r.mode.word()}, {"path", shown}, {"already", true}}}});
      return;
    }
    // Setting p.root marks the question as a raise of this share; without it grant_share treats
    // the yes as a new share.
    p.what = "change " + r.name + " from " + std::string(r.mode.word()) + " to " + mode_text;
    p.root = r.name;
    break;
  }
  if (!p.root) p.what = "reach " + shown + " (" + mode_text + ")";
  if (!room_for(p)) return;
  say("? " + agent + " asks to " + p.what);
  enqueue(std::move(p));
  publish();
}

void forget_new_share(NewShares& shares, const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::erase_if(shares, [&](const auto& entry) { return fs::same_path(entry.first, folder); });
}

// Hands the yes to keep() with two steps: the write to the file, then the same change for a copy
// of the config. `share` ties them together, carrying the name and outcome from the write to the
// later steps.
void App::grant_share(Pending p, Mode mode, std::string_view source) {
  // The path and the raised name are copied out first, because `p` is moved into the Keeping
  // within the same call that uses them.
  const std::string path = json::text_at(p.args, "path");
  std::string raised = p.root.value_or("");
  auto share = std::make_shared<GrantedShare>(GrantedShare{.name = p.root.value_or("")});
  // Two yeses for one folder, the second before the first is in the file, share it once: the writes run in
  // turn, and the second sees what the last one stored as the owner's view sees a share.
  if (!p.root) {
    std::erase_if(*new_shares, [](const auto& entry) { return entry.second.expired(); });
    // The map holds weak pointers, so a yes that is no longer kept anywhere yields null here and
    // the chain starts afresh.
    if (auto it = new_shares->find(path); it != new_shares->end()) share->earlier = it->second.lock();
    (*new_shares)[path] = share;
  }
  keep(Keeping{.kind = Keeping::ShareFolder,
               .pending = std::move(p),
               .source = std::string(source),
               .mode = mode,
               .share = share},
       {ConfigWrite::Share, std::move(raised), path,
        [share, path, mode](const Config& view) -> Status {
          Config seen = view;
          std::shared_ptr<const GrantedShare> stored;
          // Walks from the newest earlier yes to the oldest and stops at the first that stored. If
          // the first yes stored and the second failed, a third passes over the second and finds
          // the first.
          for (auto e = share->earlier; e != nullptr && !stored; e = e->earlier)
            if (e->grant.stored()) stored = e;
          if (stored) seen.roots.insert(seen.roots.begin(), Root{stored->name, path, stored->grant.mode});
          share->grant = config::store_granted_share(share->name, path, mode, seen);
          // A chain of yeses never holds more than the last one stored.
          share->earlier = share->grant.stored() ? nullptr : std::move(stored);
          // A refusal comes before the save's status, so a share that was turned down is reported
          // as a failure with its reason.
          if (share->grant.refusal) return parvisel::fail(*share->grant.refusal);
          return share->grant.saved;
        },
        [share, path, mode](Config& c) {
          // Works on a copy of the name, and on a copy of the config as the view, since `c` itself
          // is being changed.
          std::string name = share->name;
          const Config view = c;
          (void)config::grant_share(c, name, path, mode, view);
        },
        [share] { return share->name; }});
}

}  // namespace parvisel::app
