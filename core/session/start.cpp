// Building a session, its hello and the broker's two callbacks, and ending it.
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/platform/os.hpp"
#include "core/session/reports.hpp"
#include "core/session/session.hpp"
#include "core/update/update.hpp"
#include "core/util/base64.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "core/util/thread.hpp"

namespace parvisel::session {

namespace {

using namespace std::chrono_literals;

// Replies to the agent: enough threads that one slow post does not hold up the others, few enough that a
// burst of thousands of replies cannot exhaust the process.
constexpr std::size_t kPostThreads = 8;
constexpr std::size_t kWorkerThreads = 8;
constexpr auto kLinger = 2s;

}  // namespace

std::string hello(const Config& config) { return hello(config, config.machine_name()); }

// Takes the computer's name from the caller, so start() can use one lookup for both the hello and
// the App.
std::string hello(const Config& config, std::string_view machine) {
  Json roots = Json::array();
  // Only the name and mode of a root are sent; its place on the disk is not.
  for (const Root& r : config.roots) roots.push_back(Json{{"name", r.name}, {"mode", r.mode.word()}});
  Json body = Json::object();
  body["name"] = std::string(machine);
  body["os"] = std::string(platform::os_name(platform::current_os()));
  body["version"] = std::string(update::kVersion);
  // An unset choice counts as true. start() gives the App the same default, and the two must
  // agree, or the agent is told something else than the App does.
  body["web_answers"] = config.web_answers.value_or(true);
  body["browser"] = config.browser.enabled;
  body["roots"] = std::move(roots);
  return base64::encode_url(json::dump(body));
}

app::ReplyFn replier(std::shared_ptr<Link> link, EventSender events, std::shared_ptr<Pool> posts) {
  return [link = std::move(link), events = std::move(events), posts = std::move(posts)](std::string session,
                                                                                        std::string id, Json body) {
    // The callback can be called many times, so the link and the sender are copied into each job,
    // while the texts and the body belong to one reply and are moved. The job is mutable because
    // it moves the body on.
    const bool queued = posts->post(
        [link, events, session = std::move(session), id = std::move(id), body = std::move(body)]() mutable {
          auto sent = link->reply(session, id, std::move(body));
          if (!sent) events.send(Event::Problem{"the answer to a desk request did not arrive: " + sent.error()});
        });
    // The job is already dropped here, so the caller's thread reports it.
    if (!queued) events.send(Event::Problem{"the answer to a desk request did not arrive: failed to spawn thread"});
  };
}

app::ReportFn reporter(std::shared_ptr<ReportLane> lane) {
  return [lane = std::move(lane)](std::string session, link::Report report) {
    lane->send(std::move(session), std::move(report));
  };
}

Session start(const Config& config, std::int64_t instance, bool start_link, bool start_live, const Options& options) {
  Session s;
  auto [tx, rx] = event_channel();
  const std::string base = config::id_base(config);
  s.plane = Plane::create(base, config.key);
  s.link = Link::create(base, config.key, instance, options.link);
  s.instance = instance;
  // The configuration may name no computer; then the host name is asked for, once.
  const std::string machine = config.machine_name();

  // With no root and no browser to lend, `lent` stays false even when the link was asked for, and
  // perform() then answers a pause with a note.
  if (start_link && (!config.roots.empty() || config.browser.enabled)) {
    // The thread gets its own handles and a finished greeting. It must not refer to `s`, which is
    // moved out to the caller, or to `config`, which may be gone before it.
    start_detached(
        [link = s.link, events = tx, greeting = hello(config, machine)] { Link::run(link, events, greeting); });
    s.lent = true;
  }
  if (start_live) {
    start_detached([plane = s.plane, events = tx, timing = options.live] { live::run(plane, events, timing); });
  }

  // Replies have a pool apart from the transcript's requests, so eight slow page loads cannot hold
  // up an answer to the agent. The reply callback keeps this one alive.
  auto posts = std::make_shared<Pool>(kPostThreads, kLinger);
  s.workers_ = std::make_shared<Pool>(kWorkerThreads, kLinger);
  const std::string agent = config.agent_name.empty() ? "your agent" : text::shown_name(config.agent_name);
  s.app = std::make_unique<App>(agent, machine, config.roots, replier(s.link, tx, posts), config::dir() / "log.jsonl");
  s.app->web_answers = config.web_answers.value_or(true);
  s.app->chat.set_cache_dir(config::dir() / "cache" / ("i" + std::to_string(instance)));
  s.app->browser = config.browser;
  s.reports = std::make_shared<ReportLane>(s.link, options.report_wait);
  s.app->reporter = reporter(s.reports);
  s.app->sender = tx;
  // Moved only now, after the threads and callbacks above have taken their copies.
  s.sender = std::move(tx);
  s.receiver = std::move(rx);
  return s;
}

void Session::end() {
  // The handles are checked because a default-built or moved-from Session has none; end() then
  // does nothing.
  if (app && app->session && link) {
    // Comes before the goodbye: it waits for a post under way, sends the last report and shuts the
    // lane, so no report can follow the goodbye.
    if (reports) reports->close();
    link->bye(*app->session);
  }
  // The stop flags are set only once the last report and the goodbye have been tried.
  if (link) link->stop();
  if (plane) plane->set_stopped();
  if (app) app->shutdown();
}

}  // namespace parvisel::session
