#pragma once

// How often the lines that peers cause reach the log. The count is kept for
// all peers together, so that a peer gains nothing by reconnecting: the first
// few lines of each kind in a window (a minute; each kind has its share),
// then one summary a window saying how many were left out. One counter per
// kind, whatever the number of peers. Bookkeeping only; the caller logs and
// gives the time.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::bridge::detail {

class PeerLines {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kShown = 5;
  // What a summary names when its lines came from more than one peer.
  static constexpr std::string_view kSeveralPeers = "several peers";

  // The lines of one kind left out since its last summary.
  struct LeftOut {
    std::size_t kind;
    std::size_t count;
    std::string peer;  // the one peer they came from, or kSeveralPeers
  };

  struct Verdict {
    std::vector<LeftOut> summaries;  // to log first: windows that ended with lines left out
    bool log = false;                // log this line
  };

  // Each kind's share of a window, by kind.
  PeerLines(const std::vector<std::size_t>& shown, Clock::duration window) : window_(window) {
    for (auto n : shown) {
      kinds_.emplace_back();
      kinds_.back().share = n;
    }
  }
  PeerLines(std::size_t kinds, Clock::duration window) : PeerLines(std::vector(kinds, kShown), window) {}

  Verdict note(std::size_t kind, std::string_view peer, Clock::time_point now) {
    Verdict v{due(now)};
    auto& k = kinds_[kind];
    if (!k.window_end) k.window_end = now + window_;
    if (k.shown < k.share) {
      ++k.shown;
      v.log = true;
    } else if (k.left_out++ == 0) {
      k.peer = peer;
    } else if (k.peer != peer) {
      k.peer = kSeveralPeers;
    }
    return v;
  }

  // Whether a line of this kind would be logged now.
  bool logs_next(std::size_t kind, Clock::time_point now) const {
    const auto& k = kinds_[kind];
    return !k.window_end || now >= *k.window_end || k.shown < k.share;
  }

  // The summaries of the windows that have ended; each kind's next line opens
  // a new window.
  std::vector<LeftOut> due(Clock::time_point now) {
    std::vector<LeftOut> out;
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      auto& k = kinds_[i];
      if (!k.window_end || now < *k.window_end) continue;
      if (k.left_out > 0) out.push_back(take(i));
      k.window_end.reset();
      k.shown = 0;
    }
    return out;
  }

  // When the next summary falls due; none while nothing is left out.
  std::optional<Clock::time_point> next_due() const {
    std::optional<Clock::time_point> next;
    for (const auto& k : kinds_) {
      if (k.left_out > 0 && (!next || *k.window_end < *next)) next = k.window_end;
    }
    return next;
  }

  // Everything left out so far, its window ended or not (the bridge stops).
  std::vector<LeftOut> take_all() {
    std::vector<LeftOut> out;
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      if (kinds_[i].left_out > 0) out.push_back(take(i));
    }
    return out;
  }

private:
  struct Kind {
    std::size_t share = kShown;
    std::optional<Clock::time_point> window_end;  // none until the kind's next line
    std::size_t shown = 0;
    std::size_t left_out = 0;
    std::string peer;  // a peer address: bounded
  };

  LeftOut take(std::size_t i) {
    auto& k = kinds_[i];
    LeftOut out{i, k.left_out, std::move(k.peer)};
    k.left_out = 0;
    k.peer.clear();
    return out;
  }

  std::vector<Kind> kinds_;
  Clock::duration window_;
};

}  // namespace qz::bridge::detail
