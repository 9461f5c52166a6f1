/*
 * Holds the ordered table of built-in strategies and turns it into live objects. A row pairs a
 * position and a name with a factory function; default_strategies walks the rows from top to
 * bottom and calls the factories, while registration_table exposes the same rows without building
 * anything. The order of the rows matters to StrategyRegistry, which stores strategies under the
 * name each object reports and lets a later one replace an earlier one of the same name. Nothing
 * here is mutable, so separate calls share no strategy objects.
 */
#include "qz_engine/registry.hpp"

#include "qz_indicators/bands.hpp"
#include "qz_indicators/candlesticks.hpp"
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/elliott_wave/elliott_wave_strategy.hpp"
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/intraday.hpp"
#include "qz_indicators/levels.hpp"
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/sessions.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/trend.hpp"
#include "qz_indicators/volume.hpp"
#include "qz_indicators/waves.hpp"
#include "qz_indicators/zones.hpp"
#include "qz_transformer/strategy.hpp"

#include <iterator>

namespace qz::engine {

namespace {

namespace core = qz::core;
namespace ind = qz::indicators;

// One instantiation per strategy class gives the table a plain function whose address is a
// constant, which is what lets kRows be constexpr although the strategies themselves are created
// at run time. S must be default constructible and convert to core::Strategy through its pointer.
// The object is later destroyed through that base pointer, so the base needs a virtual destructor.
// A strategy that needs constructor arguments cannot use this template and gets its own factory,
// as make_transformer does.
template <class S>
std::unique_ptr<core::Strategy> make() {
  // Each call allocates a new object, and the returned std::unique_ptr<S> converts to a pointer to
  // the base, which passes sole ownership to the caller.
  return std::make_unique<S>();
}

// The one strategy with state: its shape and training settings, no model
// yet, weights and draws from a generator seeded by the operating system.
std::unique_ptr<core::Strategy> make_transformer() {
  namespace tr = qz::transformer;
  // Designated initialisers have to follow the order in which the fields are declared, so
  // reordering either config struct breaks this call at compile time, and a field left out
  // silently takes its default. Some values belong together: in the usual multi-head split,
  // d_model must divide evenly by n_heads, here 16 / 2 = 8 per head. seq_len and window are both
  // 30 but sit in different structs, and neither is derived from the other, so a change to one
  // does not carry over. The same holds for any other setting that has to agree across the two.
  return std::make_unique<tr::TransformerStrategy>(
      tr::TransformerConfig{
          .n_features = 10, .d_model = 16, .n_heads = 2, .d_ff = 32, .n_layers = 1, .seq_len = 30, .n_classes = 3},
      tr::TrainingConfig{.learning_rate = 0.01,
                         .perturbation = 0.001,
                         .perturbations_per_batch = 1,
                         .epochs = 5,
                         .window = 30,
                         .label_horizon = 5,
                         .label_atr_mult = 0.5,
                         .batch_size = 64});
}

// Every strategy at its registration position. A row whose strategy is not
// written yet has no factory and is skipped. Rows are kept one per line with
// a blank line between them, so branches that fill in different rows merge
// without touching each other's lines.
constexpr RegistrationRow kRows[] = {
    {1, "rsi", make<ind::RsiStrategy>},

    {2, "macd", make<ind::MacdStrategy>},

    {3, "bollinger_bands", make<ind::BollingerBandsStrategy>},

    {4, "stochastic", make<ind::StochasticStrategy>},

    {5, "ma_crossover", make<ind::MaCrossoverStrategy>},

    {6, "ema_crossover", make<ind::EmaCrossoverStrategy>},

    {7, "adx", make<ind::AdxStrategy>},

    {8, "cci", make<ind::CciStrategy>},

    {9, "williams_r", make<ind::WilliamsRStrategy>},

    {10, "supertrend", make<ind::SupertrendStrategy>},

    {11, "atr_trailing", make<ind::AtrTrailingStrategy>},

    {12, "ichimoku", make<ind::IchimokuStrategy>},

    {13, "parabolic_sar", make<ind::ParabolicSarStrategy>},

    {14, "donchian_channel", make<ind::DonchianChannelStrategy>},

    {15, "keltner_channel", make<ind::KeltnerChannelStrategy>},

    {16, "fibonacci", make<ind::FibonacciStrategy>},

    {17, "pivot_points", make<ind::PivotPointsStrategy>},

    {18, "double_top_bottom", make<ind::DoubleTopBottomStrategy>},

    {19, "engulfing_pattern", make<ind::EngulfingPatternStrategy>},

    {20, "harmonic_pattern", make<ind::HarmonicPatternStrategy>},

    {21, "mean_reversion", make<ind::MeanReversionStrategy>},

    {22, "elder_ray", make<ind::ElderRayStrategy>},

    {23, "rsi_divergence", make<ind::RsiDivergenceStrategy>},

    {24, "vwap", make<ind::VwapStrategy>},

    {25, "obv", make<ind::ObvStrategy>},

    {26, "mfi", make<ind::MfiStrategy>},

    {27, "awesome_oscillator", make<ind::AwesomeOscillatorStrategy>},

    {28, "trix", make<ind::TrixStrategy>},

    {29, "roc", make<ind::RocStrategy>},

    {30, "aroon", make<ind::AroonStrategy>},

    {31, "hull_ma", make<ind::HullMaStrategy>},

    {32, "chande_momentum", make<ind::ChandeMomentumStrategy>},

    {33, "zigzag", make<ind::ZigzagStrategy>},

    {34, "fibonacci", make<ind::FibonacciEnhancedStrategy>},

    {35, "triple_confirmation", make<ind::TripleConfirmationStrategy>},

    {36, "combined", make<ind::CombinedStrategy>},

    {37, "qel-momentum-alpha", make<ind::MomentumAlphaStrategy>},

    {38, "qel-trend-sentinel", make<ind::TrendSentinelStrategy>},

    {39, "qel-cloud-force", make<ind::CloudForceStrategy>},

    {40, "qel-signal-matrix", make<ind::SignalMatrixStrategy>},

    {41, "qel-divergence-pro", make<ind::DivergenceProStrategy>},

    {42, "qel-triple-momentum", make<ind::TripleMomentumStrategy>},

    {43, "qel-wave-rider", make<ind::WaveRiderStrategy>},

    {44, "qel-cloud-trail", make<ind::CloudTrailStrategy>},

    {45, "qel-reversal-hunter", make<ind::ReversalHunterStrategy>},

    {46, "qel-cloud-momentum", make<ind::CloudMomentumStrategy>},

    {47, "qel-channel-pulse", make<ind::ChannelPulseStrategy>},

    {48, "qel-power-cloud", make<ind::PowerCloudStrategy>},

    {49, "qel-precision-cloud", make<ind::PrecisionCloudStrategy>},

    {50, "qel-trend-force", make<ind::TrendForceStrategy>},

    {51, "qel-pattern-master", make<ind::PatternMasterStrategy>},

    {52, "qel-level-architect", make<ind::LevelArchitectStrategy>},

    {53, "elliott_wave", make<ind::ElliottWaveStrategy>},

    {54, "canonical_ewrsi", make<ind::CanonicalEwrsiStrategy>},

    {55, "canonical_rsi_wave", make<ind::CanonicalRsiWaveStrategy>},

    {56, "scalping", make<ind::ScalpingStrategy>},

    {57, "round_engulf_m5", make<ind::RoundEngulfM5Strategy>},

    {58, "bos_orderblock_m5", make<ind::BosOrderblockM5Strategy>},

    {59, "rsi_only", make<ind::RsiOnlyStrategy>},

    {60, "camarilla", make<ind::CamarillaStrategy>},

    {61, "liquidity_sweep", make<ind::LiquiditySweepStrategy>},

    {62, "golden_ratio", make<ind::GoldenRatioStrategy>},

    {63, "smart_money", make<ind::SmartMoneyStrategy>},

    {64, "stochastic_rsi", make<ind::StochasticRsiStrategy>},

    {65, "macd_divergence", make<ind::MacdDivergenceStrategy>},

    {66, "schaff_trend_cycle", make<ind::SchaffTrendCycleStrategy>},

    {67, "true_strength_index", make<ind::TrueStrengthIndexStrategy>},

    {68, "ultimate_oscillator", make<ind::UltimateOscillatorStrategy>},

    {69, "relative_vigor_index", make<ind::RelativeVigorIndexStrategy>},

    {70, "detrended_price_oscillator", make<ind::DetrendedPriceOscillatorStrategy>},

    {71, "bb_kc_squeeze", make<ind::BbKcSqueezeStrategy>},

    {72, "chandelier_exit", make<ind::ChandelierExitStrategy>},

    {73, "bb_percent_b", make<ind::BbPercentBStrategy>},

    {74, "chaikin_money_flow", make<ind::ChaikinMoneyFlowStrategy>},

    {75, "anchored_vwap", make<ind::AnchoredVwapStrategy>},

    {76, "volume_profile", make<ind::VolumeProfileStrategy>},

    {77, "klinger_oscillator", make<ind::KlingerOscillatorStrategy>},

    {78, "kama", make<ind::KamaStrategy>},

    {79, "tema_dema", make<ind::TemaDemaStrategy>},

    {80, "linear_regression_channel", make<ind::LinearRegressionChannelStrategy>},

    {81, "heikin_ashi_filter", make<ind::HeikinAshiFilterStrategy>},

    {82, "zero_lag_ema", make<ind::ZeroLagEmaStrategy>},

    {83, "head_and_shoulders", make<ind::HeadAndShouldersStrategy>},

    {84, "pin_bar_hammer", make<ind::PinBarHammerStrategy>},

    {85, "inside_bar_nr4", make<ind::InsideBarNr4Strategy>},

    {86, "wedge_triangle", make<ind::WedgeTriangleStrategy>},

    {87, "morning_evening_star", make<ind::MorningEveningStarStrategy>},

    {88, "supply_demand_zones", make<ind::SupplyDemandZonesStrategy>},

    {89, "previous_ohlc_levels", make<ind::PreviousOhlcLevelsStrategy>},

    {90, "round_number_levels", make<ind::RoundNumberLevelsStrategy>},

    {91, "order_blocks", make<ind::OrderBlocksStrategy>},

    {92, "fair_value_gap", make<ind::FairValueGapStrategy>},

    {93, "break_of_structure", make<ind::BreakOfStructureStrategy>},

    {94, "change_of_character", make<ind::ChangeOfCharacterStrategy>},

    {95, "opening_range_breakout", make<ind::OpeningRangeBreakoutStrategy>},

    {96, "london_breakout", make<ind::LondonBreakoutStrategy>},

    {97, "ny_killzone", make<ind::NyKillzoneStrategy>},

    {98, "asian_range", make<ind::AsianRangeStrategy>},

    {99, "regime_detection_hmm", make<ind::RegimeDetectionHmmStrategy>},

    {100, "kalman_filter_ma", make<ind::KalmanFilterMaStrategy>},

    {101, "z_score_mean_reversion", make<ind::ZScoreMeanReversionStrategy>},

    {102, "cointegration_pairs", make<ind::CointegrationPairsStrategy>},

    {103, "qel-squeeze-hunter", make<ind::SqueezeHunterStrategy>},

    {104, "qel-session-breakout", make<ind::SessionBreakoutStrategy>},

    {105, "qel-ict-structure", make<ind::IctStructureStrategy>},

    {106, "qel-volume-force", make<ind::VolumeForceStrategy>},

    {107, "qel-adaptive-trend", make<ind::AdaptiveTrendStrategy>},

    {108, "qel-scalp-master", make<ind::ScalpMasterStrategy>},

    {109, "qel-divergence-force", make<ind::DivergenceForceStrategy>},

    {110, "qel-regime-filter", make<ind::RegimeFilterStrategy>},

    {111, "hurst_exponent", make<ind::HurstExponentStrategy>},

    {112, "ou_half_life", make<ind::OuHalfLifeStrategy>},

    {113, "serial_autocorrelation", make<ind::SerialAutocorrelationStrategy>},

    {114, "transformer", make_transformer},
};

}  // namespace

// The span points straight at kRows, which has static storage, so it stays valid for the whole
// program and copying it is cheap. It also covers rows without a factory, so a caller has to test
// make before calling it. The name in a row is the table's own text; default_strategies does not
// compare it with what the built strategy reports.
std::span<const RegistrationRow> registration_table() { return kRows; }

// Builds a complete new set on each call and hands its ownership to the caller. An exception from
// one constructor leaves through here, and the strategies built so far are released with the
// vector.
std::vector<std::unique_ptr<core::Strategy>> default_strategies() {
  std::vector<std::unique_ptr<core::Strategy>> strategies;
  // Reserves for the full row count, 114 at present. That is an upper bound, since rows without a
  // factory add nothing, and it spares the vector from reallocating while it fills.
  strategies.reserve(std::size(kRows));
  // Output follows the order of the array, not the position number, which is not read here. Moving
  // a row therefore changes the result even when its number stays the same. Rows 16 and 34 show
  // why this can matter: both carry the name "fibonacci", and if their strategies report that name
  // too, the registry keeps the one from row 34 because it arrives last.
  for (const RegistrationRow& row : kRows) {
    // Calling an empty factory would be undefined behaviour, so the test has to come first.
    // Skipped rows leave no null placeholder, which means an index into the result matches the
    // position minus one only while every earlier row has a factory.
    if (row.make) strategies.push_back(row.make());
  }
  return strategies;
}

}  // namespace qz::engine
