#pragma once

// The room the unfinished lines of a group of connections may hold together,
// shared out fairly: a connection that asks for no more than an equal share
// (the budget over the connections holding room) always gets it, the room
// coming from those furthest past their share, which are to be closed.
// Bookkeeping only; the caller closes the connections it is told to.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz::bridge::detail {

class LineBudget {
public:
  using Id = std::uint64_t;

  explicit LineBudget(std::size_t total) : total_(total) {}

  enum class Answer {
    Granted,  // the holder now holds what it asked for
    Refused,  // past its share with the budget taken: the holder is to be closed
    Closing,  // the holder was picked to make room before; it is closing already
  };
  struct Decision {
    Answer answer;
    std::vector<Id> to_close;  // holders that give up their room for this one
  };

  void join(Id id) { holders_.push_back(Holder{id, 0, false}); }
  // Its room is given back.
  void leave(Id id) {
    std::erase_if(holders_, [&](const Holder& h) { return h.id == id; });
  }

  // The holder would hold `bytes` in all.
  Decision ask(Id id, std::size_t bytes) {
    Holder* self = find(id);
    if (!self || self->closing) return {Answer::Closing, {}};
    std::size_t others = 0;
    std::size_t holding = 1;  // the asker
    for (const auto& h : holders_) {
      if (h.closing || h.id == id) continue;
      others += h.bytes;
      if (h.bytes > 0) ++holding;
    }
    if (others + bytes <= total_) {
      self->bytes = bytes;
      return {Answer::Granted, {}};
    }
    const std::size_t share = total_ / holding;
    if (bytes > share) return {Answer::Refused, {}};
    // Those past their share hold more than the rest of the budget, so
    // closing them (the largest first) always makes room.
    std::vector<Holder*> past;
    for (auto& h : holders_) {
      if (!h.closing && h.id != id && h.bytes > share) past.push_back(&h);
    }
    std::ranges::sort(past, [](const Holder* a, const Holder* b) { return a->bytes > b->bytes; });
    Decision d{Answer::Granted, {}};
    for (Holder* h : past) {
      if (others + bytes <= total_) break;
      h->closing = true;
      others -= h->bytes;
      d.to_close.push_back(h->id);
    }
    self->bytes = bytes;
    return d;
  }

  // What the holder holds once its line is handled (a closing one's room
  // counts until it is given back).
  void set(Id id, std::size_t bytes) {
    if (Holder* h = find(id)) h->bytes = bytes;
  }

  // All the room held, that of closing holders included.
  std::size_t held() const {
    std::size_t sum = 0;
    for (const auto& h : holders_) sum += h.bytes;
    return sum;
  }

private:
  struct Holder {
    Id id;
    std::size_t bytes;
    bool closing;
  };
  Holder* find(Id id) {
    auto it = std::ranges::find(holders_, id, &Holder::id);
    return it == holders_.end() ? nullptr : &*it;
  }

  std::size_t total_;
  std::vector<Holder> holders_;
};

}  // namespace qz::bridge::detail
