/*
 * Decides whether a planned trade may go ahead, through separate checks on order-flow imbalance,
 * spread cost, volatility, H1 trend and volume. A gate passes when it finds nothing against the
 * trade or has too little data to judge; otherwise it refuses with a text that carries the reason.
 * The gates share no state, so none depends on another having run first.
 */
#include "qz_engine/trading/trade_filter.hpp"

#include "qz_core/math.hpp"
#include "qz_core/num_format.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qz::engine {
namespace {

using core::num;

GateResult blocked(std::string reason, TrendDirection trend = TrendDirection::Flat) {
  return GateResult{false, std::move(reason), trend};
}

// "Buy", "Sell", "Hold": how messages name an action.
const char* action_word(core::SignalAction action) {
  switch (action) {
    case core::SignalAction::Buy: return "Buy";
    case core::SignalAction::Sell: return "Sell";
    case core::SignalAction::Hold: return "Hold";
  }
  return "Hold";
}

constexpr std::size_t kVpinWindow = 50;
constexpr std::size_t kVpinWindows = 200;

// Splits each candle's weight by where the close sits in its range. With low 10, high 14, close 13
// and volume 100 the share is 0.75, so buy is 75, sell is 25 and the result is 50 / 100 = 0.5.
double window_vpin(std::span<const core::Candle> window) {
  double buy = 0.0, sell = 0.0;
  for (const auto& c : window) {
    double w = c.tick_volume.value_or(1.0);
    // The floor of 1 keeps buy + sell above zero for a non-empty window, so the final division is
    // defined.
    if (w < 1.0) w = 1.0;
    const double range = c.high - c.low;
    if (range > 0.0) {
      const double share = (c.close - c.low) / range;
      buy += w * share;
      sell += w * (1.0 - share);
    } else {
      buy += w * 0.5;
      sell += w * 0.5;
    }
  }
  return std::fabs(buy - sell) / (buy + sell);
}

}  // namespace

GateResult vpin_gate(std::span<const core::Candle> candles) {
  const std::size_t n = candles.size();
  if (n < kVpinWindows + kVpinWindow) return {};
  std::vector<double> values;
  values.reserve(kVpinWindows);
  // The size check above keeps these unsigned subtractions from wrapping. With 250 candles s runs
  // from 0 to 199, and the last window covers candles 199 to 248, leaving out the newest.
  for (std::size_t s = n - (kVpinWindows + kVpinWindow); s <= n - kVpinWindow - 1; ++s) {
    values.push_back(window_vpin(candles.subspan(s, kVpinWindow)));
  }
  const double last = values.back();
  // The last value counts itself and its ties, so the percentile runs from 0.5 to 100, and
  // blocking takes more than 150 of the 200 values.
  const auto at_or_below = std::count_if(values.begin(), values.end(), [&](double v) { return v <= last; });
  const double percentile = static_cast<double>(at_or_below) / static_cast<double>(kVpinWindows) * 100.0;
  if (percentile > 75.0) return blocked(fmt::format("VPIN at {}th percentile (>75)", num(percentile)));
  return {};
}

GateResult spread_gate(double spread_pips, double tp_pips) {
  if (tp_pips <= 0.0) return {};
  const double ratio = spread_pips / tp_pips;
  // Exactly 20% still passes: 2 pips against a TP of 10 is allowed, 3 is not.
  if (ratio > 0.2) {
    return blocked(fmt::format("spread_gate: spread {:.1} pips is {}% of TP {:.1} pips — too expensive",
                               num(spread_pips), num(ratio * 100.0), num(tp_pips)));
  }
  return {};
}

GateResult atr_activity_gate(std::span<const core::Candle> candles) {
  if (candles.size() < 114) return {};
  const std::vector<double> atr = core::math::wilder_smooth(core::math::true_range(candles), 14);
  const double current = atr.back();
  std::vector<double> recent(atr.end() - 100, atr.end());
  std::sort(recent.begin(), recent.end());
  // Index 10 is the eleventh smallest of the last 100 readings, the current one among them, so the
  // gate blocks only when the current reading is one of the lowest ten.
  const double threshold = recent[10];
  if (current < threshold) {
    return blocked(fmt::format("atr_activity: ATR {:.5} below 10th pctile {:.5} — dead market", num(current),
                               num(threshold)));
  }
  return {};
}

GateResult htf_trend_gate(std::span<const core::Candle> h1_candles, core::SignalAction action) {
  std::vector<double> closes;
  closes.reserve(h1_candles.size());
  for (const auto& c : h1_candles) closes.push_back(c.close);
  const std::vector<double> ema = core::math::ema(closes, 50);
  if (ema.empty()) return {};
  const double ema50 = ema.back();
  const double close = closes.back();
  const double band = core::math::wilder_smooth(core::math::true_range(h1_candles), 14).back();

  TrendDirection trend = TrendDirection::Flat;
  // A distance equal to the band already counts as a trend. With EMA50 at 1.1000, a band of 0.0020
  // and a close of 1.1030, the trend is Up.
  if (!(std::fabs(close - ema50) < band)) trend = close - ema50 <= 0.0 ? TrendDirection::Down : TrendDirection::Up;

  // Hold is neither Buy nor Sell, so a trend in either direction blocks it.
  const bool against = (trend == TrendDirection::Up && action != core::SignalAction::Buy) ||
                       (trend == TrendDirection::Down && action != core::SignalAction::Sell);
  if (against) {
    return blocked(fmt::format("htf_trend_gate: {} blocked by H1 {} trend (price vs EMA50)", action_word(action),
                               as_str(trend)),
                   trend);
  }
  return GateResult{true, std::nullopt, trend};
}

GateResult volume_gate(std::span<const core::Candle> candles) {
  if (candles.size() < 20) return {};
  std::vector<double> volumes;
  volumes.reserve(candles.size());
  // Candles with neither kind of volume are skipped, so the last 20 values can reach back further
  // than 20 candles.
  for (const auto& c : candles) {
    if (c.tick_volume) {
      volumes.push_back(*c.tick_volume);
    } else if (c.volume) {
      volumes.push_back(*c.volume);
    }
  }
  if (volumes.size() < 20) return {};
  double sum = 0.0;
  for (auto it = volumes.end() - 20; it != volumes.end(); ++it) sum += *it;
  // The average includes the last value: nineteen volumes of 100 and a last one of 10 average
  // 95.5, so the limit is 19.1 and the gate blocks.
  const double avg = sum / 20.0;
  const double last = volumes.back();
  if (avg > 0.0 && last < avg * 0.2) {
    return blocked(fmt::format("volume_gate: vol {} is {}% of avg {} — too thin", num(last), num(last / avg * 100.0),
                               num(avg)));
  }
  return {};
}

}  // namespace qz::engine
