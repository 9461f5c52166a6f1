#pragma once

// The skeleton both gold M5 strategies share: their common parameters, the
// gates before their own setup (candle minimum, gold feed, session, rebuilt
// bars, H1 EMA, M5 ATR), the trend side, the stop band and the side switches.

#include "qz_indicators/intraday.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qz::indicators::gold_m5 {

struct Params {
  std::size_t h1_ema_period = 200;
  std::size_t m5_atr_period = 14;
  double sl_buffer_pips = 2.0;
  double min_sl_pips = 25.0;
  double max_sl_pips = 80.0;
  double rr = 1.5;
  std::uint32_t london_start = 7;
  std::uint32_t london_end = 10;
  std::uint32_t ny_start = 12;
  std::uint32_t ny_end = 16;
  bool long_enabled = true;
  bool short_enabled = true;
  bool trend_ref_trigger_close = true;
};

Params read_params(const ParamMap& params);

// The rows every gold M5 strategy offers; each adds its own.
inline constexpr ParamTable kParams{{{"h1_ema_period", 200.0},
                                     {"m5_atr_period", 14.0},
                                     {"sl_buffer_pips", 2.0},
                                     {"min_sl_pips", 25.0},
                                     {"max_sl_pips", 80.0},
                                     {"rr", 1.5},
                                     {"london_start_utc", 7.0},
                                     {"london_end_utc", 10.0},
                                     {"ny_start_utc", 12.0},
                                     {"ny_end_utc", 16.0},
                                     {"long_enabled", 1.0},
                                     {"short_enabled", 1.0},
                                     {"trend_ref_trigger_close", 1.0}}};

// How one strategy words its gates.
struct Texts {
  std::string_view family;  // "round_engulf_m5"
  // Formats with (bars, needed).
  std::string_view m5_count;
  std::string_view h1_count;
  Signal (*hold)(std::string reason, double price);
};

// What the gates leave for the setup. The M5 and H1 bars are folded into
// the ATR and the EMA as they close, in one walk over the candles; only the
// newest M5 bars the setup reads are kept.
struct Frame {
  double close1 = 0.0;
  double pip = 0.0;
  std::vector<Candle> recent_m5;  // oldest first, ending with the trigger
  double h1_close = 0.0;
  double ema = 0.0;
  double atr = 0.0;

  const Candle& trigger() const { return recent_m5.back(); }
};

// Steps shared up to the ATR, in order; the unexpected side is the result
// that ends the analysis (the invalid result or a hold). `keep` (at least 1)
// is how many of the newest closed M5 bars the setup needs.
std::expected<Frame, Signal> frame(std::span<const Candle> candles, const Params& p, const Texts& texts,
                                   std::size_t minimum, std::size_t m5_needed, std::size_t keep);

// Long above the EMA, Short below it; nothing when equal or not comparable.
std::optional<EntrySide> trend_side(double ref, double ema);

// The stop band, then the side switch: the hold reason that rejects the
// entry, or nothing.
std::optional<std::string> entry_rejection(const Texts& texts, const Params& p, EntrySide side, double risk,
                                           double pip);

// The buy or sell at the trigger close with its stop and the rr target.
TradeSignal entry(EntrySide side, double price, double stop, double risk, const Params& p, double confidence,
                  std::string reason);

}  // namespace qz::indicators::gold_m5
