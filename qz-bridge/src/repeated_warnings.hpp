#pragma once

// How often one peer's warnings of one kind reach the log: the first few,
// then at most one line a minute saying how many were left out, so a peer
// that repeats a fault cannot fill the disk. Bookkeeping only; the caller
// logs and gives the time.

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace qz::bridge::detail {

class RepeatedWarnings {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kShown = 5;
  static constexpr std::chrono::seconds kSummaryEvery{60};

  struct Verdict {
    bool log;               // log this warning
    std::size_t left_out;   // when above 0, log that this many were left out
  };

  Verdict note(Clock::time_point now) {
    if (shown_ < kShown) {
      ++shown_;
      return {true, 0};
    }
    ++left_out_;
    if (!summary_due_) summary_due_ = now + kSummaryEvery;
    if (now < *summary_due_) return {false, 0};
    summary_due_ = now + kSummaryEvery;
    return {false, std::exchange(left_out_, 0)};
  }

  // Whether the next warning is logged.
  bool logs_next() const { return shown_ < kShown; }

  // Left out since the last summary, to be said when the peer goes.
  std::size_t left_out() const { return left_out_; }

private:
  std::size_t shown_ = 0;
  std::size_t left_out_ = 0;
  std::optional<Clock::time_point> summary_due_;
};

}  // namespace qz::bridge::detail
