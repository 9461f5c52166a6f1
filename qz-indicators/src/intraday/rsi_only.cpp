#include "qz_indicators/intraday.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/symbol.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qz::indicators {

namespace {

// The extreme (maximum or minimum) of the last `width` values pushed, from
// the extremes of fixed blocks of `width` values (a window is a suffix of
// one block and a prefix of the next): linear for any width and free of the
// data-dependent branches of a monotonic deque. While a not-a-number value
// is among them the extreme is not a number: every strict comparison with it
// fails, as it would against that value itself.
template <bool Maxima>
class SlidingExtreme {
public:
  explicit SlidingExtreme(std::size_t width) : width_(width), block_(width), suffix_(width) {}

  // Value j of the walk (j counts from 0); from j + 1 = width on, the
  // extreme of values j + 1 - width .. j, before that not a number.
  double push(std::size_t j, double v) {
    const bool nan = std::isnan(v);
    if (nan) clean_from_ = add_counts(j, width_);
    const double x = nan ? kNeutral : v;
    const std::size_t k = j % width_;
    prefix_ = k == 0 ? x : pick(prefix_, x);
    block_[k] = x;
    double extreme = std::nan("");
    if (k + 1 == width_) {
      // The block is complete: its suffix extremes serve the windows that
      // start inside it, the first of them being the block itself.
      double run = x;
      for (std::size_t m = width_; m-- > 0;) {
        run = pick(run, block_[m]);
        suffix_[m] = run;
      }
      extreme = suffix_[0];
    } else if (j >= width_) {
      extreme = pick(suffix_[k + 1], prefix_);
    }
    if (j < clean_from_) return std::nan("");
    return extreme;
  }

private:
  static constexpr double kNeutral =
      Maxima ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  static double pick(double a, double b) {
    if constexpr (Maxima) {
      return a > b ? a : b;
    } else {
      return a < b ? a : b;
    }
  }

  std::size_t width_;
  std::vector<double> block_;   // the values of the current block
  std::vector<double> suffix_;  // suffix extremes of the last complete block
  double prefix_ = kNeutral;    // extreme of the current block so far
  std::size_t clean_from_ = 0;  // the first window end past the newest not-a-number
};

enum class SwingState { Searching, Uptrend, Downtrend };

std::string_view as_str(SwingState state) {
  switch (state) {
    case SwingState::Uptrend:
      return "Uptrend";
    case SwingState::Downtrend:
      return "Downtrend";
    case SwingState::Searching:
      break;
  }
  return "Searching";
}

struct SwingImpulse {
  SwingPivot start;
  SwingPivot end;
};

struct Structure {
  SwingState state = SwingState::Searching;
  std::optional<SwingImpulse> impulse{};
  std::optional<SwingPivot> protective{};  // the pivot whose break ends the trend
};

Structure read_structure(std::span<const SwingPivot> pivots) {
  Structure s;
  std::optional<SwingPivot> prev_high, last_high, prev_low, last_low;
  for (const SwingPivot& pivot : pivots) {
    if (pivot.is_high) {
      prev_high = std::exchange(last_high, pivot);
    } else {
      prev_low = std::exchange(last_low, pivot);
    }
    switch (s.state) {
      case SwingState::Searching:
        if (!prev_high || !prev_low) break;
        if (last_high->price > prev_high->price && last_low->price > prev_low->price) {
          const SwingPivot start = prev_low->bar_index < last_high->bar_index ? *prev_low : *last_low;
          s = Structure{SwingState::Uptrend, SwingImpulse{start, *last_high}, *last_low};
        } else if (last_high->price < prev_high->price && last_low->price < prev_low->price) {
          const SwingPivot start = prev_high->bar_index < last_low->bar_index ? *prev_high : *last_high;
          s = Structure{SwingState::Downtrend, SwingImpulse{start, *last_low}, *last_high};
        }
        break;
      case SwingState::Uptrend:
        if (pivot.is_high) {
          if (pivot.price > s.impulse->end.price) s.impulse->end = pivot;
        } else if (!(pivot.price < s.protective->price)) {
          s.protective = pivot;
        } else {
          s = Structure{};  // the break is not itself read as the start of a trend
        }
        break;
      case SwingState::Downtrend:
        if (!pivot.is_high) {
          if (pivot.price < s.impulse->end.price) s.impulse->end = pivot;
        } else if (!(pivot.price > s.protective->price)) {
          s.protective = pivot;
        } else {
          s = Structure{};
        }
        break;
    }
  }
  return s;
}

// The pip of the symbol the tag stands for. Compared as a float, so that
// not-a-number and values beyond any integer need no conversion.
double tag_pip_size(double tag) {
  double whole = std::trunc(tag);
  if (std::isnan(whole)) whole = 0.0;
  if (whole == 0.0) return core::pip_size("XAUUSD");
  if (whole == 1.0) return core::pip_size("USDJPY");
  return core::pip_size("EURUSD");
}

nlohmann::json pivot_json(const SwingPivot& p) {
  return nlohmann::json{{"bar_index", p.bar_index}, {"price", number(p.price)}, {"is_high", p.is_high}};
}

}  // namespace

