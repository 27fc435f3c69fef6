#pragma once
// Waiting on the browser as the window does: a poll, then a look, until what is awaited holds. The limit
// only catches a hang.
#include <optional>
#include <string>

#include "core/browser/browser.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::browser::test {

template <class Pred>
bool poll_until(Browser& b, Pred done) {
  return parvisel::test::eventually([&] {
    b.poll();
    return done();
  });
}

inline bool held_becomes(Browser& b, const std::optional<std::string>& mode) {
  return poll_until(b, [&] { return b.held_mode() == mode; });
}

// Lets the page's own timers due within page_ms of the page's time have their turn (the page runs them in
// their order, however slow the machine), while the browser's socket, where the bar's calls come, is read
// along the way and once after. A check that the page could not do something comes after it.
inline bool after_the_pages_turn(Browser& b, int page_ms) {
  auto done = b.cdp_evaluate("new Promise((done) => setTimeout(done, " + std::to_string(page_ms) + ")).then(() => 1)");
  b.poll();
  return done.has_value();
}

}  // namespace parvisel::browser::test
