#pragma once
// The transcript of the conversation the window shows: the open thread's messages and the
// application's own lines, the change journal the window replays, the service requests (effects) the
// session runs for it, the state of the agent's turn, and a small cache file per thread.
// Threading: used on the window's thread only; holds no lock. It does no input or output of its own
// except reading the thread cache when a thread opens and starting the cache writer thread; every
// service request leaves as an Effect and comes back as an Event.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/effect.hpp"
#include "core/chat/item.hpp"
#include "core/event/event.hpp"
#include "core/plane/plane.hpp"
#include "core/util/thread_check.hpp"

namespace parvisel::chat {

inline constexpr std::size_t kMaxItems = 10000;
inline constexpr std::size_t kMaxChanges = 4096;
// A group of desk notes holds at most this many lines; the next starts a new group.
inline constexpr std::size_t kMaxGroupLines = 500;
// Desk-note lines kept in the whole transcript; past that the oldest groups are folded to their counts,
// so an agent's endless stream of requests leaves the memory flat.
inline constexpr std::size_t kNoteLinesKept = 5000;
// Older pages stop once the items and one more page could pass kMaxItems.
inline constexpr std::size_t kOlderLimit = 9801;
inline constexpr std::size_t kCacheMessages = 200;

inline constexpr std::string_view kHelpLine =
    "/threads list threads · /open N switch · /new [name] start one · /stop (or Esc) stop the turn · /pause "
    "lend or stop lending this computer · /quit";

// The agent's pending question to the owner, from a "waiting" room status.
struct Question {
  std::string run_id;
  std::string request_id;
  std::string detail;  // clean_paragraphs of it: the bounded head the status phrase and a notification show
  // The question as the agent sent it (kept_question: its tabs spaced out), for its card to show whole, of
  // at most kQuestionBytes; a longer one is kept as its head followed by text::left_out_note of the rest.
  // Shared, so a frame never copies it; never null.
  std::shared_ptr<const std::string> text;
  // New for every question that differs from the one before: the owner's answer is matched by this, so a
  // card never stays armed while the service swaps what it asks.
  std::uint64_t serial = 0;
};

class Chat {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Chat(std::string agent);

  // Switches to the thread, or gives the open one a new seat.
  void open(plane::Thread thread, std::string seat);
  // A status line, not repeated when the last item is the same line. Control and format characters are
  // replaced, here and in desk notes.
  void note(const std::string& text);
  void note_str(std::string_view text) { note(std::string(text)); }
  // One of the application's own notes: it joins the last group of notes or starts one.
  void desk_note(const std::string& line);
  // Appends one item and journals it; the caller trims.
  void push(Item item);
  // Keeps at most kMaxItems, dropping the oldest.
  void trim();
  // Records one journal entry; past kMaxChanges the journal collapses into one reset.
  void changed(Change change);
  // Queues a fetch of newer messages, or marks one as due while one is in flight.
  void want_news();
  void want_reactions(std::int64_t since);
  // Writes the thread cache when newer messages arrived since it was last written.
  void save_cache();

  // The owner's commands and actions. A text that begins with "/" is a command; false when it named no
  // command (only a note is added), so the caller can keep the owner's text.
  bool submit(std::string_view text);
  // A message to the open thread, whatever it begins with (no command is read from it).
  void send(std::string_view text);
  void react(std::int64_t seq, std::string_view emoji);
  void answer(std::string_view choice);
  void stop();
  void load_older();
  void find_emoji(std::string_view query);

  // A transcript event (every kind the broker does not handle itself).
  void on_event(Event event);

  // The journal so far, leaving it empty; the same for the effects.
  std::vector<Change> take_changes();
  std::vector<Effect> take_effects();

  void set_cache_dir(std::filesystem::path dir) { cache_dir_ = std::move(dir); }

  const std::string& agent() const { return agent_; }
  const std::optional<plane::Thread>& thread() const { return thread_; }
  const std::string& seat() const { return seat_; }
  const std::deque<Item>& items() const { return items_; }
  const std::vector<Change>& changes() const { return changes_; }
  const std::vector<Effect>& effects() const { return effects_; }
  const std::string& phrase() const { return phrase_; }
  bool waiting() const { return waiting_; }
  bool live() const { return live_; }
  const std::optional<Question>& question() const { return question_; }
  const std::vector<plane::Thread>& threads() const { return threads_; }
  const std::string& emoji_query() const { return emoji_query_; }
  const std::vector<std::string>& emoji_found() const { return emoji_found_; }
  const std::map<std::int64_t, std::vector<plane::Reaction>>& unconfirmed() const { return unconfirmed_; }
  std::optional<std::int64_t> reactions_rev() const { return reactions_rev_; }
  std::int64_t my_seat() const { return my_seat_; }
  std::int64_t newest() const { return newest_; }
  std::int64_t oldest() const { return oldest_; }
  std::int64_t cached_newest() const { return cached_newest_; }
  bool has_older() const { return has_older_; }
  bool loading_older() const { return older_.has_value(); }
  bool from_cache() const { return from_cache_; }
  bool fetching() const { return newer_.has_value(); }
  bool fetch_again() const { return fetch_again_; }
  Clock::time_point last_fetch() const { return last_fetch_; }
  std::uint64_t group_count() const { return group_count_; }
  const std::optional<std::filesystem::path>& cache_dir() const { return cache_dir_; }

