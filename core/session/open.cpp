// Which thread a session opens, and this computer's seat in it.
#include "core/session/session.hpp"

namespace parvisel::session {

namespace {

// Text compared byte by byte, a prefix being the smaller.
bool newer(const plane::Thread& a, const plane::Thread& b) {
  if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
  return a.last_seq > b.last_seq;
}

}  // namespace

std::optional<plane::Thread> choose(const std::vector<plane::Thread>& threads, std::optional<std::int64_t> reopen) {
  if (reopen) {
    for (const plane::Thread& t : threads)
      if (t.id == *reopen) return t;
  }
  const plane::Thread* best = nullptr;
  for (const plane::Thread& t : threads) {
    if (t.kind != "chat") continue;
    if (!best || !newer(*best, t)) best = &t;
  }
  if (!best) return std::nullopt;
  return *best;
}

Result<std::string> seat_for(const Plane& plane, std::int64_t thread_id) {
  const Config config = Config::load();
  if (auto it = config.seats.find(std::to_string(thread_id)); it != config.seats.end()) return it->second;
  auto seat = plane.seat(thread_id);
  if (!seat) return fail(seat.error());
  (void)config::store_seat(thread_id, *seat);  // best effort: a lost seat is asked for again next time
  return seat;
}

Result<std::pair<plane::Thread, std::string>> open_initial(const Plane& plane, std::int64_t instance,
                                                           std::optional<std::int64_t> reopen,
                                                           std::optional<std::string> name) {
  if (name) {
    auto made = plane.create_thread(instance, *name);
    if (!made) return fail(made.error());
    // Best effort both: the thread is open for this session whatever the configuration says.
    (void)config::store_seat(made->first.id, made->second);
    (void)config::store_thread(made->first.id);
    return made;
  }
  auto list = PARVISEL_TRY(plane.threads(instance));
  auto chosen = choose(list, reopen);
  if (!chosen) return open_initial(plane, instance, std::nullopt, std::string("Terminal"));
  auto seat = PARVISEL_TRY(seat_for(plane, chosen->id));
  (void)config::store_thread(chosen->id);  // best effort, as above
  return std::pair{std::move(*chosen), std::move(seat)};
}

}  // namespace parvisel::session
