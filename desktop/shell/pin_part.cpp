// The PIN pad: its keys, the unlock job's outcome, and what the picker draws of it.
#include "desktop/shell/pin_part.hpp"

#include <utility>

#include "core/chat/phrases.hpp"
#include "core/plane/plane.hpp"

namespace parvisel::shell {

void PinEntry::open(bool pin_set) {
  // A fresh Pad also drops an earlier job's handle, so its result is never taken.
  pad_ = Pad{};
  pad_->mode = pin_set ? views::PinMode::Unlock : views::PinMode::Choose;
}

void PinEntry::key(const std::string& word) {
  if (!pad_ || pad_->waiting) return;
  Pad& pad = *pad_;
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '9') {
    if (pad.digits.size() >= views::kPinMaxDigits) return;
    pad.digits += word;
    pad.message.clear();
  } else if (word == "back") {
    if (!pad.digits.empty()) pad.digits.pop_back();
  } else if (word == "cancel") {
    // This ends the object `pad` refers to; nothing may use it afterwards.
    pad_.reset();
  } else if (word == "enter") {
    if (pad.digits.size() < views::kPinMinDigits) return;
    if (pad.mode == views::PinMode::Choose) {
      // No job starts yet: "482913" moves to first, digits empties, and the next enter compares
      // the two.
      pad.first = std::exchange(pad.digits, {});
      pad.mode = views::PinMode::Confirm;
      pad.message.clear();
    } else if (pad.mode == views::PinMode::Confirm && pad.digits != pad.first) {
      pad.mode = views::PinMode::Choose;
      pad.first.clear();
      pad.digits.clear();
      pad.message = "Those did not match. Choose again.";
    } else if (ports_.jobs.pin_unlock) {
      const Config& config = ports_.config;
      // Confirm gets here only when both entries match, and then the job sets the PIN before
      // unlocking.
      auto outcome = ports_.jobs.pin_unlock(config::id_base(config), config.key, pad.digits, ports_.wake,
                                            pad.mode == views::PinMode::Confirm);
      // The pad owns the handle, so closing the pad or destroying this part drops the handler that
      // holds `this`.
      pad.waiting = ports_.pending.await(std::move(outcome), [this](std::optional<Status> o) { take(std::move(o)); });
    }
  }
}

void PinEntry::take(std::optional<Status> outcome) {
  if (!pad_) return;
  Pad& pad = *pad_;
  if (!outcome) {
    // drain() keeps the job alive while this handler runs, so its handle can go here. Digits and
    // mode stay, so enter retries the same PIN.
    pad.waiting.reset();
    pad.message = "Could not reach Yeb. Try again.";
    ports_.redraw();
    return;
  }
  if (*outcome) {
    // Closed first, so unlocked() finds no open pad.
    pad_.reset();
    ports_.unlocked();
  } else {
    pad.waiting.reset();
    pad.digits.clear();
    // A new PIN that failed is chosen again from its first entry.
    if (pad.mode == views::PinMode::Confirm) {
      pad.mode = views::PinMode::Choose;
      pad.first.clear();
    }
    pad.message = chat::plain_net(plane::owner_words(outcome->error()));
  }
  ports_.redraw();
}

std::optional<views::PinPadModel> PinEntry::model() const {
  if (!pad_) return std::nullopt;
  views::PinPadModel m;
  m.mode = pad_->mode;
  // Only the number of digits leaves the pad, not the digits themselves.
  m.digits = pad_->digits.size();
  m.waiting = pad_->waiting.has_value();
  m.message = pad_->message;
  m.service_address = config::id_base(ports_.config);
  return m;
}

}  // namespace parvisel::shell
