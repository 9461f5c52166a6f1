#pragma once

// Setup S20: an entry at a tradable point of the current Elliott count -- the
// end of wave 2 or 4 (with the impulse), of an extended wave 3 or of wave 5
// (fading it), and waves A and B of the correction after wave 5. Each wave
// has a rule that runs its gates in a fixed order and declines with a hold
// naming the gate; s20_finalize turns an accepted entry into the trade with
// its tier, stop and take-profit ladder.

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/elliott_wave/triggers.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qz::indicators {

enum class S20Side : std::uint8_t { Buy, Sell };

// Each on when its parameter is above 0.5.
struct S20Switches {
  bool candle = true;        // "require_candle_confirmation": an entry needs a candle trigger
  bool trend = false;        // "s20_trend_filter": no entry against the 200-bar trend
  bool sweep = true;         // "s20_require_sweep": an entry needs a level sweep
  bool substructure = true;  // "s20_validate_substructure": W3, W5, WB check a leg's inner swings
  bool geometry = true;      // "s20_tp_geometry": Fibonacci take-profit levels
  bool strict = false;       // "s20_strict_corrective_only": only W2, W4 and WB run
  bool w0w4 = false;         // "w5_w0_w4_geometry": W4 projects its targets from W0 -> W4
};

// The switches from the analysis's parameters, the defaults above where a
// key is missing.
S20Switches s20_switches(const core::ParamMap& params);

struct S20Buffers {
  double atr = 0.0;
  double pocket_atr_k = 0.3;   // "fib_buffer_atr_k"
  double static_pct = 0.0012;  // "fib_buffer_static_pct"
};

struct S20Rsi {
  bool rsi_enabled = true;
  std::optional<std::span<const std::optional<double>>> series{};  // one entry per candle
};

// A higher-timeframe count: its current wave, direction and W0 .. W5 prices.
struct HtfZones {
  ElliottLabel current_wave = ElliottLabel::W0;
  WaveDirection direction = WaveDirection::Bullish;
  std::array<double, 6> prices{};
  bool operator==(const HtfZones&) const = default;
};

// What one wave rule reads. atr is already raised to 2^-52; price and rsi
// are those of candles[n - 1].
struct S20Inputs {
  std::array<WavePivot, 6> pivots{};
  WaveDirection direction = WaveDirection::Bullish;
  S20Buffers buffers{};
  DeltaSeries delta{};
  std::span<const core::Candle> candles{};
  std::size_t n = 0;
  double price = 0.0;
  double rsi = 0.0;
  S20Switches switches{};
  std::span<const std::optional<double>> rsi_series{};  // W5's divergence
  std::span<const WavePivot> correction{};              // WB's WA, WB, ...
};

using TpLevels = std::array<double, 3>;

// An entry that passed its rule's gates.
struct S20Entry {
  S20Side side = S20Side::Buy;
  std::uint64_t anchor_bar = 0;
  std::string reason{};
  unsigned confirmations = 0;             // 0 .. 4
  std::optional<double> sweep_extreme{};  // present when a sweep was found
  double delta_bonus = 0.0;
  std::optional<TpLevels> levels{};
};

// The S20 answer at the newest bar: nothing when RSI is off or missing;
// otherwise a trade, or a hold whose reason says why not.
std::optional<core::TradeSignal> s20_entries(const WaveCount& count, const FractalAnalysis* fractal, const S20Rsi& rsi,
                                             const S20Buffers& buffers, const DeltaSeries& delta,
                                             std::span<const core::Candle> candles, std::size_t n,
                                             const S20Switches& switches, const std::optional<HtfZones>& zones);

core::TradeSignal s20_entry_w2(const S20Inputs& in);
core::TradeSignal s20_entry_w4(const S20Inputs& in);
core::TradeSignal s20_entry_w3(const S20Inputs& in);
core::TradeSignal s20_entry_w5(const S20Inputs& in);
core::TradeSignal s20_entry_wa(const S20Inputs& in);
core::TradeSignal s20_entry_wb(const S20Inputs& in);

// Tier, stop and ladder of an accepted entry, or the hold that refuses it
// (one confirmation or none, an anchor bar past the candles, a stop farther
// than 0.5 % of the price).
core::TradeSignal s20_finalize(std::span<const core::Candle> candles, std::size_t n, const S20Entry& entry,
                               double price, double atr, double static_pct);

// The S20 hold: the newest close (0 for no candles), confidence 0.4.
core::TradeSignal s20_skip_signal(std::span<const core::Candle> candles, std::size_t n, std::string reason);

// "S20 skip: current_wave W1 is not a tradable position".
core::TradeSignal s20_not_tradable(std::span<const core::Candle> candles, std::size_t n, const WaveCount& count);

}  // namespace qz::indicators
