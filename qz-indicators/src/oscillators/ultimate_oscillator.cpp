/*
 * Blends three pressure ratios, taken over a short, a middle and a long stretch of candles, into
 * one value scaled by 100 and turns it into a buy, sell or hold signal. analyze reads the periods
 * and levels, rejects a list too short for the longest period, then computes the blend for the
 * newest bar and for the bar before it. The level of the newest value picks the side, and its move
 * since the previous bar, set against the move of the close, picks the confidence. Nothing is kept
 * between calls.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// Buying pressure over true range of the last p entries before entry `end`
// (all of them when fewer); 0 when the range sums to nothing. Entry e belongs
// to candle e + 1; only the entries summed are computed.
double pressure_ratio(std::span<const Candle> candles, std::size_t end, std::size_t p) {
  double bp = 0.0, tr = 0.0;
  // The indices are unsigned, so the min keeps the start from wrapping below zero: end 3 with p 7
  // starts at entry 0. With p 0 the loop is empty and the result is 0.
  for (std::size_t e = end - std::min(p, end); e < end; ++e) {
    const Candle& c = candles[e + 1];
    const double prior_close = candles[e].close;
    // Stretching the range to the prior close counts gaps between candles. High 12, low 11 and
    // close 11.5 after a close of 10 add 1.5 to bp and 2 to tr, a ratio of 0.75.
    const double low = std::fmin(c.low, prior_close);
    bp += c.close - low;
    tr += std::fmax(c.high, prior_close) - low;
  }
  return std::fabs(tr) <= kEps ? 0.0 : bp / tr;
}

}  // namespace

constexpr ParamTable kUltimateOscillatorParams{{
    {"period1", 7.0}, {"period2", 14.0}, {"period3", 28.0}, {"overbought", 70.0}, {"oversold", 30.0}
}};

core::ParamMap UltimateOscillatorStrategy::default_params() const { return defaults_of(kUltimateOscillatorParams); }

Signal UltimateOscillatorStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period1 = count_param(params, kUltimateOscillatorParams["period1"]);
  const std::size_t period2 = count_param(params, kUltimateOscillatorParams["period2"]);
  const std::size_t period3 = count_param(params, kUltimateOscillatorParams["period3"]);
  const double overbought = param(params, kUltimateOscillatorParams["overbought"]);
  const double oversold = param(params, kUltimateOscillatorParams["oversold"]);

  const std::size_t n = candles.size();
  // period3 entries take one candle more than that, and the previous bar's reading one more again:
  // 28 needs 30. The other two periods are not checked; if longer, pressure_ratio sums what there
  // is.
  const std::size_t minimum = add_counts(period3, 2);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  struct Reading {
    double a1, a2, a3, uo;
  };
  // Over the entries before `end`: the previous bar drops the last entry.
  const auto read = [&](std::size_t end) {
    Reading r{pressure_ratio(candles, end, period1), pressure_ratio(candles, end, period2),
              pressure_ratio(candles, end, period3), 0.0};
    // The weights 4, 2 and 1 sum to 7, so dividing by 7 gives a weighted mean. Ratios of 0.5, 0.4
    // and 0.3 give 3.1 * 100 / 7, about 44.29.
    r.uo = (4.0 * r.a1 + 2.0 * r.a2 + r.a3) * 100.0 / 7.0;
    return r;
  };
  const Reading now = read(n - 1);
  const double uo = now.uo;
  const double uo_prev = read(n - 2).uo;

  const double close = candles[n - 1].close;
  const double prior = candles[n - 2].close;
  TradeSignal t;
  // The divergence cases must come before the plain level cases, which would otherwise catch them
  // at the lower confidence. With oversold 30, a rise from 25 to 28 on a falling close gives 0.75;
  // the same rise on a rising close gives 0.65.
  if (close < prior && uo < oversold && uo > uo_prev) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("UO {:.2} oversold with bullish divergence (UO rising while price falling)", num(uo)));
    t.confidence = 0.75;
  } else if (uo < oversold) {
    t = trade(SignalAction::Buy, candles, fmt::format("UO {:.2} below oversold level {:.0}", num(uo), num(oversold)));
    t.confidence = 0.65;
  } else if (close > prior && uo > overbought && uo < uo_prev) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("UO {:.2} overbought with bearish divergence (UO falling while price rising)", num(uo)));
    t.confidence = 0.75;
  } else if (uo > overbought) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("UO {:.2} above overbought level {:.0}", num(uo), num(overbought)));
    t.confidence = 0.65;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("UO={:.2} in neutral zone [{:.0}, {:.0}]", num(uo), num(oversold), num(overbought)));
    t.confidence = 0.5;
  }

  // The average keys keep these names whatever the periods are.
  return valid(std::move(t), nlohmann::json{{"uo", number(uo)},
                                            {"uo_prev", number(uo_prev)},
                                            {"avg7", number(now.a1)},
                                            {"avg14", number(now.a2)},
                                            {"avg28", number(now.a3)},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
