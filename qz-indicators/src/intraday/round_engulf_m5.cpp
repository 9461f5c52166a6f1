/*
 * Trades an M5 candle that engulfs the one before it, in the direction of the H1 trend and close
 * to a round price level. gold_m5::frame prepares the bars, averages and pip size, or fails with a
 * signal that is returned unchanged. The checks then run in turn, and the first to fail ends the
 * analysis with a hold that names its reason. Only a setup that passes them all gets a stop, a
 * target and metadata.
 */
#include "gold_m5.hpp"
#include "qz_indicators/param_table.hpp"

#include <cmath>

namespace qz::indicators {

namespace {

constexpr gold_m5::Texts kTexts{
    .family = "round_engulf_m5",
    .m5_count = "only {} closed M5 bars, need {}",
    .h1_count = "only {} closed H1 bars, need {}",
    .hold = round_engulf_hold,
};

}  // namespace

// Joins the shared gold parameters with two of this strategy's own, both multiples of the M5 ATR.
constexpr auto kRoundEngulfM5Params = gold_m5::kParams + ParamTable{{{"level_band_atr", 0.4}, {"body_min_atr", 0.25}}};

core::ParamMap RoundEngulfM5Strategy::default_params() const { return defaults_of(kRoundEngulfM5Params); }

Signal RoundEngulfM5Strategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const gold_m5::Params p = gold_m5::read_params(params);
  const double level_band_atr = param(params, kRoundEngulfM5Params["level_band_atr"]);
  const double body_min_atr = param(params, kRoundEngulfM5Params["body_min_atr"]);

  // Counts input candles at 5 per M5 bar and 60 per H1 bar, plus 10 spare. An ATR period of 14 and
  // an EMA period of 50 need 70 + 3000 + 10 = 3080.
  const std::size_t minimum =
      add_counts(add_counts(mul_counts(5, p.m5_atr_period), mul_counts(60, p.h1_ema_period)), 10);
  auto framed = gold_m5::frame(candles, p, kTexts, minimum, add_counts(p.m5_atr_period, 2), 2);
  if (!framed) return std::move(framed.error());
  const gold_m5::Frame& f = *framed;
  const auto hold = [&](std::string reason) { return round_engulf_hold(std::move(reason), f.close1); };

  // Needs at least two bars in recent_m5, otherwise the unsigned index wraps.
  const Candle& prev = f.recent_m5[f.recent_m5.size() - 2];
  const Candle& t = f.trigger();
  // Compares bodies, not wicks, and equal prices count: after a fall from 2350.0 to 2349.0, a bar
  // opening at 2349.0 and closing at 2350.2 is a bull engulf. The two flags exclude each other
  // because prev cannot both fall and rise.
  const bool bull = prev.close < prev.open && t.close > t.open && t.close >= prev.open && t.open <= prev.close;
  const bool bear = prev.close > prev.open && t.close < t.open && t.close <= prev.open && t.open >= prev.close;

  // The parameter selects which price is held against the H1 average: the trigger's own close or
  // the last H1 close.
  const auto side = gold_m5::trend_side(p.trend_ref_trigger_close ? t.close : f.h1_close, f.ema);
  if (!side) return hold("round_engulf_m5 hold: flat H1 trend");
  if (!(*side == EntrySide::Long ? bull : bear)) {
    return hold(
        fmt::format("round_engulf_m5 hold: no engulf in trend ({}); bull={} bear={}", as_str(*side), bull, bear));
  }

  // With an ATR of 4.0 and the default 0.25 the body must reach 1.0; exactly 1.0 passes.
  const double body = std::fabs(t.close - t.open);
  if (body < f.atr * body_min_atr) {
    return hold(fmt::format("round_engulf_m5 hold: engulf body {:.5} < {:.2}×ATR {:.5}", num(body), num(body_min_atr),
                            num(f.atr * body_min_atr)));
  }

  const auto levels = round_levels_around(t.close);
  const auto level = nearest_round_level(levels, t.close);
  if (!level) return hold("round_engulf_m5 hold: no round level found");
  // Levels lie 0.5 apart, so this distance is at most 0.25. With the default band of 0.4 the next
  // test can therefore reject only when the ATR is below 0.625.
  const double dist = std::fabs(t.close - *level);
  if (dist > f.atr * level_band_atr) {
    return hold(fmt::format("round_engulf_m5 hold: closest level {:.2} is {:.5} away (>{:.2}×ATR)", num(*level),
                            num(dist), num(level_band_atr)));
  }

  // Turns the buffer from pips into price and puts the stop beyond the trigger's wick: 5 pips of
  // 0.1 under a low of 2349.0 stop a long at 2348.5.
  const double buffer = p.sl_buffer_pips * f.pip;
  const double stop = *side == EntrySide::Short ? t.high + buffer : t.low - buffer;
  const double risk = std::fabs(t.close - stop);
  if (auto rejected = gold_m5::entry_rejection(kTexts, p, *side, risk, f.pip)) return hold(std::move(*rejected));

  const bool long_side = *side == EntrySide::Long;
  std::string reason = long_side
                           ? fmt::format("M5 bull engulf at round {:.2} (Δ {:.2}p), H1 close {:.2} > EMA{} {:.2}",
                                         num(*level), num(dist / f.pip), num(f.h1_close), p.h1_ema_period, num(f.ema))
                           : fmt::format("M5 bear engulf at round {:.2} (Δ {:.2}p), H1 close {:.2} < EMA{} {:.2}",
                                         num(*level), num(dist / f.pip), num(f.h1_close), p.h1_ema_period, num(f.ema));
  TradeSignal trade = gold_m5::entry(*side, t.close, stop, risk, p, 0.7, std::move(reason))
                          .with_setup(long_side ? "RE5L" : "RE5S")
                          .with_tier(U'A');
  // Level and stop distances are divided by the pip size here, while engulf_body stays in price
  // units.
  return valid(std::move(trade), nlohmann::json{{"strategy_family", "round_engulf_m5"},
                                                {"h1_close", number(f.h1_close)},
                                                {"h1_ema", number(f.ema)},
                                                {"m5_atr", number(f.atr)},
                                                {"level", number(*level)},
                                                {"level_distance_pips", number(dist / f.pip)},
                                                {"sl_dist_pips", number(risk / f.pip)},
                                                {"engulf_body", number(body)},
                                                {"engulf_body_atr_ratio", number(body / f.atr)},
                                                {"pip_size", number(f.pip)}});
}

}  // namespace qz::indicators
