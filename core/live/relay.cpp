/*
 * Keeps a websocket to the relay and passes its news on as Events. Each round of Loop::run asks
 * the Plane for a ticket and hands it to connection, which answers the relay's open packet with
 * that ticket, reports LiveUp once accepted, and then answers pings and forwards events. When the
 * connection ends with a reason, run reports LiveDown, waits and starts over with a new ticket. An
 * empty reason ends the thread.
 */
#include "core/live/relay.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "core/live/packet.hpp"
#include "core/util/ws.hpp"

namespace parvisel::live {

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr milliseconds kFirstBackoff = 2s;
constexpr milliseconds kMaxBackoff = 30s;
constexpr milliseconds kOffWait = 300s;
constexpr auto kLongConnection = 60s;
constexpr int kMaxRedirects = 3;

// Each part is capped at half the signed range, so the sum fits even when the packet's wait is the
// largest unsigned value. A wait of 45000 with a margin of 5000 gives 50000; a negative margin
// counts as 0.
milliseconds saturating_ms(std::uint64_t ms, milliseconds margin) {
  constexpr std::uint64_t cap = std::numeric_limits<std::int64_t>::max() / 2;
  const std::uint64_t extra = static_cast<std::uint64_t>(std::max<std::int64_t>(margin.count(), 0));
  return milliseconds(static_cast<std::int64_t>(std::min(ms, cap) + std::min(extra, cap)));
}

class Loop {
 public:
  // The Timing is kept by reference and must outlive the Loop.
  Loop(std::shared_ptr<Plane> plane, EventSender events, const Timing& timing)
      : plane_(std::move(plane)), events_(std::move(events)), timing_(timing) {}

  void run() {
    if (plane_->stopped()) return;
    milliseconds backoff = kFirstBackoff;
    for (;;) {
      const auto start = now();
      auto ticket = plane_->ticket();
      // A ticket call that succeeds with nothing means live updates are off. This is no failure,
      // so the back-off stays as it was and the question is asked again after kOffWait.
      if (ticket && !*ticket) {
        events_.send(Event::LiveDown{"live updates are off; checking every few seconds"});
        sleep(kOffWait);
        if (plane_->stopped()) return;
        continue;
      }
      std::optional<std::string> reason;
      if (!ticket)
        reason = ticket.error();
      else
        reason = connection(**ticket);
      if (!reason) return;

      // A failed send means the receiving end is gone, so nobody is left to reconnect for.
      if (!events_.send(Event::LiveDown{std::move(*reason)})) return;
      // Failures in a row wait 2, 4, 8, 16, then 30 s; a round longer than 60 s brings the next
      // wait back to 2 s.
      if (now() - start > kLongConnection) backoff = kFirstBackoff;
      sleep(backoff);
      backoff = std::min(backoff * 2, kMaxBackoff);
      if (plane_->stopped()) return;
    }
  }

 private:
  // One connection to the relay; the reason it ended, or nothing when the thread must end.
  std::optional<std::string> connection(const plane::Ticket& ticket) {
    ws::Options options;
    options.max_redirects = kMaxRedirects;
    auto socket = ws::Socket::connect(socket_url(ticket.url), options);
    if (!socket) return socket.error();
    // Holds only until the open packet arrives, which sets a time-out from the relay's own ping
    // times.
    socket->set_read_timeout(timing_.first_read);
    bool connected = false;

    // Closes the socket before handing the reason back; the reading loop leaves through this on
    // failures and relay closes.
    auto reason = [&](std::string why) {
      socket->close();
      return std::optional<std::string>(std::move(why));
    };
    for (;;) {
      if (plane_->stopped()) {
        socket->close();
        return std::nullopt;
      }
      auto frame = socket->read();
      if (!frame) return reason(frame.error());
      switch (frame->kind) {
        // The relay's pings should arrive well within the time-out, so silence is treated as a
        // dead connection.
        case ws::Frame::Kind::Timeout: return reason(frame->data);
        case ws::Frame::Kind::Close: return reason("the relay closed the socket");
        case ws::Frame::Kind::Binary: continue;
        case ws::Frame::Kind::Text: break;
      }

      Packet packet = parse(frame->data);
      switch (packet.kind) {
        case Packet::Kind::Open: {
          milliseconds timeout = saturating_ms(packet.wait_ms, timing_.margin);
          // A wait of zero leaves the first time-out in force.
          if (timeout.count() != 0) socket->set_read_timeout(timeout);
          Json hello = Json::object();
          hello["ticket"] = ticket.ticket;
          // "40" is an engine.io message holding a socket.io connect; the ticket travels as its
          // JSON data. The relay's answer to it is the Connected packet.
          if (auto sent = socket->send_text("40" + json::dump(hello)); !sent) return reason(sent.error());
          break;
        }
        case Packet::Kind::Ping:
          // "3" is the engine.io pong; without it the relay would take this end for dead.
          if (auto sent = socket->send_text("3"); !sent) return reason(sent.error());
          break;
        case Packet::Kind::Connected:
          // A repeated Connected packet does not announce the same connection twice.
          if (!connected) {
            events_.send(Event::LiveUp{});
            connected = true;
          }
          break;
        case Packet::Kind::Event:
          // Events with names to_event does not know are dropped and the connection goes on.
          if (auto event = to_event(packet.name, packet.data)) {
            if (!events_.send(std::move(*event))) {
              socket->close();
              return std::nullopt;
            }
          }
          break;
        case Packet::Kind::Refused: return reason("the relay refused: " + packet.message);
        case Packet::Kind::Closed: return reason("the relay closed the session");
        case Packet::Kind::Ignored: break;
      }
    }
  }

  std::chrono::steady_clock::time_point now() const {
    return timing_.now ? timing_.now() : std::chrono::steady_clock::now();
  }
  void sleep(milliseconds wait) const {
    if (timing_.sleep)
      timing_.sleep(wait);
    else
      std::this_thread::sleep_for(wait);
  }

  std::shared_ptr<Plane> plane_;
  EventSender events_;
  const Timing& timing_;
};

}  // namespace

// Number fields go through int_field, so a missing or unreadable one arrives as 0 and does not
// discard the event.
std::optional<Event> to_event(std::string_view name, const Json& data) {
  if (name == "room.message") return Event::RoomMessage{int_field(data, "room"), int_field(data, "seq")};
  if (name == "room.reaction") return Event::RoomReaction{int_field(data, "room"), int_field(data, "rev")};
  if (name == "room.status")
    return Event::RoomStatus{int_field(data, "room"), json::text_at(data, "state"), json::text_at(data, "detail"),
                             json::text_at(data, "run_id"), json::text_at(data, "request_id")};
  return std::nullopt;
}

// Blocks the calling thread for as long as the loop runs; without a Plane it returns at once.
void run(std::shared_ptr<Plane> plane, EventSender events, const Timing& timing) {
  if (!plane) return;
  Loop(std::move(plane), std::move(events), timing).run();
}

}  // namespace parvisel::live
