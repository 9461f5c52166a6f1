#pragma once

// The wave-position setups: where the market stands inside a counted impulse
// and its correction decides the trade idea. W2 -> S1, W4 -> S2, W5 -> S3,
// WA -> a status hold, WB -> S5, WC -> S6; W0, W1, W3 and WX give nothing.
// A setup runs its gates in order and the first that fails answers with a
// hold naming it; one that passes them all enters with stop loss, take
// profit, a three-price ladder (nearest first), confidence, setup and tier.

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/elliott_wave/triggers.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz::indicators {

// The RSI the setups read. A value counts only when the series exists,
// reaches the bar and holds a value there.
struct WaveRsiContext {
  std::optional<std::span<const std::optional<double>>> rsi{};  // one entry per candle
  bool rsi_enabled = false;
  double rsi_w2_low = 25.0;
  double rsi_w2_high = 45.0;
  double rsi_w4_low = 40.0;
  double rsi_w4_high = 55.0;
  double rsi_wb_low = 50.0;
  double rsi_wb_high = 65.0;
  double rsi_wc_max = 38.0;
  double rsi_h1_bull_min = 50.0;
  double rsi_h1_bear_max = 50.0;
  // Higher-timeframe RSI, present only when the caller's parameters hold it.
  std::optional<double> h1_current{};
  std::optional<double> h1_at_w3{};
  std::optional<double> h1_at_w5{};
};

// The Fibonacci pocket tolerance max(atr x atr_k, |price| x static_pct) and
// the wider confluence tolerance, each term floored at 0.
struct FibBufferContext {
  double atr = 0.0;
  double fib_buffer_atr_k = 0.3;
  double fib_buffer_static_pct = 0.0012;
  double fib_buffer_confluence_atr_k = 0.35;
  double fib_buffer_confluence_static_pct = 0.0015;
};

// The Fibonacci extension S1 and S2 take profit at: 2.618 on bars shorter
// than 16 minutes, 1.618 otherwise. Only these two, so the ladder lookup
// always finds its level.
enum class TpRatio : std::uint8_t { R1618, R2618 };

double tp_ratio_value(TpRatio ratio);  // 1.618 or 2.618

// The switches and zone the analysis hands over with the count.
struct CorrectionSettings {
  bool abc_reversal_enabled = true;  // "abc_reversal_enabled": the S6 entry
  double zone_low = 0.5;             // "entry_zone_low": S1's retracement zone
  double zone_high = 0.786;          // "entry_zone_high"
  TpRatio tp_ratio = TpRatio::R1618;
  bool require_trigger = true;  // "require_candle_confirmation" (S6 always needs one)
  bool geometry = false;        // "w5_w0_w4_geometry": S2 targets from the W0 -> W4 move
};

// The layer-1 signal of the wave analysis for a count with its impulse:
// an entry, a hold saying why not, or nothing at a wave without a setup.
// `price` is the close of candles[n - 1] (0 when n is 0); n counts the
// candles read (at most candles.size()).
std::optional<core::TradeSignal> track_correction(const WaveCount& count, std::span<const core::Candle> candles,
                                                  std::size_t n, double price, const WaveRsiContext& rsi,
                                                  const FibBufferContext& buffers,
                                                  const CorrectionSettings& settings, const DeltaSeries& delta);

// The shape of a pullback leg by its swing count: 3-4 simple, 5-6 double,
// 7 or more triple.
enum class PullbackShape : std::uint8_t { Simple, Double, Triple };

// "simple zigzag", "double zigzag", "triple zigzag".
std::string_view pullback_text(PullbackShape shape);
// The confidence bonus of S1 and S2: 0.05, 0.03, 0.04.
double pullback_bonus(PullbackShape shape);

// The shape of candles[start ..= end]; none for a leg of four bars or fewer,
// one ending at or after bar n, or one with two swing points or fewer.
std::optional<PullbackShape> classify_pullback(std::span<const core::Candle> candles, std::size_t n,
                                               std::size_t start, std::size_t end);

enum class RsiTurn : std::uint8_t { Turned, NotTurned, Undecided };

// Whether RSI at the bar has turned the trade's way against the mean of the
// three bars before it; undecided when any of the four is missing.
RsiTurn rsi_turned(std::span<const std::optional<double>> rsi, std::size_t index, bool bearish);

// An entry with only action, price and reason; the setups fill the rest.
core::TradeSignal buy_signal(std::string reason, double price);
core::TradeSignal sell_signal(std::string reason, double price);

}  // namespace qz::indicators
