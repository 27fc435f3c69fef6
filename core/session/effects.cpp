// The transcript's service requests, each on a worker that answers with Events.
#include <cctype>
#include <type_traits>

#include "core/session/session.hpp"

namespace parvisel::session {

namespace {

constexpr std::string_view kSeatNote = "this device had lost its seat in the thread; it has a new one";
// The reason in the events that stand in for a job no worker took. It starts with no status, so
// refused_status is false for it.
constexpr std::string_view kNoThread = "failed to spawn thread";

// What every worker holds: its own sending end and the shared clients.
struct Context {
  EventSender events;
  std::shared_ptr<Plane> plane;
  std::shared_ptr<Link> link;
  std::int64_t instance = 0;
};

// The service's answer with a status of 4xx: it will not change by asking again.
bool refused_status(std::string_view error) {
  // "404: gone" passes; "40: gone" does not, its third character being no digit. The length is
  // checked first so that the four reads stay inside the text, and the casts keep isdigit defined
  // for bytes above 127.
  return error.size() >= 4 && error[0] == '4' && std::isdigit(static_cast<unsigned char>(error[1])) &&
         std::isdigit(static_cast<unsigned char>(error[2])) && error[3] == ':';
}

// Room, which and seq go back with the failure, so the receiver can match it to the request that
// caused it.
Event fetch_failed(const chat::Effect::LoadMessages& e, const std::string& why, bool seat_refused) {
  return Event::Problem{"could not read the thread: " + why,
                        Event::Failed{Event::Failed::What::Fetch, e.room, e.which, e.seq, seat_refused}};
}

Event page_event(const chat::Effect::LoadMessages& e, plane::Page page) {
  return Event::Messages{e.room, std::move(page), e.which, e.seq};
}

// A refused seat is renewed once per request: a new seat, a note, one more try. The new seat reaches
// the transcript only as a renewal, which never opens a thread the owner has left meanwhile.
void load_messages(const Context& c, const chat::Effect::LoadMessages& e) {
  auto page = c.plane->messages(e.seat, e.room, e.which, e.seq);
  if (page) {
    c.events.send(page_event(e, std::move(*page)));
    return;
  }
  // Ends here for an error that has nothing to do with the seat, or when the request does not
  // allow a renewal. Only in the second case is the failure marked as a refused seat.
  if (!plane::refused_credential(page.error()) || !e.renew_seat) {
    c.events.send(fetch_failed(e, page.error(), plane::refused_credential(page.error())));
    return;
  }
  auto seat = c.plane->seat(e.room);
  if (!seat) {
    // Here the mark depends on the status: a 4xx answer means that no seat will be given, while a
    // lost connection is sent unmarked.
    c.events.send(fetch_failed(e, seat.error(), refused_status(seat.error())));
    return;
  }
  (void)config::store_seat(e.room, *seat);  // best effort: the new seat works for this session anyway
  // Sent before the second try, so the owner learns of the new seat even if that try fails.
  c.events.send(Event::Note{std::string(kSeatNote)});
  auto again = c.plane->messages(*seat, e.room, e.which, e.seq);
  if (!again) {
    // The seat refused here is the new one. It is not renewed again, so the function cannot loop.
    c.events.send(fetch_failed(e, again.error(), plane::refused_credential(again.error())));
    return;
  }
  plane::Thread thread;
  thread.id = e.room;
  // The new seat goes out before the page read with it. Only the thread's id is filled in, and the
  // seat is moved from here because the second try was its last use.
  c.events.send(Event::Opened{std::move(thread), std::move(*seat), true});
  c.events.send(page_event(e, std::move(*again)));
}

Result<std::pair<plane::Thread, std::string>> open_listed(const Context& c, std::int64_t id) {
  auto list = PARVISEL_TRY(c.plane->threads(c.instance));
  for (plane::Thread& t : list) {
    if (t.id != id) continue;
    // Asked for only once the id is found in the list, so a thread that is gone costs no seat
    // request and leaves no remembered seat behind.
    auto seat = PARVISEL_TRY(seat_for(*c.plane, id));
    (void)config::store_thread(id);  // best effort: only the next start's choice depends on it
    return std::pair{std::move(t), std::move(seat)};
  }
  return fail("that thread is gone");
}

// Opening a listed thread and starting a new one both end here. No renewal mark is passed, unlike
// in load_messages.
void send_opened(const Context& c, Result<std::pair<plane::Thread, std::string>> opened, std::string_view failure) {
  if (opened)
    c.events.send(Event::Opened{std::move(opened->first), std::move(opened->second)});
  else
    c.events.send(Event::Problem{std::string(failure) + opened.error()});
}

}  // namespace

// The job is gone after post() whether or not it was taken, so `dropped` must be built beforehand
// and carry all that its receiver needs. Without a value the loss goes unsaid.
void Session::run(std::function<void()> job, std::optional<Event> dropped) {
  if (!workers_->post(std::move(job)) && dropped) sender.send(std::move(*dropped));
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one branch per kind of effect
void Session::perform(std::vector<chat::Effect> effects) {
  // Each job copies this context and its own effect, never `this`, so it may finish after the
  // Session has been moved or destroyed.
  const Context c{sender, plane, link, instance};
  // Jobs are queued in the order of the list, but several workers take them, so the answers can
  // arrive in another order.
  for (chat::Effect& effect : effects) {
    // The chain has no final else: a new kind of effect without a branch here compiles and does
    // nothing.
    std::visit(
        [&](auto&& e) {
          using E = std::remove_cvref_t<decltype(e)>;
          if constexpr (std::is_same_v<E, chat::Effect::LoadMessages>) {
            // False because the service was never asked, so nothing is known against the seat.
            run([c, e] { load_messages(c, e); }, fetch_failed(e, std::string(kNoThread), false));
          } else if constexpr (std::is_same_v<E, chat::Effect::React>) {
            run(
                [c, e] {
                  // Success and failure both name the room and the message, so the receiver can
                  // settle the very reaction it asked for.
                  auto done = c.plane->react(e.seat, e.room, e.seq, e.emoji, e.on);
                  if (done)
                    c.events.send(Event::Reacted{std::move(done->reactions), e.room, e.seq, done->rev});
                  else
                    c.events.send(Event::ReactFailed{done.error(), e.room, e.seq});
                },
                Event::ReactFailed{std::string(kNoThread), e.room, e.seq});
          } else if constexpr (std::is_same_v<E, chat::Effect::LoadReactions>) {
            run(
                [c, e] {
                  // A failure sends nothing, and neither does a missing worker: the transcript
                  // simply keeps the reactions it has.
                  if (auto changes = c.plane->reactions_since(e.seat, e.room, e.since))
                    c.events.send(Event::Reactions{std::move(changes->changes), e.room, changes->rev});
                },
                std::nullopt);
          } else if constexpr (std::is_same_v<E, chat::Effect::FindEmoji>) {
            run(
                [c, e] {
                  // The query returns with the results, so an answer to an older query can be told
                  // from the current one. A failed search is silent.
                  if (auto found = c.plane->emoji(e.seat, e.room, e.query))
                    c.events.send(Event::Emoji{e.query, std::move(*found), e.room});
                },
                std::nullopt);
          } else if constexpr (std::is_same_v<E, chat::Effect::Post>) {
            // Built outside the job because two paths use it: the job when the service fails, and
            // run() when no worker can start.
            const Event::Failed failed{Event::Failed::What::Post, e.room};
            run(
                [c, e, failed] {
                  auto sent = c.plane->post(e.seat, e.room, e.text);
                  if (sent)
                    c.events.send(Event::Posted{e.room});
                  else
                    c.events.send(Event::Problem{"not sent: " + sent.error(), failed});
                },
                Event::Problem{"not sent: " + std::string(kNoThread), failed});
          } else if constexpr (std::is_same_v<E, chat::Effect::Stop>) {
            const Event::Failed failed{Event::Failed::What::Stop, e.room};
            run(
                [c, e, failed] {
                  auto stopped = c.plane->stop(e.seat, e.room);
                  if (stopped)
                    c.events.send(Event::Stopped{e.room, *stopped});
                  else
                    c.events.send(Event::Problem{"could not stop: " + stopped.error(), failed});
                },
                Event::Problem{"could not stop: " + std::string(kNoThread), failed});
          } else if constexpr (std::is_same_v<E, chat::Effect::Approve>) {
            run(
                [c, e] {
                  // This goes over the agent link and not through the service client. Only a
                  // failure is reported.
                  auto sent = c.link->approve(e.run_id, e.request_id, e.choice);
                  if (!sent) c.events.send(Event::Problem{"the answer did not reach the agent: " + sent.error()});
                },
                Event::Problem{"the answer did not reach the agent: " + std::string(kNoThread)});
          } else if constexpr (std::is_same_v<E, chat::Effect::ListThreads>) {
            run(
                [c] {
                  auto list = c.plane->threads(c.instance);
                  if (list)
                    c.events.send(Event::Threads{std::move(*list)});
                  else
                    c.events.send(Event::Problem{"could not list threads: " + list.error()});
                },
                Event::Problem{"could not list threads: " + std::string(kNoThread)});
          } else if constexpr (std::is_same_v<E, chat::Effect::OpenThread>) {
            run([c, id = e.id] { send_opened(c, open_listed(c, id), "could not open it: "); },
                Event::Problem{"could not open it: " + std::string(kNoThread)});
          } else if constexpr (std::is_same_v<E, chat::Effect::NewThread>) {
            // The name always has a value, an empty one becoming "Terminal", so open_initial
            // creates a thread and never looks through the list.
            run(
                [c, name = e.name.empty() ? std::string("Terminal") : e.name] {
                  send_opened(c, open_initial(*c.plane, c.instance, std::nullopt, name), "could not start a thread: ");
                },
                Event::Problem{"could not start a thread: " + std::string(kNoThread)});
          } else if constexpr (std::is_same_v<E, chat::Effect::Quit>) {
            // Done at once on the caller's thread. The loop goes on, so effects later in the list
            // are still carried out.
            app->quit = true;
          } else if constexpr (std::is_same_v<E, chat::Effect::TogglePause>) {
            // Without a link thread there is no lending to pause, so the owner gets a note
            // instead.
            if (lent)
              app->toggle_pause();
            else
              app->chat.note_str(kNotLentText);
          }
        },
        effect.kind);
  }
}

void Session::open_first(std::optional<std::int64_t> reopen, std::optional<std::string> name) {
  const Context c{sender, plane, link, instance};
  // Captures nothing, so the job can hold a copy while run() gets an event made by the same code.
  // A reason such as "403: no" sets `refused`; kNoThread leaves it false.
  auto failed = [](std::string_view why) {
    Event::Failed f{Event::Failed::What::Open};
    f.refused = refused_status(why);
    return Event::Problem{"could not open a thread: " + std::string(why), f};
  };
  run(
      [c, reopen, name = std::move(name), failed] {
        auto opened = open_initial(*c.plane, c.instance, reopen, name);
        if (opened)
          c.events.send(Event::Opened{std::move(opened->first), std::move(opened->second)});
        else
          c.events.send(failed(opened.error()));
      },
      failed(kNoThread));
}

}  // namespace parvisel::session
