#pragma once

// The bookkeeping of one connection's outgoing lines, without waiting or
// waking (its owner does that under its lock). Lines go out whole and in
// order: only the holder of the writing turn writes. A producer that finds
// nothing queued and nobody writing gets the turn and writes its line itself;
// otherwise the line is queued for the writer task, up to the capacity.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace qz::bridge::detail {

class OutgoingLines {
public:
  enum class Offer { WriteNow, Queued, Full, Closed };

  explicit OutgoingLines(std::size_t capacity) : capacity_(capacity) {}

  // WriteNow hands the caller the turn and leaves the line with it.
  Offer offer(std::string& line) {
    if (failed_) return Offer::Closed;
    if (!writing_ && lines_.empty()) {
      writing_ = true;
      return Offer::WriteNow;
    }
    if (lines_.size() >= capacity_) return Offer::Full;
    lines_.push_back(std::move(line));
    return Offer::Queued;
  }

  // After WriteNow: `sent` bytes went out (ok false: the socket failed). The
  // rest goes first, before whatever was queued meanwhile.
  void direct_done(std::string& line, std::size_t sent, bool ok) {
    writing_ = false;
    if (!ok) {
      fail();
      return;
    }
    if (sent < line.size()) lines_.push_front(sent == 0 ? std::move(line) : line.substr(sent));
  }

  // The writer task's next line, with the turn; none when there is nothing it may write now.
  std::optional<std::string> take() {
    if (failed_ || writing_ || lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    writing_ = true;
    return line;
  }

  void written(bool ok) {
    writing_ = false;
    if (!ok) fail();
  }

  // A failed write ends the queue: what is queued is dropped.
  void fail() {
    failed_ = true;
    lines_.clear();
  }

  void add_sender() { ++senders_; }
  // True when the last sender went.
  bool remove_sender() { return --senders_ == 0; }

  bool has_lines() const { return !lines_.empty(); }
  bool has_room() const { return lines_.size() < capacity_; }
  bool failed() const { return failed_; }
  // Nothing more will ever be written.
  bool finished() const { return failed_ || (!writing_ && lines_.empty() && senders_ == 0); }

private:
  std::size_t capacity_;
  std::deque<std::string> lines_;
  std::size_t senders_ = 0;
  bool writing_ = false;
  bool failed_ = false;
};

}  // namespace qz::bridge::detail
