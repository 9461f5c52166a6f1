#pragma once

// The parameters of "elliott_wave" in the order the registry offers them.
// Composite strategies call it with partial maps, so several keys fall back
// to a value other than the registry's: the third number of a row.

#include "qz_indicators/param_table.hpp"
#include "qz_indicators/param_table.hpp"

namespace qz::indicators {

inline constexpr ParamTable kElliottWaveParams{{
    {"zigzag_threshold", 0.0},
    {"lookback_pivots", 30},
    {"gold_mode", 1},
    {"entry_zone_low", 0.5, 0.618},
    {"entry_zone_high", 0.786},
    {"min_wave_candles", 3},
    {"rsi_enabled", 0},
    {"rsi_period", 14},
    {"rsi_bull_threshold", 55},
    {"rsi_bear_threshold", 45},
    {"rsi_w2_low", 25, 30},
    {"rsi_w2_high", 45},
    {"rsi_w4_low", 40},
    {"rsi_w4_high", 55},
    {"rsi_wb_low", 50},
    {"rsi_wb_high", 65},
    {"rsi_wc_max", 38, 30},
    {"rsi_h1_bull_min", 50},
    {"rsi_h1_bear_max", 50},
    {"fib_buffer_atr_k", 0.3},
    {"fib_buffer_static_pct", 0.0012},
    {"fib_buffer_confluence_atr_k", 0.35},
    {"fib_buffer_confluence_static_pct", 0.0015},
    {"abc_reversal_enabled", 1},
    {"require_candle_confirmation", 1},
    {"require_delta_gate", 1},
    {"tick_delta_ema_period", 20},
    {"multi_tf_enabled", 1, 0},
    {"fractal_enabled", 1, 0},
    {"fractal_child_ratio", 0.4},
    {"fractal_sub_pullback_enabled", 1, 0},
    {"s8_trailing_enabled", 0},
    {"layer2_s7_enabled", 0},
    {"w5_w0_w4_geometry", 0},
    {"rsi_wave_enabled", 1, 0},
    {"rsi_wave_threshold", 5},
    {"s9_enabled", 1, 0},
    {"s9_allow_sells", 0},
    {"s9_w2_only", 0},
    {"s11_enabled", 1},
    {"s12_enabled", 1},
    {"s15_enabled", 1},
    {"s15_trend_align", 1},
    {"s17_enabled", 1},
    {"s20_enabled", 0},
    {"s20_trend_filter", 0},
    {"s21_enabled", 0},
    {"s20_require_sweep", 1},
    {"s20_validate_substructure", 1},
    {"s20_tp_geometry", 1},
    {"s20_strict_corrective_only", 0},
    {"s20_use_htf_zones", 1},
    {"s22_enabled", 0},
    {"state_machine_enabled", 0},
    {"regime_filter_enabled", 0, 1},
    {"regime_lookback", 120},
    {"regime_min_efficiency", 0.4},
}};

}  // namespace qz::indicators
