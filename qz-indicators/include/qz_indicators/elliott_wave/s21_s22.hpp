#pragma once

// The last two Elliott entry setups. S21 trades only when the S9, S12 and
// S20 answers that want to trade agree; S22 fades wave B of an irregular
// expanded flat back towards wave C.

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/elliott_wave/triggers.hpp"
#include "qz_indicators/elliott_wave/wave_metadata.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"

#include <optional>
#include <span>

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

// What S22 reads of one analysis; the newest candle is the current bar.
struct S22Inputs {
  std::span<const core::Candle> candles{};
  const WaveCount* count = nullptr;  // none when nothing was counted
  std::optional<RsiSeries> rsi{};    // absent when RSI is off
  double atr = 0.0;                  // the setup ATR
  double fib_buffer_static_pct = 0.0012;
  DeltaSeries delta{};
  bool require_sweep = true;
  bool require_candle_confirmation = true;
};

// The fade of an irregular expanded flat's wave B, absent when it does not
// fire.
std::optional<core::TradeSignal> s22_irregular_flat(const S22Inputs& in);

}  // namespace qz::indicators