 private:
  // A page asked for and not yet answered: only its own answer ends it.
  struct Asked {
    std::int64_t room = 0;
    plane::Which which = plane::Which::Newer;
    std::int64_t from = 0;
    bool operator==(const Asked&) const = default;
  };

  bool is_open(std::int64_t room) const { return thread_ && thread_->id == room; }
  template <class E>
  void effect(E e) {
    effects_.push_back(Effect{std::move(e)});
  }
  void load(plane::Which which, std::int64_t from);
  void read_cache();
  // Folds the oldest groups of notes until at most kNoteLinesKept lines are held; the newest item stays.
  void fold_old_notes();
  // The newest message item with this seq, searched from the end; none when no item holds it.
  std::optional<std::size_t> message_at(std::int64_t seq) const;
  void set_reactions(std::int64_t seq, std::vector<plane::Reaction> reactions);
  bool command(std::string_view word, std::string_view arg);

  // Events.
  void on_live_down(const Event::LiveDown& e);
  void on_reactions(Event::Reactions e);
  void on_reacted(Event::Reacted e);
  void on_react_failed(const Event::ReactFailed& e);
  void on_room_status(const Event::RoomStatus& e);
  void on_messages(Event::Messages e);
  void newer_page(plane::Page page, plane::Which which);
  void older_page(plane::Page page);
  void on_threads(std::vector<plane::Thread> list);
  void on_opened(Event::Opened e);
  void on_posted(const Event::Posted& e);
  void on_stopped(const Event::Stopped& e);
  void on_problem(Event::Problem e);
  void learn_rev(std::int64_t rev);

  std::string agent_;
  std::optional<plane::Thread> thread_;
  std::string seat_;
  std::deque<Item> items_;
  std::vector<Change> changes_;
  std::vector<Effect> effects_;
  std::string phrase_;
  bool waiting_ = false;
  bool live_ = false;
  std::optional<Question> question_;
  std::uint64_t question_serials_ = 0;
  std::vector<plane::Thread> threads_;
  std::string emoji_query_;
  std::vector<std::string> emoji_found_;
  std::map<std::int64_t, std::vector<plane::Reaction>> unconfirmed_;
  std::optional<std::int64_t> reactions_rev_;
  std::int64_t my_seat_ = 0;
  std::int64_t newest_ = 0;
  std::int64_t oldest_ = 0;
  std::int64_t cached_newest_ = 0;
  bool has_older_ = false;
  bool from_cache_ = false;
  std::optional<Asked> newer_;
  std::optional<Asked> older_;
  bool fetch_again_ = false;
  // A renewed seat was refused too: no further renewal in this thread, which would only make more seats.
  bool seat_given_up_ = false;
  // Posts and stops not yet answered: "sending" and "stopping" end with the last of them.
  std::size_t posts_ = 0;
  std::size_t stops_ = 0;
  Clock::time_point last_fetch_;
  std::uint64_t group_count_ = 0;
  // Desk-note lines held in items_, and an index before which every group is folded (a hint: items
  // taken out since may have moved an unfolded group before it).
  std::size_t note_lines_ = 0;
  std::size_t folded_before_ = 0;
  std::optional<std::filesystem::path> cache_dir_;
  // The window's, bound at the first checked call.
  ThreadCheck owner_thread_;
};

// The line with a tab as a space and every other invisible character (text::escape_invisible: controls,
// format characters, line and paragraph separators) as its visible escape, and invalid UTF-8 read
// lossily, so text from the agent or the service can neither start lines of its own nor hide in one.
// Every line of the transcript's notes and status lines, of the activity list and every outside field of
// log.jsonl passes through it.
std::string clean_line(std::string_view text);
// Of the agent's status (its question, what it runs, why its turn failed) the conversation keeps this many
// bytes as escaped, then how many bytes it left out: the window copies them every frame.
inline constexpr std::size_t kStatusDetailBytes = 65536;
// clean_line with each line feed kept, of at most kStatusDetailBytes and "… (N more bytes not shown)", for
// the agent's status, whose question its card sets over lines.
std::string clean_paragraphs(std::string_view text);
// Of the agent's question the conversation keeps this much as sent, for the owner to read it whole: one
// question at a time, as long as a long message.
inline constexpr std::size_t kQuestionBytes = std::size_t{16} << 20;
// The question as kept: whole up to kQuestionBytes, else its head and text::left_out_note of the rest; its
// tabs spaced out, as clean_paragraphs spaces them.
std::string kept_question(std::string_view text);

}  // namespace parvisel::chat

namespace parvisel {
using chat::Chat;
}  // namespace parvisel
