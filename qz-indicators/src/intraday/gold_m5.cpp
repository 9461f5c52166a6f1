/*
 * Runs the gates common to the gold five-minute strategies and builds their entries. A strategy
 * reads its parameters, calls frame to get either a finished refusal or the bars and indicators it
 * needs, and then uses trend_side, entry_rejection and entry around its own setup. frame checks
 * the candle count, the feed and the session before it walks the candles, so a refused call skips
 * the costly part. The wording of refusals comes from the strategy through Texts, which keeps the
 * logic here independent of the caller.
 */
#include "gold_m5.hpp"
#include "qz_indicators/param_table.hpp"

#include <deque>

namespace qz::indicators::gold_m5 {

// Each field is read by its key in kParams through a reader for its kind: count, plain number,
// hour or flag. A new shared parameter needs a row there, a field in Params and a line here.
Params read_params(const ParamMap& params) {
  return Params{
      .h1_ema_period = count_param(params, kParams["h1_ema_period"]),
      .m5_atr_period = count_param(params, kParams["m5_atr_period"]),
      .sl_buffer_pips = param(params, kParams["sl_buffer_pips"]),
      .min_sl_pips = param(params, kParams["min_sl_pips"]),
      .max_sl_pips = param(params, kParams["max_sl_pips"]),
      .rr = param(params, kParams["rr"]),
      .london_start = hour_param(params, kParams["london_start_utc"]),
      .london_end = hour_param(params, kParams["london_end_utc"]),
      .ny_start = hour_param(params, kParams["ny_start_utc"]),
      .ny_end = hour_param(params, kParams["ny_end_utc"]),
      .long_enabled = flag_param(params, kParams["long_enabled"]),
      .short_enabled = flag_param(params, kParams["short_enabled"]),
      .trend_ref_trigger_close = flag_param(params, kParams["trend_ref_trigger_close"]),
  };
}

std::expected<Frame, Signal> frame(std::span<const Candle> candles, const Params& p, const Texts& texts,
                                   std::size_t minimum, std::size_t m5_needed, std::size_t keep) {
  // Too few candles is an invalid result, whereas the gates after it return holds. The empty test
  // is separate because a minimum of 0 would otherwise let back() run on no candles.
  if (candles.empty() || candles.size() < minimum) {
    return std::unexpected(invalid("{}: need ≥ {} M1 bars for H1 EMA({}) seed, got {}", texts.family, minimum,
                                   p.h1_ema_period, candles.size()));
  }
  Frame f;
  f.close1 = candles.back().close;
  const auto hold = [&](std::string reason) { return std::unexpected(texts.hold(std::move(reason), f.close1)); };
  // Holds need a price, which is why close1 is set before this first gate. The pip size is derived
  // only after the feed has been accepted.
  if (!is_gold_feed(f.close1)) return hold(fmt::format("{}: non-gold feed; strategy is XAU-only", texts.family));
  f.pip = price_pip_size(f.close1);

  // The session is judged by the time of the newest candle alone, not by the time of the trigger
  // bar.
  const std::uint32_t hour = utc_hour(candles.back().time);
  if (!in_two_sessions(hour, p.london_start, p.london_end, p.ny_start, p.ny_end)) {
    return hold(fmt::format("{} hold: outside session (UTC {}h, allowed {:02}-{:02} or {:02}-{:02})", texts.family,
                            hour, p.london_start, p.london_end, p.ny_start, p.ny_end));
  }

  // bucket_candles(candles, 300) and (candles, 3600) in one walk, each bar
  // folded into the ATR or the EMA as it closes.
  BarBuilder m5_builder(300), h1_builder(3600);
  WilderAtr atr(p.m5_atr_period);
  SeededEma ema(p.h1_ema_period);
  std::deque<Candle> recent;
  std::size_t m5_count = 0, h1_count = 0;
  for (const Candle& c : candles) {
    // The builder returns a bar only when one closes, so most candles merely extend the current
    // bar.
    if (auto bar = m5_builder.add(c)) {
      ++m5_count;
      atr.add(*bar);
      recent.push_back(*bar);
      // Trimming on each push bounds the memory by keep, however long the candle history is.
      if (recent.size() > keep) recent.pop_front();
    }
    if (auto bar = h1_builder.add(c)) {
      ++h1_count;
      ema.add(bar->close);
      // Overwritten at each hourly close, so after the walk it holds the last finished H1 bar.
      f.h1_close = bar->close;
    }
  }
  // Uses the count of all closed bars, not recent.size(): with 61 bars kept and 65 needed, the
  // trimmed queue could never satisfy the check.
  if (m5_count < m5_needed) {
    // fmt::runtime is required because the format string comes from Texts and is not a
    // compile-time constant at this point.
    return hold(
        fmt::format("{} hold: {}", texts.family, fmt::format(fmt::runtime(texts.m5_count), m5_count, m5_needed)));
  }
  // One bar more than the EMA period, so 201 closed hours for the default of 200.
  const std::size_t h1_needed = add_counts(p.h1_ema_period, 1);
  if (h1_count < h1_needed) {
    return hold(
        fmt::format("{} hold: {}", texts.family, fmt::format(fmt::runtime(texts.h1_count), h1_count, h1_needed)));
  }
  if (!ema.value()) return hold(fmt::format("{} hold: H1 EMA computation failed", texts.family));
  f.ema = *ema.value();
  if (!atr.value()) return hold(fmt::format("{} hold: M5 ATR computation failed", texts.family));
  f.atr = *atr.value();
  // Copied into a vector so that the setup gets contiguous bars, oldest first.
  f.recent_m5.assign(recent.begin(), recent.end());
  return f;
}

std::optional<EntrySide> trend_side(double ref, double ema) {
  if (ref > ema) return EntrySide::Long;
  if (ref < ema) return EntrySide::Short;
  return std::nullopt;
}

std::optional<std::string> entry_rejection(const Texts& texts, const Params& p, EntrySide side, double risk,
                                           double pip) {
  // Both ends of the band are allowed: with a pip of 0.1 and limits of 25 and 80, a risk from 2.5
  // to 8.0 passes. The negated form rejects a NaN risk too.
  if (!(pip * p.min_sl_pips <= risk && risk <= pip * p.max_sl_pips)) {
    return fmt::format("{} hold: SL distance {:.1}p outside band [{:.0}, {:.0}]", texts.family, num(risk / pip),
                       num(p.min_sl_pips), num(p.max_sl_pips));
  }
  if (side == EntrySide::Long && !p.long_enabled) return fmt::format("{} hold: long disabled", texts.family);
  if (side == EntrySide::Short && !p.short_enabled) return fmt::format("{} hold: short disabled", texts.family);
  return std::nullopt;
}

// Risk is a positive distance, and the side alone decides its sign. A long at 2401 with a risk of
// 3.2 and an rr of 1.5 targets 2405.8; a short targets 2396.2.
TradeSignal entry(EntrySide side, double price, double stop, double risk, const Params& p, double confidence,
                  std::string reason) {
  const bool long_side = side == EntrySide::Long;
  return TradeSignal{.action = long_side ? SignalAction::Buy : SignalAction::Sell,
                     .price = price,
                     .reason = std::move(reason),
                     .stop_loss = stop,
                     .take_profit = long_side ? price + p.rr * risk : price - p.rr * risk,
                     .confidence = confidence};
}

}  // namespace qz::indicators::gold_m5
