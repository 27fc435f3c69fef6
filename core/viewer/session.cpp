#include "core/viewer/session.hpp"

#include <chrono>
#include <vector>

#include "core/browser/browser.hpp"

namespace parvisel::viewer {

using namespace std::chrono_literals;

namespace {

// Commands are served before the socket is read, so one waits at most this long plus one message.
constexpr auto kReadWait = 60ms;
constexpr auto kConnectLimit = 5000ms;
// Screencast pictures of a large panel run to megabytes; anything far beyond is no picture.
constexpr std::size_t kMaxMessage = std::size_t{128} << 20;

constexpr std::string_view kTabGone = "that tab is gone";
constexpr std::string_view kCannotWatch = "that tab cannot be watched";

Result<std::string> page_address(const Start& start) {
  auto list = PARVISEL_TRY(browser::devtools_get(start.port, "/json/list"));
  if (!list.is_array()) return fail(std::string(kTabGone));
  auto target = browser::target_by_id(std::vector<Json>(list.begin(), list.end()), start.target_id);
  if (!target) return fail(std::string(kTabGone));
  const Json& address = json::at_or_null(*target, "webSocketDebuggerUrl");
  if (!address.is_string()) return fail(std::string(kCannotWatch));
  // The list comes over plain HTTP from whatever listens on that port: its address is used only when it
  // is the browser's own on this computer.
  return browser::checked_devtools_address(address, start.port);
}

Status watch(Session& s, CommandReceiver& commands) {
  for (;;) {
    if (auto command = commands.try_recv()) {
      if (command->is<Command::Stop>()) return {};
      if (auto done = carry_out(s, *command); !done) return fail("lost the browser: " + done.error());
      continue;
    }
    if (commands.disconnected()) return {};
    auto message = s.socket.read();
    if (!message) return fail("lost the browser: " + message.error());
    // A close shows as a failed read on the next turn.
    if (message->kind == ws::Frame::Kind::Text) handle_message(s, message->data);
  }
}

}  // namespace

Status Session::call(std::string_view method, Json params) {
  const Json message{{"id", ++ids}, {"method", method}, {"params", std::move(params)}};
  return socket.send_text(json::dump(message));
}

Status run_session(const Start& start, CommandReceiver& commands, SharedView& view, const FrameFn& on_frame) {
  auto address = PARVISEL_TRY(page_address(start));
  auto socket = PARVISEL_TRY(
      ws::Socket::connect(address, {.connect_timeout = kConnectLimit, .max_message = kMaxMessage}));
  socket.set_read_timeout(kReadWait);
  Session s{std::move(socket), view, on_frame};
  Status ended = s.call("Page.enable", Json::object());
  if (ended) ended = set_up_screencast(s, start.width, start.height, start.scale);
  if (ended) ended = watch(s, commands);
  // The browser stops a screencast whose socket is gone on its own.
  if (ended) (void)s.call("Page.stopScreencast", Json::object());
  s.socket.close();
  return ended;
}

}  // namespace parvisel::viewer
