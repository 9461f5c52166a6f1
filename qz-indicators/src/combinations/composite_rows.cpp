// The 24 "qel-" composites as data: name, candle minimum, defaults in their
// listed order and the three members in call order with their maps.
#include "qz_indicators/bands.hpp"
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/levels.hpp"
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/sessions.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/trend.hpp"
#include "qz_indicators/volume.hpp"
#include "qz_indicators/zones.hpp"

#include <vector>

namespace qz::indicators {

namespace {

using enum MemberMap;

// Ties a strategy type S to a row entry without storing an object. Both lambdas capture nothing,
// so the member holds only its key, mode and entries. PassThrough and OwnDefaults members leave
// the entries empty; member_params tells OwnDefaults from OwnDefaultsAndEntries by nothing else
// than the entries it finds.
template <class S>
CompositeMember member(std::string_view key, MemberMap map, std::vector<MapEntry> entries = {}) {
  return CompositeMember{
      .key = key,
      .map = map,
      .entries = std::move(entries),
      .own_defaults = [] { return S{}.default_params(); },
      .call = [](std::span<const core::Candle> candles, const core::ParamMap& params) {
        // A new S is made for each call, so nothing kept in the strategy object carries over from
        // one analysis to the next.
        return S{}.analyze(candles, params);
      },
  };
}

// The member's key comes first and the composite's second. Both are string views, so swapping them
// still compiles. They are built from string literals here, which outlive the rows; a view of a
// temporary string would dangle.
MapEntry from(std::string_view key, std::string_view composite_key) { return {key, composite_key}; }
// The empty middle field is what makes member_params take the value as given and skip the caller's
// map.
MapEntry fixed(std::string_view key, double value) { return {key, {}, value}; }

// The maps several composites share.
CompositeMember macd_map() {
  // A row using this map has to list all three macd_ keys in its defaults, or composite_default
  // yields NaN for the one left out. With the usual defaults of 12, 26 and 9, a caller passing
  // only macd_fast = 8 gives the member 8, 26 and 9.
  return member<MacdStrategy>(
      "macd", Fresh,
      {from("fast_period", "macd_fast"), from("slow_period", "macd_slow"), from("signal_period", "macd_signal")});
}
CompositeMember stochastic_map() {
  // The stoch_ prefix keeps these thresholds apart from the cci_ and rsi_ ones, since the members
  // call theirs by the same plain names, overbought and oversold.
  return member<StochasticStrategy>("stochastic", Fresh,
                                    {from("k_period", "stoch_k_period"), from("d_period", "stoch_d_period"),
                                     from("overbought", "stoch_overbought"), from("oversold", "stoch_oversold")});
}
CompositeMember bollinger_map() {
  // Fresh means the member gets exactly these two keys; anything else in the caller's map stays
  // behind.
  return member<BollingerBandsStrategy>("bollinger_bands", Fresh,
                                        {from("period", "bb_period"), from("std_dev_multiplier", "bb_std_dev")});
}
CompositeMember cci_map() {
  return member<CciStrategy>(
      "cci", Fresh,
      {from("period", "cci_period"), from("overbought", "cci_overbought"), from("oversold", "cci_oversold")});
}
// Its ATR period is fixed: no composite parameter reaches it.
CompositeMember keltner_map() {
  // An "atr_period" in the caller's map is not looked at here, since the fixed entry has no source
  // key.
  return member<KeltnerChannelStrategy>(
      "keltner_channel", Fresh,
      {from("ema_period", "keltner_period"), fixed("atr_period", 10), from("multiplier", "keltner_multiplier")});
}
CompositeMember ichimoku_map() {
  // The rows using this map have a minimum of 52, equal to their default ichimoku_senkou_b. The
  // minimum is a constant of the row and does not grow when a caller asks for a longer period.
  return member<IchimokuStrategy>("ichimoku", Fresh,
                                  {from("tenkan_period", "ichimoku_tenkan"), from("kijun_period", "ichimoku_kijun"),
                                   from("senkou_b_period", "ichimoku_senkou_b")});
}
CompositeMember elder_ray_map() {
  return member<ElderRayStrategy>("elder_ray", Fresh, {from("ema_period", "elder_ray_period")});
}
CompositeMember supertrend_map() {
  return member<SupertrendStrategy>("supertrend", Fresh,
                                    {from("period", "supertrend_period"), from("multiplier", "supertrend_multiplier")});
}
CompositeMember atr_trailing_map() {
  // The composite's atr_period feeds the member's plain "period"; it has no link to the
  // "atr_period" that Keltner takes.
  return member<AtrTrailingStrategy>("atr_trailing", Fresh,
                                     {from("period", "atr_period"), from("multiplier", "atr_multiplier")});
}
CompositeMember rsi_divergence_map() {
  // The first entry maps a name to itself and is still needed: a Fresh map starts empty, so
  // without it the caller's rsi_period would not reach the member.
  return member<RsiDivergenceStrategy>("rsi_divergence", Fresh,
                                       {from("rsi_period", "rsi_period"), from("lookback", "rsi_lookback")});
}
CompositeMember rsi_map() {
  // Reads the same composite key, rsi_period, as rsi_divergence_map, so a row holding both would
  // run them on one period.
  return member<RsiStrategy>(
      "rsi", Fresh,
      {from("period", "rsi_period"), from("overbought", "rsi_overbought"), from("oversold", "rsi_oversold")});
}
CompositeMember adx_map() {
  // Sets the threshold as well as the period, so the row has to list adx_threshold. Rows without
  // that key build their ADX member with OwnDefaultsAndEntries and map the period alone.
  return member<AdxStrategy>("adx", Fresh, {from("period", "adx_period"), from("trend_threshold", "adx_threshold")});
}
template <class Fib>
CompositeMember fibonacci_map() {
  // One set of entries serves both Fibonacci types, so a type used here has to read "window" and
  // "tolerance".
  return member<Fib>("fibonacci", Fresh, {from("window", "fib_window"), from("tolerance", "fib_tolerance")});
}
CompositeMember pivot_map() {
  // The pivot tolerance has its own key, so it can be changed without moving fib_tolerance in the
  // rows that hold both.
  return member<PivotPointsStrategy>("pivot_points", Fresh, {from("tolerance", "pivot_tolerance")});
}
CompositeMember double_top_map() {
  return member<DoubleTopBottomStrategy>("double_top_bottom", Fresh,
                                         {from("tolerance", "dtb_tolerance"),
                                          from("breakout_tolerance", "dtb_breakout_tolerance"),
                                          from("min_risk_reward", "dtb_min_risk_reward")});
}
CompositeMember ema_crossover_map() {
  // The rows using this map default to 9 and 21; ema_fast and ema_slow have to be in the row's
  // defaults.
  return member<EmaCrossoverStrategy>("ema_crossover", Fresh,
                                      {from("fast_period", "ema_fast"), from("slow_period", "ema_slow")});
}

// Each add call below gives name, candle minimum, defaults and members. When adding a row, check
// that every source key of its entries appears among its defaults.
std::vector<CompositeRow> build_rows() {
  std::vector<CompositeRow> rows;
  rows.reserve(24);
  // Members are taken by value and moved on, so the map helpers' results go into the row without
  // copying their entry vectors.
  const auto add = [&rows](std::string_view name, std::size_t minimum,
                           std::vector<std::pair<std::string_view, double>> defaults, CompositeMember a,
                           CompositeMember b, CompositeMember c) {
    // The order a, b, c becomes the order in which analyze_composite calls the members and hands
    // their signals to aggregate_votes.
    rows.push_back(CompositeRow{name, minimum, std::move(defaults), {std::move(a), std::move(b), std::move(c)}});
  };

  // The seven defaults cover the entries of the three maps: two for supertrend, three for CCI and
  // two for Bollinger. A caller passing only cci_period = 30 changes that one value, and the other
  // six stay as listed.
  add("qel-momentum-alpha", 26,
      {{"supertrend_period", 10}, {"supertrend_multiplier", 3}, {"cci_period", 20}, {"cci_overbought", 100},
       {"cci_oversold", -100}, {"bb_period", 20}, {"bb_std_dev", 2}},
      supertrend_map(), cci_map(), bollinger_map());

  add("qel-trend-sentinel", 26,
      {{"supertrend_period", 10}, {"supertrend_multiplier", 3}, {"cci_period", 20}, {"cci_overbought", 100},
       {"cci_oversold", -100}, {"atr_period", 14}, {"atr_multiplier", 3}},
      supertrend_map(), cci_map(), atr_trailing_map());

  add("qel-cloud-force", 52,
      {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"elder_ray_period", 13},
       {"bb_period", 20}, {"bb_std_dev", 2}},
      ichimoku_map(), elder_ray_map(), bollinger_map());

