#pragma once

// The last two Elliott entry setups. S21 trades only when the S9, S12 and
// S20 answers that want to trade agree; S22 fades wave B of an irregular
// expanded flat back towards wave C.

#include "qz_core/signal.hpp"

#include <optional>

namespace qz::indicators {

// The members' answers, each absent when the member gave none. An S9 sell
// counts as a hold unless `s9_allow_sells`.
struct S21Members {
  std::optional<core::TradeSignal> s9{};
  std::optional<core::TradeSignal> s12{};
  std::optional<core::TradeSignal> s20{};
};

// The confluence trade at close `close`, absent when it does not fire.
std::optional<core::TradeSignal> s21_confluence(double close, const S21Members& members, bool s9_allow_sells);

}  // namespace qz::indicators
