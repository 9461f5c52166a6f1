#pragma once

// What "combined" and "triple_confirmation" share: the window check and a
// member's vote as they read it.

#include "qz_indicators/toolkit.hpp"

#include <optional>
#include <string>

namespace qz::indicators::combinations {

// Fewer candles than the window, or none at all: a window of 0 passes the
// count test but leaves no last close to price the result at.
inline std::optional<Signal> too_few_candles(std::size_t window, std::size_t n) {
  if (n < window) return invalid("Need at least {} candles, got {}", window, n);
  if (n == 0) return invalid("Need at least 1 candle, got 0");
  return std::nullopt;
}

struct MemberVote {
  SignalAction action = SignalAction::Hold;
  std::string reason{};
};

// A member without a trade part (a failed analysis) holds with no reason;
// the validity flag is not read.
inline MemberVote vote_of(const Signal& member) {
  if (!member.signal) return {};
  return {member.signal->action, member.signal->reason};
}

// "Buy", "Sell", "Hold".
inline const char* action_word(SignalAction action) {
  switch (action) {
    case SignalAction::Buy:
      return "Buy";
    case SignalAction::Sell:
      return "Sell";
    case SignalAction::Hold:
      break;
  }
  return "Hold";
}

}  // namespace qz::indicators::combinations
