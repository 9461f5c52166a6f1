/*
 * Trades the retest of an order block on five-minute bars in the direction of the hourly trend.
 * The shared frame first applies the common gates and supplies the rebuilt bars, the EMA, the ATR
 * and the pip size. The strategy then picks a side, searches for a block on that side, and
 * requires the trigger bar to overlap the block and close in the trade's direction. The stop goes
 * behind the block, and the resulting risk must pass the shared stop band and side switches before
 * an entry is built. Each failed step returns at once with its own hold reason.
 */
#include "gold_m5.hpp"
#include "qz_indicators/param_table.hpp"

#include <cmath>

namespace qz::indicators {

namespace {

// The two count texts are format strings that frame fills with the bars seen and then the bars
// needed, so both placeholders must stay in that order.
constexpr gold_m5::Texts kTexts{
    .family = "bos_orderblock_m5",
    .m5_count = "only {} closed M5 bars (need ≥ {})",
    .h1_count = "only {} closed H1 bars (need ≥ {})",
    .hold = bos_orderblock_hold,
};

}  // namespace

// The strategy's own three rows are joined to the shared ones, so one table yields the defaults
// for both sets.
constexpr auto kBosOrderblockM5Params =
    gold_m5::kParams + ParamTable{{{"ob_lookback_bars", 60.0}, {"ob_disp_bars", 3.0}, {"ob_disp_atr_mult", 1.0}}};

core::ParamMap BosOrderblockM5Strategy::default_params() const { return defaults_of(kBosOrderblockM5Params); }

Signal BosOrderblockM5Strategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const gold_m5::Params p = gold_m5::read_params(params);
  const std::size_t lookback = count_param(params, kBosOrderblockM5Params["ob_lookback_bars"]);
  const std::size_t disp = count_param(params, kBosOrderblockM5Params["ob_disp_bars"]);
  const double disp_atr_mult = param(params, kBosOrderblockM5Params["ob_disp_atr_mult"]);

  // Counted in one-minute candles except for the lookback, which is added as it stands. The
  // defaults give 60 + 60 * 200 + 5 * 14 + 10 = 12140.
  const std::size_t minimum =
      add_counts(add_counts(add_counts(lookback, mul_counts(60, p.h1_ema_period)), mul_counts(5, p.m5_atr_period)), 10);
  // The search reads the trigger and the lookback bars before it; bars older
  // than that never take part.
  auto framed =
      gold_m5::frame(candles, p, kTexts, minimum, add_counts(add_counts(lookback, disp), 2), add_counts(lookback, 1));
  // The error side already holds the finished result, invalid or hold, and is passed on unchanged.
  if (!framed) return std::move(framed.error());
  const gold_m5::Frame& f = *framed;
  const auto hold = [&](std::string reason) { return bos_orderblock_hold(std::move(reason), f.close1); };

  const Candle& t = f.trigger();
  // The flag decides which price is compared with the EMA: the trigger bar's close, or the close
  // of the last finished H1 bar.
  const auto side = gold_m5::trend_side(p.trend_ref_trigger_close ? t.close : f.h1_close, f.ema);
  if (!side) return hold("bos_orderblock_m5 hold: flat H1 trend");

  // The trigger is the last kept bar, so its index is size - 1. With the default lookback of 60,
  // frame keeps 61 bars: the trigger and the 60 before it.
  const auto block = find_order_block(f.recent_m5, f.recent_m5.size() - 1, *side, lookback, disp, f.atr, disp_atr_mult);
  if (!block) {
    return hold(fmt::format("bos_orderblock_m5 hold: no qualifying OB in trend ({}) within last {} M5", as_str(*side),
                            lookback));
  }
  // An overlap test in which touching an edge is enough: a trigger from 2400 to 2403 meets a block
  // from 2398 to 2400.
  if (!(t.low <= block->high && t.high >= block->low)) {
    return hold(fmt::format("bos_orderblock_m5 hold: trigger candle [{:.2}, {:.2}] not in OB [{:.2}, {:.2}]",
                            num(t.low), num(t.high), num(block->low), num(block->high)));
  }
  const bool long_side = *side == EntrySide::Long;
  // A bar that closes exactly where it opened confirms neither side and leads to a hold.
  if (!(long_side ? t.close > t.open : t.close < t.open)) {
    return hold(fmt::format("bos_orderblock_m5 hold: trigger candle not confirming {} (open {:.2} close {:.2})",
                            as_str(*side), num(t.open), num(t.close)));
  }

  const double buffer = p.sl_buffer_pips * f.pip;
  // The stop goes past the block's far edge, not the trigger's. For a long with the block's low at
  // 2398, a buffer of 2 pips and a pip of 0.1, it is 2397.8; a close of 2401 then risks 3.2, or 32
  // pips.
  const double stop = long_side ? block->low - buffer : block->high + buffer;
  const double risk = std::fabs(t.close - stop);
  // Checked after the stop is known because the band applies to the distance between close and
  // stop.
  if (auto rejected = gold_m5::entry_rejection(kTexts, p, *side, risk, f.pip)) return hold(std::move(*rejected));

  std::string reason =
      long_side ? fmt::format("M5 OB retest [{:.2}, {:.2}] in H1 uptrend (close {:.2} > EMA{} {:.2})", num(block->low),
                              num(block->high), num(f.h1_close), p.h1_ema_period, num(f.ema))
                : fmt::format("M5 OB retest [{:.2}, {:.2}] in H1 downtrend (close {:.2} < EMA{} {:.2})",
                              num(block->low), num(block->high), num(f.h1_close), p.h1_ema_period, num(f.ema));
  TradeSignal trade = gold_m5::entry(*side, t.close, stop, risk, p, 0.65, std::move(reason))
                          .with_setup(long_side ? "OB5L" : "OB5S")
                          .with_tier(U'B');
  // Prices are reported as they are, while the block height and stop distance are divided by the
  // pip size to match the units of the parameters.
  return valid(std::move(trade), nlohmann::json{{"strategy_family", "bos_orderblock_m5"},
                                                {"h1_close", number(f.h1_close)},
                                                {"h1_ema", number(f.ema)},
                                                {"m5_atr", number(f.atr)},
                                                {"ob_high", number(block->high)},
                                                {"ob_low", number(block->low)},
                                                {"ob_height_pips", number((block->high - block->low) / f.pip)},
                                                {"sl_dist_pips", number(risk / f.pip)},
                                                {"pip_size", number(f.pip)},
                                                {"warning", "not OOS-validated — research-only"}});
}

}  // namespace qz::indicators
