// Every strategy's parameters against what the registry offers and what a
// direct call reads: one row per strategy, "key=default" with the
// direct-call fallback in brackets where it differs on purpose.
#include "qz_engine/registry.hpp"

#include "walk_candles.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace qz::core;
using qz::engine::registration_table;
namespace t = qz::engine::testing;

namespace {

// One strategy's expected parameters, matched to the registration table by name. Both pointers
// refer to string literals, so views taken from them stay valid for the whole run.
struct Expected {
  const char* name;
  // Words are separated by spaces, with none around "=" or inside the brackets. Long rows are
  // joined from several literals, so each piece but the last must end in a space. Without it
  // "(0.618)" and "entry_zone_high=0.786" would become one word, read as the fallback 0.618, and
  // the second key would vanish from both maps.
  const char* table;
};

// In registration order.
constexpr Expected kTables[] = {
    {"rsi", "period=14 overbought=70 oversold=30 momentum_mode=0"},
    {"macd", "fast_period=12 slow_period=26 signal_period=9"},
    {"bollinger_bands", "period=20 std_dev_multiplier=2"},
    {"stochastic", "k_period=14 d_period=3 overbought=80 oversold=20"},
    {"ma_crossover", "fast_period=20 slow_period=50 use_ema=1"},
    {"ema_crossover", "fast_period=5 (9) slow_period=13 (21)"},
    {"adx", "period=14 trend_threshold=20 (25)"},
    {"cci", "period=20 overbought=100 oversold=-100"},
    {"williams_r", "period=14 overbought=-20 oversold=-80"},
    {"supertrend", "period=10 multiplier=2 (3)"},
    {"atr_trailing", "period=14 multiplier=3"},
    {"ichimoku", "tenkan_period=9 kijun_period=26 senkou_b_period=52"},
    {"parabolic_sar", "af_start=0.015 (0.02) af_step=0.015 (0.02) af_max=0.15 (0.2)"},
    {"donchian_channel", "period=20"},
    {"keltner_channel", "ema_period=20 atr_period=10 multiplier=2"},
    {"pivot_points", "tolerance=0.0005"},
    {"double_top_bottom", "tolerance=0.01 breakout_tolerance=0.001 min_risk_reward=0"},
    {"engulfing_pattern", "lookback=10"},
    {"harmonic_pattern", "lookback=5"},
    {"mean_reversion", "period=20 entry_threshold=2 exit_threshold=0.5"},
    {"elder_ray", "ema_period=13"},
    {"rsi_divergence", "rsi_period=14 lookback=3"},
    {"vwap", "period=20"},
    {"obv", "sma_period=20"},
    {"mfi", "period=14 overbought=80 oversold=20"},
    {"awesome_oscillator", "fast_period=5 slow_period=34"},
    {"trix", "period=15 signal_period=9"},
    {"roc", "period=12 overbought=5 oversold=-5"},
    {"aroon", "period=25"},
    {"hull_ma", "period=9"},
    {"chande_momentum", "period=9 overbought=50 oversold=-50"},
    {"zigzag", "threshold=0.05"},
    {"fibonacci", "window=20 tolerance=0.0005"},
    {"triple_confirmation", "fib_window=20 tolerance=0.0005 pattern_tolerance=0.01 min_agreement=2"},
    {"combined", "window=20 tolerance=0.0005"},
    {"elliott_wave", "zigzag_threshold=0 lookback_pivots=30 gold_mode=1 entry_zone_low=0.5 (0.618) "
     "entry_zone_high=0.786 min_wave_candles=3 rsi_enabled=0 rsi_period=14 rsi_bull_threshold=55 "
     "rsi_bear_threshold=45 rsi_w2_low=25 (30) rsi_w2_high=45 rsi_w4_low=40 rsi_w4_high=55 rsi_wb_low=50 "
     "rsi_wb_high=65 rsi_wc_max=38 (30) rsi_h1_bull_min=50 rsi_h1_bear_max=50 fib_buffer_atr_k=0.3 "
     "fib_buffer_static_pct=0.0012 fib_buffer_confluence_atr_k=0.35 fib_buffer_confluence_static_pct=0.0015 "
     "abc_reversal_enabled=1 require_candle_confirmation=1 require_delta_gate=1 tick_delta_ema_period=20 "
     "multi_tf_enabled=1 (0) fractal_enabled=1 (0) fractal_child_ratio=0.4 fractal_sub_pullback_enabled=1 (0) "
     "s8_trailing_enabled=0 layer2_s7_enabled=0 w5_w0_w4_geometry=0 rsi_wave_enabled=1 (0) rsi_wave_threshold=5 "
     "s9_enabled=1 (0) s9_allow_sells=0 s9_w2_only=0 s11_enabled=1 s12_enabled=1 s15_enabled=1 s15_trend_align=1 "
     "s17_enabled=1 s20_enabled=0 s20_trend_filter=0 s21_enabled=0 s20_require_sweep=1 s20_validate_substructure=1 "
     "s20_tp_geometry=1 s20_strict_corrective_only=0 s20_use_htf_zones=1 s22_enabled=0 state_machine_enabled=0 "
     "regime_filter_enabled=0 (1) regime_lookback=120 regime_min_efficiency=0.4"},
    {"canonical_ewrsi", "min_confidence=0.5 rsi_period=14 atr_period=14 setup_filter=1 fib_mode=0 fixed_sl_pips=0 "
     "pip_size=0.1 threshold_pct=0.0006 fixed_tp_pips=0"},
    {"canonical_rsi_wave", "min_confidence=0.5 rsi_period=14 atr_period=14 setup_filter=1 fib_mode=0 "
     "fixed_sl_pips=0 pip_size=0.1 rsi_threshold=5 rr=2 sl_atr_k=1"},
    {"scalping", "ema_fast=9 ema_slow=21 rsi_period=7 rsi_threshold=50 m5_ema_period=200 sl_pips=5 rr_ratio=2 "
     "session_gate=1 session_start_utc=7 session_end_utc=17 long_enabled=1 short_enabled=1"},
    {"round_engulf_m5", "h1_ema_period=200 m5_atr_period=14 sl_buffer_pips=2 min_sl_pips=25 max_sl_pips=80 rr=1.5 "
     "london_start_utc=7 london_end_utc=10 ny_start_utc=12 ny_end_utc=16 long_enabled=1 short_enabled=1 "
     "trend_ref_trigger_close=1 level_band_atr=0.4 body_min_atr=0.25"},
    {"bos_orderblock_m5", "h1_ema_period=200 m5_atr_period=14 sl_buffer_pips=2 min_sl_pips=25 max_sl_pips=80 "
     "rr=1.5 london_start_utc=7 london_end_utc=10 ny_start_utc=12 ny_end_utc=16 long_enabled=1 short_enabled=1 "
     "trend_ref_trigger_close=1 ob_lookback_bars=60 ob_disp_bars=3 ob_disp_atr_mult=1"},
    {"rsi_only", "rsi_period=14 rsi_overbought=70 rsi_oversold=30 pivot_lookback=10 fib_pullback_low=0.5 "
     "fib_pullback_high=0.786 rsi_only_sl_pips=0 rsi_only_rr=2 rsi_only_pip_size=0 rsi_only_sl_buffer_pips=2"},
    {"camarilla", "tolerance=0.0005"},
    {"liquidity_sweep", "lookback=20 wick_ratio=0.4"},
    {"golden_ratio", "window=50 tolerance=0.001"},
    {"smart_money", "lookback=30 swing_len=10 tolerance=0.002"},
    {"stochastic_rsi", "rsi_period=14 stoch_period=14 k_smooth=3 d_smooth=3 overbought=80 oversold=20"},
    {"macd_divergence", "fast_period=12 slow_period=26 signal_period=9 lookback=5"},
    {"schaff_trend_cycle", "fast_period=23 slow_period=50 cycle_period=10 factor=0.5 buy_level=25 sell_level=75"},
    {"true_strength_index", "r_period=25 s_period=13 signal_period=7"},
    {"ultimate_oscillator", "period1=7 period2=14 period3=28 overbought=70 oversold=30"},
    {"relative_vigor_index", "period=10"},
    {"detrended_price_oscillator", "period=20"},
    {"bb_kc_squeeze", "bb_period=20 bb_mult=2 kc_period=20 kc_mult=1.5 atr_period=10 mom_period=12"},
    {"chandelier_exit", "period=22 multiplier=3"},
    {"bb_percent_b", "period=20 std_dev_multiplier=2 squeeze_threshold=4"},
    {"chaikin_money_flow", "period=20"},
    {"anchored_vwap", "lookback=50 band_multiplier=2"},
    {"volume_profile", "lookback=50 num_bins=20 value_area_pct=0.7"},
    {"klinger_oscillator", "fast_period=34 slow_period=55 signal_period=13"},
    {"kama", "period=10 fast_period=2 slow_period=30"},
    {"tema_dema", "period=20"},
    {"linear_regression_channel", "period=20 channel_width=2"},
    {"heikin_ashi_filter", "confirmation_bars=3"},
    {"zero_lag_ema", "fast_period=12 slow_period=26"},
    {"head_and_shoulders", "lookback=50 swing_size=5 tolerance=0.02"},
    {"pin_bar_hammer", "body_ratio=0.33 wick_ratio=0.66 swing_lookback=10"},
    {"inside_bar_nr4", "nr_lookback=4"},
    {"wedge_triangle", "lookback=30 swing_size=5 convergence_threshold=0.3"},
    {"morning_evening_star", "body_ratio=0.3 min_bar1_body=1.5"},
    {"supply_demand_zones", "lookback=30 impulse_multiplier=2 tolerance=0.002"},
    {"previous_ohlc_levels", "lookback=20 tolerance=0.0005"},
    {"round_number_levels", "level_step=0 tolerance=0.0003"},
    {"order_blocks", "lookback=30 impulse_multiplier=1.5 tolerance=0.002"},
    {"fair_value_gap", "lookback=20 min_gap_pct=0.0005"},
    {"break_of_structure", "swing_lookback=15 confirmation_bars=2"},
    {"change_of_character", "swing_lookback=15 trend_bars=30"},
    {"opening_range_breakout", "or_bars=6 atr_period=14"},
    {"london_breakout", "asian_bars=12 buffer_pct=0.0002"},
    {"ny_killzone", "lookback=20 momentum_period=5"},
    {"asian_range", "range_bars=14 tolerance=0.0003"},
    {"regime_detection_hmm", "vol_period=14 trend_period=20 vol_threshold=1.5 trend_threshold=0.6"},
    {"kalman_filter_ma", "process_noise=0.01 measurement_noise=1"},
    {"z_score_mean_reversion", "period=20 entry_z=2 exit_z=0.5"},
    {"cointegration_pairs", "spread_period=30 z_period=20 entry_z=2 exit_z=0.5"},
    {"hurst_exponent", "window=200 trend_threshold=0.55 random_upper=0.55 random_lower=0.45 "
     "mean_revert_threshold=0.45"},
    {"ou_half_life", "mean_window=50 max_half_life=30 min_spread_atr=1"},
    {"serial_autocorrelation", "window=50 significance=0.15"},
};

// The row's two maps: the registry's defaults and what a call without the
// keys falls back to.
struct Maps {
  // Both maps hold the same keys. Their values differ only where the row gives a bracketed number.
  ParamMap defaults, fallbacks;
};

// Reads a row word by word. For "fast_period=5 (9) slow_period=13 (21)" the defaults become 5 and
// 13 and the fallbacks 9 and 21; for "period=14" both maps get 14.
Maps maps_of(std::string_view table) {
  Maps out;
  std::istringstream in{std::string(table)};
  std::string word;
  // The key of the latest "key=value" word. A bracketed number carries no key of its own, so it
  // must directly follow the word it belongs to.
  std::string last;
  while (in >> word) {
    if (word.starts_with('(')) {
      // Taking size - 2 characters from index 1 drops both brackets: "(0.618)" has 7 characters,
      // and the 5 from index 1 are "0.618". The assignment replaces the default stored as the
      // fallback one word earlier.
      out.fallbacks[last] = std::stod(word.substr(1, word.size() - 2));
      continue;
    }
    const auto eq = word.find('=');
    last = word.substr(0, eq);
    // In a word without "=", find gives npos and npos + 1 wraps round to 0, so std::stod gets the
    // whole word and throws if it is a name. A mistyped row therefore fails loudly instead of
    // losing a key.
    const double value = std::stod(word.substr(eq + 1));
    // emplace keeps the first value, so a repeated key is reported here. EXPECT is needed because
    // the ASSERT macros return without a value, which a function returning Maps cannot do.
    EXPECT_TRUE(out.defaults.emplace(last, value).second) << "repeated " << last;
    // Every key starts with its default as the fallback, so a row needs brackets only for the
    // exceptions.
    out.fallbacks[last] = value;
  }
  return out;
}

// Every written strategy but the composites and the transformer, whose maps
// are built some other way, with its row; "fibonacci" comes twice.
std::vector<std::pair<std::unique_ptr<Strategy>, Maps>> tabled_strategies() {
  // Indexing the rows by name lets the loop below follow the registration table and also shows up
  // a name listed twice.
  std::map<std::string_view, std::string_view> rows;
  for (const auto& e : kTables) EXPECT_TRUE(rows.emplace(e.name, e.table).second) << e.name;
  std::vector<std::pair<std::unique_ptr<Strategy>, Maps>> out;
  for (const auto& row : registration_table()) {
    // Rows without a factory have no strategy to build, so there is nothing to compare.
    if (!row.make) continue;
    const auto it = rows.find(row.key);
    if (it == rows.end()) {
      // A strategy with no row is accepted only if its key starts with "qel-" or is "transformer".
      // Any other is a failure, so adding a strategy to the registration table means adding its
      // parameters here as well. The loop goes on, and one run reports every missing row.
      EXPECT_TRUE(row.key.starts_with("qel-") || row.key == "transformer") << row.key << " has no row";
      continue;
    }
    // The factory makes a new object that the returned vector owns. The lookup leaves the row in
    // place, so the second "fibonacci" entry finds the same row and is held to the same
    // parameters.
    out.emplace_back(row.make(), maps_of(it->second));
  }
  return out;
}

// Checks the table from both sides: the count finds rows that match no strategy, and the map
// comparison finds parameters that differ.
TEST(ParamTables, TheRegistryOffersEachRowsDefaults) {
  const auto strategies = tabled_strategies();
  // A row whose name matches nothing in the registration table is never looked up, so it passes
  // unnoticed in tabled_strategies and appears here as a count that is too low.
  EXPECT_EQ(strategies.size(), std::size(kTables) + 1) << "every row once, fibonacci twice";
  for (const auto& [strategy, maps] : strategies) {
    // The maps must agree in their keys as well as their values, so a parameter added to a
    // strategy but not to its row fails, and so does one that was removed.
    EXPECT_EQ(strategy->default_params(), maps.defaults) << strategy->name();
  }
}

// A call without a key reads the row's fallback for it: the answer on an
// empty map equals the answer on the map of fallbacks, over several walks.
TEST(ParamTables, AKeyLeftOutReadsTheRowsFallback) {
  // The vector returned here lives until the loop ends, so the references to its strategies and
  // maps stay valid throughout.
  for (const auto& [strategy, maps] : tabled_strategies()) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      // The series depends on the seed and is shared by both calls below, so a difference between
      // the answers can come only from the parameters.
      const auto candles = t::walk(400, seed);
      // The fallbacks are passed and not the defaults, because the two may differ: supertrend's
      // multiplier is 2 from the registry but 3 when the key is left out. Likewise elliott_wave
      // has multi_tf_enabled at 1 in the registry and 0 in a direct call, so here it answers
      // without the multi-timeframe view.
      EXPECT_EQ(strategy->analyze(candles, {}), strategy->analyze(candles, maps.fallbacks))
          << strategy->name() << " seed " << seed;
    }
  }
}

}  // namespace
