#pragma once
// The entries of the transcript and the journal of changes through which the window follows them.
// Plain values; any thread.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/plane/msg.hpp"

namespace parvisel::chat {

struct Item {
  struct Message {
    plane::Msg msg;
  };
  // A status line of the application.
  struct Status {
    std::string text;
  };
  // The owner's message while it is being sent.
  struct Mine {
    std::string text;
  };
  // Consecutive desk notes, kept without their prefix; the window keeps a group's open state by id.
  struct Notes {
    std::vector<std::string> lines;
    std::uint64_t id = 0;
    // Lines let go so that an endless stream of requests keeps the transcript's memory flat, and what
    // they counted for the group's summary line.
    struct Folded {
      std::uint64_t lines = 0;
      std::uint64_t steps = 0;
      std::uint64_t asked = 0;
      std::uint64_t problems = 0;
      bool operator==(const Folded&) const = default;
    };
    Folded folded;
  };

  std::variant<Message, Status, Mine, Notes> kind;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&kind);
  }
};

struct Change {
  // At index `at`, `removed` items were replaced by `inserted` items.
  struct Splice {
    std::uint64_t at = 0;
    std::uint64_t removed = 0;
    std::uint64_t inserted = 0;
    bool operator==(const Splice&) const = default;
  };
  // `count` older items were put before index `at`.
  struct Prepend {
    std::uint64_t at = 0;
    std::uint64_t count = 0;
    bool operator==(const Prepend&) const = default;
  };
  // Rebuild the whole list.
  struct Reset {
    bool operator==(const Reset&) const = default;
  };

  std::variant<Splice, Prepend, Reset> kind;

  bool operator==(const Change&) const = default;
};

}  // namespace parvisel::chat
