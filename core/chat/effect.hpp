#pragma once
// The service requests the transcript makes; the session runs them on its workers and answers with
// Events. Plain values; any thread.
#include <cstdint>
#include <string>
#include <variant>

#include "core/plane/plane.hpp"

namespace parvisel::chat {

struct Effect {
  struct LoadMessages {
    std::int64_t room = 0;
    std::string seat;
    plane::Which which = plane::Which::Newer;
    std::int64_t seq = 0;
    // The seat may be renewed once when the service refuses it; off once a renewal did not help.
    bool renew_seat = true;
  };
  struct React {
    bool on = false;
    std::int64_t room = 0;
    std::int64_t seq = 0;
    std::string seat;
    std::string emoji;
  };
  struct LoadReactions {
    std::int64_t room = 0;
    std::int64_t since = 0;
    std::string seat;
  };
  struct FindEmoji {
    std::int64_t room = 0;
    std::string seat;
    std::string query;
  };
  struct Post {
    std::int64_t room = 0;
    std::string seat;
    std::string text;
  };
  struct Stop {
    std::int64_t room = 0;
    std::string seat;
  };
  struct Approve {
    std::string run_id;
    std::string request_id;
    std::string choice;
  };
  struct ListThreads {};
  struct OpenThread {
    std::int64_t id = 0;
  };
  struct NewThread {
    std::string name;  // empty: the session names it
  };
  struct Quit {};
  struct TogglePause {};

  std::variant<LoadMessages, React, LoadReactions, FindEmoji, Post, Stop, Approve, ListThreads, OpenThread, NewThread,
               Quit, TogglePause>
      kind;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
};

}  // namespace parvisel::chat