  // The minimum of 26 equals the default macd_slow and stays 26 when a caller picks a longer one.
  add("qel-signal-matrix", 26,
      {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"cci_period", 20}, {"cci_overbought", 100},
       {"cci_oversold", -100}, {"keltner_period", 20}, {"keltner_multiplier", 2}},
      macd_map(), cci_map(), keltner_map());

  // The divergence member looks back 3 by default here, against 5 in "qel-divergence-force", where
  // the key is the shared "lookback" instead.
  add("qel-divergence-pro", 26,
      {{"supertrend_period", 10}, {"supertrend_multiplier", 3}, {"rsi_period", 14}, {"rsi_lookback", 3},
       {"bb_period", 20}, {"bb_std_dev", 2}},
      supertrend_map(), rsi_divergence_map(), bollinger_map());

  add("qel-triple-momentum", 26,
      {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"cci_period", 20}, {"cci_overbought", 100},
       {"cci_oversold", -100}, {"bb_period", 20}, {"bb_std_dev", 2}},
      macd_map(), cci_map(), bollinger_map());

  add("qel-wave-rider", 26,
      {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"stoch_k_period", 14}, {"stoch_d_period", 3},
       {"stoch_overbought", 80}, {"stoch_oversold", 20}, {"bb_period", 20}, {"bb_std_dev", 2}},
      macd_map(), stochastic_map(), bollinger_map());

  add("qel-cloud-trail", 52,
      {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"cci_period", 20},
       {"cci_overbought", 100}, {"cci_oversold", -100}, {"atr_period", 14}, {"atr_multiplier", 3}},
      ichimoku_map(), cci_map(), atr_trailing_map());

  add("qel-reversal-hunter", 26,
      {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"rsi_period", 14}, {"rsi_lookback", 3},
       {"bb_period", 20}, {"bb_std_dev", 2}},
      macd_map(), rsi_divergence_map(), bollinger_map());

  // Takes the plain RSI with its 70 and 30 bounds, so the keys are rsi_overbought and
  // rsi_oversold, not the rsi_lookback of the divergence rows.
  add("qel-cloud-momentum", 52,
      {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"rsi_period", 14},
       {"rsi_overbought", 70}, {"rsi_oversold", 30}, {"bb_period", 20}, {"bb_std_dev", 2}},
      ichimoku_map(), rsi_map(), bollinger_map());

  add("qel-channel-pulse", 26,
      {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"stoch_k_period", 14}, {"stoch_d_period", 3},
       {"stoch_overbought", 80}, {"stoch_oversold", 20}, {"keltner_period", 20}, {"keltner_multiplier", 2}},
      macd_map(), stochastic_map(), keltner_map());

  add("qel-power-cloud", 52,
      {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"elder_ray_period", 13},
       {"keltner_period", 20}, {"keltner_multiplier", 2}},
      ichimoku_map(), elder_ray_map(), keltner_map());

  add("qel-precision-cloud", 52,
      {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"cci_period", 20},
       {"cci_overbought", 100}, {"cci_oversold", -100}, {"keltner_period", 20}, {"keltner_multiplier", 2}},
      ichimoku_map(), cci_map(), keltner_map());

  // The minimum of 28 is twice the default adx_period of 14 and above the 20 bars of the Bollinger
  // default.
  add("qel-trend-force", 28,
      {{"adx_period", 14}, {"adx_threshold", 25}, {"elder_ray_period", 13}, {"bb_period", 20}, {"bb_std_dev", 2}},
      adx_map(), elder_ray_map(), bollinger_map());

  // The plain Fibonacci type here, the enhanced one (the registry's) in the next row.
  add("qel-pattern-master", 20,
      {{"dtb_tolerance", 0.01}, {"dtb_breakout_tolerance", 0.001}, {"dtb_min_risk_reward", 0}, {"fib_window", 20},
       {"fib_tolerance", 0.0005}, {"pivot_tolerance", 0.0005}},
      double_top_map(), fibonacci_map<FibonacciStrategy>(), pivot_map());

  // The same six keys and values as the row above, listed in the order of this row's members.
  add("qel-level-architect", 20,
      {{"fib_window", 20}, {"fib_tolerance", 0.0005}, {"pivot_tolerance", 0.0005}, {"dtb_tolerance", 0.01},
       {"dtb_breakout_tolerance", 0.001}, {"dtb_min_risk_reward", 0}},
      fibonacci_map<FibonacciEnhancedStrategy>(), pivot_map(), double_top_map());

  // Keltner without "atr_period": the member's own fallback applies.
  add("qel-squeeze-hunter", 40,
      {{"bb_period", 20}, {"bb_mult", 2}, {"kc_period", 20}, {"kc_mult", 1.5}, {"rsi_period", 14},
       {"stoch_period", 14}},
      member<BbKcSqueezeStrategy>("bb_kc_squeeze", PassThrough),
      member<KeltnerChannelStrategy>("keltner_channel", Fresh,
                                     {from("ema_period", "kc_period"), from("multiplier", "kc_mult")}),
      member<StochasticRsiStrategy>("stochastic_rsi", OwnDefaults));

  // No entry carries or_bars. The breakout member reads the caller's map directly, so the 6 listed
  // here reaches it only if the caller passes it, for instance by starting from
  // composite_defaults.
  add("qel-session-breakout", 30, {{"or_bars", 6}, {"ema_fast", 9}, {"ema_slow", 21}},
      member<OpeningRangeBreakoutStrategy>("opening_range_breakout", PassThrough), ema_crossover_map(),
      member<ObvStrategy>("obv", OwnDefaults));

  // Both PassThrough members receive the same map, so a key they both read has one value for the
  // two of them. The middle member runs on its own defaults and sees nothing of the caller's
  // parameters.
  add("qel-ict-structure", 35, {{"lookback", 30}, {"tolerance", 0.002}, {"swing_lookback", 15}},
      member<OrderBlocksStrategy>("order_blocks", PassThrough),
      member<FairValueGapStrategy>("fair_value_gap", OwnDefaults),
      member<BreakOfStructureStrategy>("break_of_structure", PassThrough));

  // VWAP takes nothing from the caller; cmf_period and the two EMA keys are what can be tuned in
  // this row.
  add("qel-volume-force", 26, {{"cmf_period", 20}, {"ema_fast", 9}, {"ema_slow", 21}},
      member<VwapStrategy>("vwap", OwnDefaults),
      member<ChaikinMoneyFlowStrategy>("chaikin_money_flow", Fresh, {from("period", "cmf_period")}),
      ema_crossover_map());

  // Its "rsi_period" reaches no member: stochastic_rsi runs on its own defaults.
  add("qel-adaptive-trend", 40, {{"kama_period", 10}, {"rsi_period", 14}, {"adx_period", 14}},
      member<KamaStrategy>("kama", OwnDefaultsAndEntries, {from("period", "kama_period")}),
      member<StochasticRsiStrategy>("stochastic_rsi", OwnDefaults),
      member<AdxStrategy>("adx", OwnDefaultsAndEntries, {from("period", "adx_period")}));

  // MACD is spelled out instead of using macd_map because the row lists no macd_signal: the shared
  // map would look for that default and pass NaN. Fixing the period at 9 also means a caller's
  // macd_signal has no effect.
  add("qel-scalp-master", 40,
      {{"rsi_period", 14}, {"macd_fast", 12}, {"macd_slow", 26}, {"ema_fast", 9}, {"ema_slow", 21}},
      member<StochasticRsiStrategy>("stochastic_rsi", OwnDefaults),
      member<MacdStrategy>("macd", Fresh,
                           {from("fast_period", "macd_fast"), from("slow_period", "macd_slow"),
                            fixed("signal_period", 9)}),
      ema_crossover_map());

  // Both divergences share the one "lookback".
  add("qel-divergence-force", 40, {{"rsi_period", 14}, {"macd_fast", 12}, {"macd_slow", 26}, {"lookback", 5}},
      member<RsiDivergenceStrategy>("rsi_divergence", OwnDefaultsAndEntries,
                                    {from("rsi_period", "rsi_period"), from("lookback", "lookback")}),
      member<MacdDivergenceStrategy>(
          "macd_divergence", OwnDefaultsAndEntries,
          {from("fast_period", "macd_fast"), from("slow_period", "macd_slow"), from("lookback", "lookback")}),
      member<ObvStrategy>("obv", OwnDefaults));

  // Shows three modes side by side. The regime member reads the caller's map as it comes, ADX
  // takes its threshold from its own defaults with only the period replaced, and supertrend gets a
  // map of just its two keys.
  add("qel-regime-filter", 40,
      {{"vol_period", 14}, {"trend_period", 20}, {"adx_period", 14}, {"supertrend_period", 10},
       {"supertrend_multiplier", 3}},
      member<RegimeDetectionHmmStrategy>("regime_detection_hmm", PassThrough),
      member<AdxStrategy>("adx", OwnDefaultsAndEntries, {from("period", "adx_period")}), supertrend_map());

  return rows;
}

}  // namespace

std::span<const CompositeRow> composite_rows() {
  // Built on the first call and kept until the program ends; the language makes this
  // initialization run once even when threads arrive together.
  static const std::vector<CompositeRow> rows = build_rows();
  // The returned span views the static vector, so it stays valid after the call. A non-static
  // vector here would leave callers with a dangling span.
  return rows;
}

}  // namespace qz::indicators
