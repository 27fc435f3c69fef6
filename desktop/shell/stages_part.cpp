// The session's screens: the connect step's and the sign-in's results, the owner's moves between the
// screens, the chosen agent's look, and what the window draws in place of the desk.
#include "desktop/shell/stages_part.hpp"

#include <QUrl>

#include <utility>

#include "core/plane/plane.hpp"
#include "core/util/overload.hpp"
#include "core/util/text.hpp"
#include "desktop/views/face.hpp"

namespace parvisel::shell {

namespace {

std::string host_of(std::string_view base) {
  const QUrl url(QString::fromStdString(std::string(base)));
  const QString host = url.host();
  return host.isEmpty() ? std::string(base) : host.toStdString();
}

}  // namespace

template <class T>
chan::Receiver<T> Stages::write(std::function<T()> writer) {
  std::erase_if(writes_, [](const std::shared_future<void>& w) {
    return w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  auto ended = std::make_shared<std::promise<void>>();
  writes_.push_back(ended->get_future().share());
  auto [tx, rx] = chan::channel<T>();
  // An empty kind: no later write replaces it.
  ports_.saves.post("", [tx = std::move(tx), writer = std::move(writer), ended, wake = ports_.wake] {
    (void)tx.send(writer());  // a receiver that is gone no longer wants it
    ended->set_value();
    if (wake) wake();
    return Status{};
  });
  return std::move(rx);
}

void Stages::finish_writes(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (const std::shared_future<void>& w : writes_) (void)w.wait_until(until);  // one left behind is left
}

void Stages::begin_connect() {
  ports_.notice.reset();
  if (!ports_.jobs.connect) {
    stage_ = stage::SignedOut{};
    return;
  }
  await_connect(ports_.jobs.connect(ports_.wake, ports_.dark()));
}

void Stages::await_connect(chan::Receiver<ConnectResult> results) {
  stage_ = stage::Connecting{ports_.pending.await(
      std::move(results), [this](std::optional<ConnectResult> r) { take_connect_result(std::move(r)); })};
}

void Stages::await_sign_in(SigningIn started) {
  stage_ = stage::SigningIn{
      ports_.pending.await(std::move(started.outcome),
                           [this](std::optional<SigninOutcome> o) { take_signin_result(std::move(o)); }),
      std::move(started.url)};
}

void Stages::take_connect_result(std::optional<ConnectResult> result) {
  if (!result) {
    stage_ = stage::SignedOut{};
    ports_.redraw();
    return;
  }
  // The session starts from what config.json holds now: a share removed or a capability switched off while
  // the connect ran stays removed.
  ports_.config = Config::load();
  ports_.settle_config(ports_.config);
  std::visit(Overload{
                 [&](NotSignedIn& r) {
                   ports_.notice = std::move(r.message);
                   stage_ = stage::SignedOut{};
                 },
                 [&](ChooseAgent& r) {
                   ports_.notice = std::move(r.message);
                   stage_ = stage::ChoosingAgent{std::move(r.rows), r.has_pin, r.unlocked};
                 },
                 [&](Connected& r) {
                   stage_ = stage::Ready{};
                   look_up(r.instance_id);
                   ports_.open_session(r.instance_id);
                 },
             },
             *result);
  ports_.redraw();
}

void Stages::look_up(std::int64_t instance) {
  const Config& fresh = ports_.config;
  agent_look_ = look::Look{text::shown_name(fresh.agent_name), look::cached_avatar(faces_dir(), instance), std::nullopt,
                           instance};
  look_job_.reset();
  if (!ports_.jobs.instances) return;
  look_job_ = ports_.pending.await(
      ports_.jobs.instances(config::id_base(fresh), fresh.key, ports_.wake, instance, ports_.dark()),
      [this](std::optional<look::Look> look) {
        look_job_.reset();
        // Nothing: the listing did not have the agent, and the look made here stays.
        if (!look) return;
        agent_look_ = std::move(*look);
        ports_.redraw();
      });
}

void Stages::take_signin_result(std::optional<SigninOutcome> outcome) {
  if (!outcome) {
    stage_ = stage::SignedOut{};
    ports_.redraw();
    return;
  }
  if (!*outcome) {
    ports_.notice = plane::owner_words(outcome->error());
    stage_ = stage::SignedOut{};
    ports_.redraw();
    return;
  }
  if (!ports_.jobs.keep_signin) {
    signin_kept(std::nullopt);
    return;
  }
  // The connect step reads the key from config.json: it starts once the key is in.
  std::function<std::optional<std::string>()> keep = [keep = ports_.jobs.keep_signin, grant = std::move(**outcome)] {
    return keep(grant);
  };
  stage_ = stage::Connecting{
      ports_.pending.await(write(std::move(keep)), [this](std::optional<std::optional<std::string>> problem) {
        signin_kept(problem ? std::move(*problem) : std::nullopt);
      })};
}

void Stages::signin_kept(std::optional<std::string> problem) {
  if (problem) {
    // Connecting without the kept key would only end on the sign-in screen again, without saying why.
    ports_.notice = std::move(problem);
    stage_ = stage::SignedOut{};
  } else {
    ports_.connect();
  }
  ports_.redraw();
}

void Stages::sign_in() {
  if (!ports_.jobs.sign_in) return;
  auto started = ports_.jobs.sign_in(ports_.wake);
  if (!started) {
    ports_.notice = started.error();
    return;
  }
  ports_.notice.reset();
  link_copied_ = false;
  await_sign_in(std::move(*started));
}

void Stages::copy_sign_in_link(const std::string& page_address) {
  if (ports_.copy_text) ports_.copy_text(page_address);
  link_copied_ = true;
}

void Stages::reopen_sign_in_page(const std::string& page_address) const {
  if (ports_.opener) (void)ports_.opener->open(page_address);  // the page also offers "Copy link"
}

void Stages::cancel_sign_in() {
  if (std::holds_alternative<stage::SigningIn>(stage_)) stage_ = stage::SignedOut{};
}

void Stages::choose_agent(std::int64_t instance_id, const std::string& name) {
  if (keeping_) return;
  if (!ports_.jobs.store_agent) {
    choice_kept(Status{});
    return;
  }
  std::function<Status()> keep = [store = ports_.jobs.store_agent, instance_id, name] {
    return store(instance_id, name);
  };
  keeping_ = ports_.pending.await(write(std::move(keep)),
                                  [this](std::optional<Status> stored) { choice_kept(std::move(stored)); });
}

void Stages::choice_kept(std::optional<Status> stored) {
  keeping_.reset();
  // The connect step reads the choice from config.json: without it the picker would only come back.
  if (stored && !*stored) {
    ports_.notice = "Parvisel could not keep your choice in config.json (" + stored->error() +
                    "). Fix the file or its folder, then pick again.";
    ports_.redraw();
    return;
  }
  ports_.config = Config::load();
  ports_.settle_config(ports_.config);
  ports_.connect();
  ports_.redraw();
}

void Stages::switch_agent() {
  ports_.end_session();
  if (!ports_.jobs.store_agent_cleared) {
    ports_.connect();
    return;
  }
  // The connect step starts once the choice is gone from config.json; the picker follows either way.
  ports_.notice.reset();
  stage_ = stage::Connecting{
      ports_.pending.await(write(ports_.jobs.store_agent_cleared), [this](const std::optional<Status>&) {
        ports_.connect();
        ports_.redraw();
      })};
}

void Stages::sign_out() {
  if (signing_out_) return;
  // The agent loses the computer at the click, whatever waits on config.json; the tokens go once the file
  // takes the write, and a sign-in meanwhile writes its key after it.
  ports_.end_session();
  ports_.notice.reset();
  // A connect, an unlock or an agent choice under way starts nothing once its result comes.
  stage_ = stage::SignedOut{};
  keeping_.reset();
  if (!ports_.jobs.sign_out) {
    signed_out(std::nullopt);
    return;
  }
  signing_out_ = ports_.pending.await(write(ports_.jobs.sign_out),
                                      [this](std::optional<std::optional<std::string>> problem) {
                                        signing_out_.reset();
                                        signed_out(problem ? std::move(*problem) : std::nullopt);
                                        ports_.redraw();
                                      });
}

void Stages::signed_out(std::optional<std::string> problem) {
  ports_.config = Config::load();
  ports_.settle_config(ports_.config);
  if (problem) ports_.notice = std::move(problem);
}

std::optional<StageScreen> Stages::screen() const {
  return std::visit(Overload{
                        [](const stage::Ready&) -> std::optional<StageScreen> { return std::nullopt; },
                        [](const stage::Connecting&) -> std::optional<StageScreen> { return ConnectingScreen{}; },
                        [&](const stage::SignedOut&) -> std::optional<StageScreen> {
                          return views::SignInModel{host_of(config::id_base(ports_.config))};
                        },
                        [&](const stage::SigningIn& s) -> std::optional<StageScreen> {
                          return views::SigningInModel{s.url, link_copied_};
                        },
                        [](const stage::ChoosingAgent& s) -> std::optional<StageScreen> {
                          views::AgentPickerModel picker;
                          picker.pin_set = s.has_pin;
                          picker.private_shown = s.unlocked;
                          for (const AgentRow& row : s.rows)
                            picker.agents.push_back({row.look.name, views::face_of(row.look), row.look.id, row.state});
                          return picker;
                        },
                    },
                    stage_);
}

}  // namespace parvisel::shell