std::vector<SwingPivot> find_swing_pivots(std::span<const Candle> candles, std::size_t lookback) {
  const std::size_t n = candles.size();
  std::vector<SwingPivot> pivots;
  if (n <= mul_counts(2, lookback)) return pivots;
  if (lookback == 0) {  // no other bar to beat
    for (std::size_t i = 0; i < n; ++i) {
      pivots.push_back({i, candles[i].high, true});
      pivots.push_back({i, candles[i].low, false});
    }
    return pivots;
  }
  // One walk: at candle j, bar i = j - lookback has its right side in the
  // window ending at j and its left side in the window that ended at i - 1,
  // lookback + 1 steps ago, kept in a ring.
  SlidingExtreme<true> highest(lookback);
  SlidingExtreme<false> lowest(lookback);
  const std::size_t ring = lookback + 1;
  std::vector<double> left_high(ring), left_low(ring);
  for (std::size_t j = 0; j < n; ++j) {
    const double right_high = highest.push(j, candles[j].high);
    const double right_low = lowest.push(j, candles[j].low);
    const std::size_t slot = j % ring;
    if (j >= 2 * lookback) {
      const std::size_t i = j - lookback;
      const double high = candles[i].high;
      const double low = candles[i].low;
      if (high > left_high[slot] && high > right_high) pivots.push_back({i, high, true});
      if (low < left_low[slot] && low < right_low) pivots.push_back({i, low, false});
    }
    left_high[slot] = right_high;
    left_low[slot] = right_low;
  }
  return pivots;
}

constexpr ParamTable kRsiOnlyParams{{
    {"rsi_period", 14}, {"rsi_overbought", 70}, {"rsi_oversold", 30}, {"pivot_lookback", 10},
    {"fib_pullback_low", 0.5}, {"fib_pullback_high", 0.786}, {"rsi_only_sl_pips", 0}, {"rsi_only_rr", 2},
    {"rsi_only_pip_size", 0}, {"rsi_only_sl_buffer_pips", 2}
}};

core::ParamMap RsiOnlyStrategy::default_params() const { return defaults_of(kRsiOnlyParams); }

