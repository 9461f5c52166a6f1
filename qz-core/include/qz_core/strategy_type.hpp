#pragma once

#include "qz_core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz::core {

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);

// Every strategy a bot can be configured with. The index order is significant:
// names and ids are searched in it. Indices 0-87 are single strategies (87 the
// transformer model), 88-111 the composites that vote over three members.
// The enumerators carry the kinds' debug (variant) names.
class StrategyType {
public:
  enum Kind : std::uint8_t {
    Fibonacci,  // 0 fibonacci
    PivotPoints,  // 1 pivot_points
    Combined,  // 2 combined
    TripleConfirmation,  // 3 triple_confirmation
    Rsi,  // 4 rsi
    Macd,  // 5 macd
    BollingerBands,  // 6 bollinger_bands
    MaCrossover,  // 7 ma_crossover
    Stochastic,  // 8 stochastic
    DoubleTopBottom,  // 9 double_top_bottom
    Ichimoku,  // 10 ichimoku
    Adx,  // 11 adx
    AtrTrailing,  // 12 atr_trailing
    WilliamsR,  // 13 williams_r
    Cci,  // 14 cci
    ParabolicSar,  // 15 parabolic_sar
    Supertrend,  // 16 supertrend
    DonchianChannel,  // 17 donchian_channel
    KeltnerChannel,  // 18 keltner_channel
    EmaCrossover,  // 19 ema_crossover
    EngulfingPattern,  // 20 engulfing_pattern
    HarmonicPattern,  // 21 harmonic_pattern
    MeanReversion,  // 22 mean_reversion
    ElderRay,  // 23 elder_ray
    RsiDivergence,  // 24 rsi_divergence
    Vwap,  // 25 vwap
    Obv,  // 26 obv
    AwesomeOscillator,  // 27 awesome_oscillator
    Trix,  // 28 trix
    Roc,  // 29 roc
    Aroon,  // 30 aroon
    HullMa,  // 31 hull_ma
    ChandeMomentum,  // 32 chande_momentum
    Mfi,  // 33 mfi
    Camarilla,  // 34 camarilla
    LiquiditySweep,  // 35 liquidity_sweep
    GoldenRatio,  // 36 golden_ratio
    SmartMoney,  // 37 smart_money
    HeadAndShoulders,  // 38 head_and_shoulders
    PinBarHammer,  // 39 pin_bar_hammer
    InsideBarNr4,  // 40 inside_bar_nr4
    WedgeTriangle,  // 41 wedge_triangle
    MorningEveningStar,  // 42 morning_evening_star
    ElliottWave,  // 43 elliott_wave
    CanonicalEwRsi,  // 44 canonical_ewrsi
    CanonicalRsiWave,  // 45 canonical_rsi_wave
    Scalping,  // 46 scalping
    RoundEngulfM5,  // 47 round_engulf_m5
    BosOrderblockM5,  // 48 bos_orderblock_m5
    RsiOnly,  // 49 rsi_only
    StochasticRsi,  // 50 stochastic_rsi
    MacdDivergence,  // 51 macd_divergence
    SchaffTrendCycle,  // 52 schaff_trend_cycle
    TrueStrengthIndex,  // 53 true_strength_index
    UltimateOscillator,  // 54 ultimate_oscillator
    RelativeVigorIndex,  // 55 relative_vigor_index
    DetrendedPriceOscillator,  // 56 detrended_price_oscillator
    BbKcSqueeze,  // 57 bb_kc_squeeze
    ChandelierExit,  // 58 chandelier_exit
    BbPercentB,  // 59 bb_percent_b
    ChaikinMoneyFlow,  // 60 chaikin_money_flow
    AnchoredVwap,  // 61 anchored_vwap
    VolumeProfile,  // 62 volume_profile
    KlingerOscillator,  // 63 klinger_oscillator
    Kama,  // 64 kama
    TemaDema,  // 65 tema_dema
    LinearRegressionChannel,  // 66 linear_regression_channel
    HeikinAshiFilter,  // 67 heikin_ashi_filter
    ZeroLagEma,  // 68 zero_lag_ema
    SupplyDemandZones,  // 69 supply_demand_zones
    PreviousOhlcLevels,  // 70 previous_ohlc_levels
    RoundNumberLevels,  // 71 round_number_levels
    OrderBlocks,  // 72 order_blocks
    FairValueGap,  // 73 fair_value_gap
    BreakOfStructure,  // 74 break_of_structure
    ChangeOfCharacter,  // 75 change_of_character
    OpeningRangeBreakout,  // 76 opening_range_breakout
    LondonBreakout,  // 77 london_breakout
    NyKillzone,  // 78 ny_killzone
    AsianRange,  // 79 asian_range
    RegimeDetectionHmm,  // 80 regime_detection_hmm
    KalmanFilterMa,  // 81 kalman_filter_ma
    ZScoreMeanReversion,  // 82 z_score_mean_reversion
    CointegrationPairs,  // 83 cointegration_pairs
    HurstExponent,  // 84 hurst_exponent
    OuHalfLife,  // 85 ou_half_life
    SerialAutocorrelation,  // 86 serial_autocorrelation
    Transformer,  // 87 transformer
    CombinedSupertrendCciBollinger,  // 88 qel-momentum-alpha
    CombinedSupertrendCciAtrTrailing,  // 89 qel-trend-sentinel
    CombinedIchimokuElderRayBollinger,  // 90 qel-cloud-force
    CombinedMacdCciKeltner,  // 91 qel-signal-matrix
    CombinedSupertrendRsiDivBollinger,  // 92 qel-divergence-pro
    CombinedMacdCciBollinger,  // 93 qel-triple-momentum
    CombinedMacdStochasticBollinger,  // 94 qel-wave-rider
    CombinedIchimokuCciAtrTrailing,  // 95 qel-cloud-trail
    CombinedMacdRsiDivBollinger,  // 96 qel-reversal-hunter
    CombinedIchimokuRsiBollinger,  // 97 qel-cloud-momentum
    CombinedMacdStochasticKeltner,  // 98 qel-channel-pulse
    CombinedIchimokuElderRayKeltner,  // 99 qel-power-cloud
    CombinedIchimokuCciKeltner,  // 100 qel-precision-cloud
    CombinedAdxElderRayBollinger,  // 101 qel-trend-force
    CombinedDoubleTopBottomFibPivot,  // 102 qel-pattern-master
    CombinedFibRetracementExtensionPivotDoubleTopBottom,  // 103 qel-level-architect
    CombinedBbSqueezeKcStochRsi,  // 104 qel-squeeze-hunter
    CombinedOrbEmaVolume,  // 105 qel-session-breakout
    CombinedOrderBlocksFvgBos,  // 106 qel-ict-structure
    CombinedVwapCmfEma,  // 107 qel-volume-force
    CombinedKamaStochRsiAdx,  // 108 qel-adaptive-trend
    CombinedStochRsiMacdEmaPullback,  // 109 qel-scalp-master
    CombinedRsiDivMacdDivVolume,  // 110 qel-divergence-force
    CombinedHmmRegimeAdxSupertrend,  // 111 qel-regime-filter
  };
  static constexpr std::size_t count = 112;
  // Kinds above this index are composites.
  static constexpr std::size_t last_single = 87;