Signal RsiOnlyStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  // fmax drops not-a-number: a period or floor given as NaN takes the floor.
  const std::size_t rsi_period = to_count(std::fmax(param(params, kRsiOnlyParams["rsi_period"]), 2.0));
  const double overbought = param(params, kRsiOnlyParams["rsi_overbought"]);
  const double oversold = param(params, kRsiOnlyParams["rsi_oversold"]);
  const std::size_t lookback = to_count(std::fmax(param(params, kRsiOnlyParams["pivot_lookback"]), 2.0));
  // std::clamp keeps not-a-number, which then fails every zone test.
  double lo_pb = std::clamp(param(params, kRsiOnlyParams["fib_pullback_low"]), 0.0, 1.0);
  double hi_pb = std::clamp(param(params, kRsiOnlyParams["fib_pullback_high"]), 0.0, 1.0);
  if (lo_pb > hi_pb) std::swap(lo_pb, hi_pb);
  const double sl_pips_param = param(params, kRsiOnlyParams["rsi_only_sl_pips"]);
  const double rr = std::fmax(param(params, kRsiOnlyParams["rsi_only_rr"]), 0.1);
  const double pip_param = param(params, kRsiOnlyParams["rsi_only_pip_size"]);
  const double buffer_pips = std::fmax(param(params, kRsiOnlyParams["rsi_only_sl_buffer_pips"]), 0.0);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(add_counts(rsi_period, mul_counts(4, lookback)), 8);
  if (n < minimum) return invalid("RsiOnly requires at least {} candles, got {}", minimum, n);

  const auto pivots = find_swing_pivots(candles, lookback);
  const Structure structure = read_structure(pivots);
  const auto rsi = rsi_series(candles, rsi_period);
  const double r = rsi[n - 1].value_or(50.0);
  const double pip = pip_param > 0.0 ? pip_param : tag_pip_size(param(params, "rsi_only_symbol_tag", 0));
  const double stop_pips = sl_pips_param > 0.0 ? sl_pips_param : 20.0;
  const double close = candles.back().close;

  nlohmann::json fib_levels = nullptr;
  nlohmann::json fib_zone = nullptr;
  double zone_low = std::nan(""), zone_high = std::nan("");
  if (structure.impulse) {
    const SwingImpulse& imp = *structure.impulse;
    const double lo = std::min(imp.start.price, imp.end.price);
    const double hi = std::max(imp.start.price, imp.end.price);
    const double range = hi - lo;
    const bool up = imp.end.price > imp.start.price;
    zone_low = up ? hi - hi_pb * range : lo + lo_pb * range;
    zone_high = up ? hi - lo_pb * range : lo + hi_pb * range;
    fib_levels = nlohmann::json{{"0.236", number(hi - 0.236 * range)}, {"0.382", number(hi - 0.382 * range)},
                                {"0.500", number(hi - 0.5 * range)},   {"0.618", number(hi - 0.618 * range)},
                                {"0.786", number(hi - 0.786 * range)}, {"swing_low", number(lo)},
                                {"swing_high", number(hi)}};
    fib_zone = nlohmann::json::array({number(zone_low), number(zone_high)});
  }

  // Outside is "not inside", so a zone end that is not a number keeps the
  // price outside instead of letting it through to the RSI rules.
  const bool below_zone = !(close >= zone_low);
  const bool above_zone = !(close <= zone_high);
  std::optional<SignalAction> entry;
  std::string inner;
  if (structure.state == SwingState::Searching) {
    inner = "no confirmed trend";
  } else {
    const bool up = structure.state == SwingState::Uptrend;
    const std::string_view trend = as_str(structure.state);
    const bool extreme = up ? r <= oversold : r >= overbought;
    if (below_zone || above_zone) {
      inner = fmt::format("{} but price outside fib pullback zone", trend);
    } else if (extreme) {
      entry = up ? SignalAction::Buy : SignalAction::Sell;
    } else if (std::isnan(r)) {
      inner = "no trigger";
    } else {
      inner = fmt::format("{}, RSI {:.1} not {}", trend, num(r), up ? "oversold" : "overbought");
    }
  }

  TradeSignal t;
  if (entry) {
    const bool buy = *entry == SignalAction::Buy;
    const double buffer = buffer_pips * pip;
    const double protective = structure.protective->price;
    double d = buy ? close - (protective - buffer) : (protective + buffer) - close;
    if (!(d > 0.0)) d = pip * stop_pips;  // the protective pivot is on the wrong side of the close
    t = buy ? trade(SignalAction::Buy, candles,
                    fmt::format("RSI-Only BUY: Uptrend (HH/HL) + RSI {:.1} ≤ {:.0} + price in {:.1}–{:.1}% fib zone",
                                num(r), num(oversold), num(lo_pb * 100), num(hi_pb * 100)))
            : trade(SignalAction::Sell, candles,
                    fmt::format("RSI-Only SELL: Downtrend (LH/LL) + RSI {:.1} ≥ {:.0} + price in {:.1}–{:.1}% fib zone",
                                num(r), num(overbought), num(lo_pb * 100), num(hi_pb * 100)));
    t.stop_loss = buy ? close - d : close + d;
    t.take_profit = buy ? close + rr * d : close - rr * d;
    t = std::move(t).with_setup("RSI-ONLY");
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("RSI-Only HOLD: {}", inner));
  }
  t.level = r;

  nlohmann::json impulse = nullptr;
  if (structure.impulse) {
    const SwingImpulse& imp = *structure.impulse;
    impulse = nlohmann::json{{"start_index", imp.start.bar_index},
                             {"start_price", number(imp.start.price)},
                             {"end_index", imp.end.bar_index},
                             {"end_price", number(imp.end.price)},
                             {"is_motive_up", imp.end.price > imp.start.price}};
  }
  return valid(std::move(t),
               nlohmann::json{{"rsi_only", true},
                              {"rsi_only_state", as_str(structure.state)},
                              {"rsi_only_rsi", number(r)},
                              {"rsi_only_overbought", number(overbought)},
                              {"rsi_only_oversold", number(oversold)},
                              {"rsi_only_pivot_count", pivots.size()},
                              {"rsi_only_pivot_lookback", lookback},
                              {"rsi_only_protective",
                               structure.protective ? pivot_json(*structure.protective) : nlohmann::json(nullptr)},
                              {"rsi_only_impulse", std::move(impulse)},
                              {"rsi_only_fib_levels", std::move(fib_levels)},
                              {"rsi_only_fib_zone", std::move(fib_zone)},
                              {"rsi_only_pip_size", number(pip)},
                              {"rsi_only_rr", number(rr)}});
}

}  // namespace qz::indicators