  constexpr StrategyType(Kind kind) : kind_(kind) {}
  constexpr operator Kind() const { return kind_; }
  constexpr std::size_t index() const { return kind_; }

  // The stable name: registry key, stored value and JSON form.
  std::string_view as_str() const;
  // The variant name, for debugging ("PivotPoints", "CanonicalEwRsi").
  std::string_view debug_name() const;
  // The label the page shows ("Momentum Strategy", "QEL Wave Rider").
  std::string_view label() const;
  // "s_" and the 16 lower-case hex digits of FNV-1a 64 of
  // "qz-strategy-v1:" and the name; computed on every call.
  std::string strategy_id() const;
  bool is_composite() const { return index() > last_single; }

  // An accepted name (exact), else an opaque id; none otherwise.
  static std::optional<StrategyType> parse(std::string_view text);
  // An opaque id only.
  static std::optional<StrategyType> from_strategy_id(std::string_view id);
  // A string holding an accepted name, or the one-member object form
  // {"rsi": null}. Ids are not accepted here.
  static json::Read<StrategyType> from_json(const json::Value& v);

  static std::span<const StrategyType> all();
  // The 160 accepted names: the single names in index order, then each
  // composite's name, short alias and long alias.
  static std::span<const std::string_view> accepted_names();

private:
  Kind kind_;
};

// Writes the debug name.
std::ostream& operator<<(std::ostream& os, StrategyType kind);

}  // namespace qz::core
