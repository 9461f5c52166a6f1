/*
 * Maps strategy kinds to their names, labels and ids, and maps text or JSON back to a kind. One
 * table, indexed by the kind's number, is the source for the rest: the list of accepted names and
 * the list of all kinds are derived from it at compile time. Lookups by name go through the
 * accepted names, while ids are hashes of the main name and are found by computing them again for
 * the kinds in turn. The tables are constants, so the views and spans handed out stay valid for
 * the whole run.
 */
#include "qz_core/strategy_type.hpp"

#include <array>
#include <cstdio>
#include <ostream>
#include <utility>

namespace qz::core {
namespace {

// One row per kind. The name is also the input to the id hash, so renaming a kind changes its
// strategy_id as well as the text that parse accepts.
struct KindInfo {
  std::string_view name;
  std::string_view debug_name;
  std::string_view label;
  std::string_view short_alias;  // composites only
  std::string_view long_alias;   // composites only
};

// The row position is the kind's number, so rows must stand in the order of the enumerators in
// StrategyType::Kind. Single kinds come first, up to Transformer, and composites follow. A surplus
// row does not compile, but a missing one would leave an empty row at the end. Single kinds leave
// both aliases empty, and those empty aliases never reach the accepted names.
constexpr std::array<KindInfo, StrategyType::count> kKinds = {{
    {"fibonacci", "Fibonacci", "Level Strategy", {}, {}},
    {"pivot_points", "PivotPoints", "Level Strategy", {}, {}},
    {"combined", "Combined", "Multi Strategy", {}, {}},
    {"triple_confirmation", "TripleConfirmation", "Multi Strategy", {}, {}},
    {"rsi", "Rsi", "Momentum Strategy", {}, {}},
    {"macd", "Macd", "Momentum Strategy", {}, {}},
    {"bollinger_bands", "BollingerBands", "Volatility Strategy", {}, {}},
    {"ma_crossover", "MaCrossover", "Trend Strategy", {}, {}},
    {"stochastic", "Stochastic", "Momentum Strategy", {}, {}},
    {"double_top_bottom", "DoubleTopBottom", "Pattern Strategy", {}, {}},
    {"ichimoku", "Ichimoku", "Trend Strategy", {}, {}},
    {"adx", "Adx", "Trend Strategy", {}, {}},
    {"atr_trailing", "AtrTrailing", "Volatility Strategy", {}, {}},
    {"williams_r", "WilliamsR", "Momentum Strategy", {}, {}},
    {"cci", "Cci", "Momentum Strategy", {}, {}},
    {"parabolic_sar", "ParabolicSar", "Trend Strategy", {}, {}},
    {"supertrend", "Supertrend", "Trend Strategy", {}, {}},
    {"donchian_channel", "DonchianChannel", "Volatility Strategy", {}, {}},
    {"keltner_channel", "KeltnerChannel", "Volatility Strategy", {}, {}},
    {"ema_crossover", "EmaCrossover", "Trend Strategy", {}, {}},
    {"engulfing_pattern", "EngulfingPattern", "Pattern Strategy", {}, {}},
    {"harmonic_pattern", "HarmonicPattern", "Pattern Strategy", {}, {}},
    {"mean_reversion", "MeanReversion", "Mean-Reversion Strategy", {}, {}},
    {"elder_ray", "ElderRay", "Momentum Strategy", {}, {}},
    {"rsi_divergence", "RsiDivergence", "Momentum Strategy", {}, {}},
    {"vwap", "Vwap", "Volume Strategy", {}, {}},
    {"obv", "Obv", "Volume Strategy", {}, {}},
    {"awesome_oscillator", "AwesomeOscillator", "Momentum Strategy", {}, {}},
    {"trix", "Trix", "Momentum Strategy", {}, {}},
    {"roc", "Roc", "Momentum Strategy", {}, {}},
    {"aroon", "Aroon", "Trend Strategy", {}, {}},
    {"hull_ma", "HullMa", "Trend Strategy", {}, {}},
    {"chande_momentum", "ChandeMomentum", "Momentum Strategy", {}, {}},
    {"mfi", "Mfi", "Volume Strategy", {}, {}},
    {"camarilla", "Camarilla", "Level Strategy", {}, {}},
    {"liquidity_sweep", "LiquiditySweep", "Pattern Strategy", {}, {}},
    {"golden_ratio", "GoldenRatio", "Level Strategy", {}, {}},
    {"smart_money", "SmartMoney", "Pattern Strategy", {}, {}},
    {"head_and_shoulders", "HeadAndShoulders", "Pattern Strategy", {}, {}},
    {"pin_bar_hammer", "PinBarHammer", "Pattern Strategy", {}, {}},
    {"inside_bar_nr4", "InsideBarNr4", "Pattern Strategy", {}, {}},
    {"wedge_triangle", "WedgeTriangle", "Pattern Strategy", {}, {}},
    {"morning_evening_star", "MorningEveningStar", "Pattern Strategy", {}, {}},
    {"elliott_wave", "ElliottWave", "Pattern Strategy", {}, {}},
    {"canonical_ewrsi", "CanonicalEwRsi", "Pattern Strategy", {}, {}},
    {"canonical_rsi_wave", "CanonicalRsiWave", "Pattern Strategy", {}, {}},
    {"scalping", "Scalping", "Pattern Strategy", {}, {}},
    {"round_engulf_m5", "RoundEngulfM5", "Pattern Strategy", {}, {}},
    {"bos_orderblock_m5", "BosOrderblockM5", "Pattern Strategy", {}, {}},
    {"rsi_only", "RsiOnly", "Pattern Strategy", {}, {}},
    {"stochastic_rsi", "StochasticRsi", "Momentum Strategy", {}, {}},
    {"macd_divergence", "MacdDivergence", "Momentum Strategy", {}, {}},
    {"schaff_trend_cycle", "SchaffTrendCycle", "Momentum Strategy", {}, {}},
    {"true_strength_index", "TrueStrengthIndex", "Momentum Strategy", {}, {}},
    {"ultimate_oscillator", "UltimateOscillator", "Momentum Strategy", {}, {}},
    {"relative_vigor_index", "RelativeVigorIndex", "Momentum Strategy", {}, {}},
    {"detrended_price_oscillator", "DetrendedPriceOscillator", "Momentum Strategy", {}, {}},
    {"bb_kc_squeeze", "BbKcSqueeze", "Volatility Strategy", {}, {}},
    {"chandelier_exit", "ChandelierExit", "Volatility Strategy", {}, {}},
    {"bb_percent_b", "BbPercentB", "Volatility Strategy", {}, {}},
    {"chaikin_money_flow", "ChaikinMoneyFlow", "Volume Strategy", {}, {}},
    {"anchored_vwap", "AnchoredVwap", "Volume Strategy", {}, {}},
    {"volume_profile", "VolumeProfile", "Volume Strategy", {}, {}},
    {"klinger_oscillator", "KlingerOscillator", "Volume Strategy", {}, {}},
    {"kama", "Kama", "Trend Strategy", {}, {}},
    {"tema_dema", "TemaDema", "Trend Strategy", {}, {}},
    {"linear_regression_channel", "LinearRegressionChannel", "Trend Strategy", {}, {}},
    {"heikin_ashi_filter", "HeikinAshiFilter", "Trend Strategy", {}, {}},
    {"zero_lag_ema", "ZeroLagEma", "Trend Strategy", {}, {}},
    {"supply_demand_zones", "SupplyDemandZones", "Level Strategy", {}, {}},
    {"previous_ohlc_levels", "PreviousOhlcLevels", "Level Strategy", {}, {}},
    {"round_number_levels", "RoundNumberLevels", "Level Strategy", {}, {}},
    {"order_blocks", "OrderBlocks", "ICT Strategy", {}, {}},
    {"fair_value_gap", "FairValueGap", "ICT Strategy", {}, {}},
    {"break_of_structure", "BreakOfStructure", "ICT Strategy", {}, {}},
    {"change_of_character", "ChangeOfCharacter", "ICT Strategy", {}, {}},
    {"opening_range_breakout", "OpeningRangeBreakout", "Session Strategy", {}, {}},
    {"london_breakout", "LondonBreakout", "Session Strategy", {}, {}},
    {"ny_killzone", "NyKillzone", "Session Strategy", {}, {}},
    {"asian_range", "AsianRange", "Session Strategy", {}, {}},
    {"regime_detection_hmm", "RegimeDetectionHmm", "Statistical Strategy", {}, {}},
    {"kalman_filter_ma", "KalmanFilterMa", "Statistical Strategy", {}, {}},
    {"z_score_mean_reversion", "ZScoreMeanReversion", "Statistical Strategy", {}, {}},
    {"cointegration_pairs", "CointegrationPairs", "Statistical Strategy", {}, {}},
    {"hurst_exponent", "HurstExponent", "Statistical Strategy", {}, {}},
    {"ou_half_life", "OuHalfLife", "Statistical Strategy", {}, {}},
    {"serial_autocorrelation", "SerialAutocorrelation", "Statistical Strategy", {}, {}},
    {"transformer", "Transformer", "QEL Transformer", {}, {}},
    {"qel-momentum-alpha", "CombinedSupertrendCciBollinger", "QEL Momentum Alpha", "c01", "combined-supertrend_cci_bollinger"},
    {"qel-trend-sentinel", "CombinedSupertrendCciAtrTrailing", "QEL Trend Sentinel", "c02", "combined-supertrend_cci_atr_trailing"},
    {"qel-cloud-force", "CombinedIchimokuElderRayBollinger", "QEL Cloud Force", "c03", "combined-ichimoku_elder_ray_bollinger"},
    {"qel-signal-matrix", "CombinedMacdCciKeltner", "QEL Signal Matrix", "c04", "combined-macd_cci_keltner"},
    {"qel-divergence-pro", "CombinedSupertrendRsiDivBollinger", "QEL Divergence Pro", "c05", "combined-supertrend_rsi_div_bollinger"},
    {"qel-triple-momentum", "CombinedMacdCciBollinger", "QEL Triple Momentum", "c06", "combined-macd_cci_bollinger"},
    {"qel-wave-rider", "CombinedMacdStochasticBollinger", "QEL Wave Rider", "c07", "combined-macd_stochastic_bollinger"},
    {"qel-cloud-trail", "CombinedIchimokuCciAtrTrailing", "QEL Cloud Trail", "c08", "combined-ichimoku_cci_atr_trailing"},
    {"qel-reversal-hunter", "CombinedMacdRsiDivBollinger", "QEL Reversal Hunter", "c09", "combined-macd_rsi_div_bollinger"},
    {"qel-cloud-momentum", "CombinedIchimokuRsiBollinger", "QEL Cloud Momentum", "c10", "combined-ichimoku_rsi_bollinger"},
    {"qel-channel-pulse", "CombinedMacdStochasticKeltner", "QEL Channel Pulse", "c11", "combined-macd_stochastic_keltner"},
    {"qel-power-cloud", "CombinedIchimokuElderRayKeltner", "QEL Power Cloud", "c12", "combined-ichimoku_elder_ray_keltner"},
    {"qel-precision-cloud", "CombinedIchimokuCciKeltner", "QEL Precision Cloud", "c13", "combined-ichimoku_cci_keltner"},
    {"qel-trend-force", "CombinedAdxElderRayBollinger", "QEL Trend Force", "c14", "combined-adx_elder_ray_bollinger"},
    {"qel-pattern-master", "CombinedDoubleTopBottomFibPivot", "QEL Pattern Master", "c15", "combined-double_top_bottom_fib_pivot"},
    {"qel-level-architect", "CombinedFibRetracementExtensionPivotDoubleTopBottom", "QEL Level Architect", "c16", "combined-fib_retracement_extension_pivot_double_top_bottom"},
    {"qel-squeeze-hunter", "CombinedBbSqueezeKcStochRsi", "QEL Squeeze Hunter", "c17", "combined-bb_squeeze_kc_stoch_rsi"},
    {"qel-session-breakout", "CombinedOrbEmaVolume", "QEL Session Breakout", "c18", "combined-orb_ema_volume"},
    {"qel-ict-structure", "CombinedOrderBlocksFvgBos", "QEL ICT Structure", "c19", "combined-order_blocks_fvg_bos"},
    {"qel-volume-force", "CombinedVwapCmfEma", "QEL Volume Force", "c20", "combined-vwap_cmf_ema"},
    {"qel-adaptive-trend", "CombinedKamaStochRsiAdx", "QEL Adaptive Trend", "c21", "combined-kama_stoch_rsi_adx"},
    {"qel-scalp-master", "CombinedStochRsiMacdEmaPullback", "QEL Scalp Master", "c22", "combined-stoch_rsi_macd_ema_pullback"},
    {"qel-divergence-force", "CombinedRsiDivMacdDivVolume", "QEL Divergence Force", "c23", "combined-rsi_div_macd_div_volume"},
    {"qel-regime-filter", "CombinedHmmRegimeAdxSupertrend", "QEL Regime Filter", "c24", "combined-hmm_regime_adx_supertrend"},
}};

// These tie the ends of the two groups to the enum: the last composite must be the last kind, and
// Transformer the last single one. They do not compare the rows in between with their enumerators,
// so an insertion has to be made at the same place in both lists.
static_assert(StrategyType::CombinedHmmRegimeAdxSupertrend + 1 == StrategyType::count);
static_assert(StrategyType::Transformer == StrategyType::last_single);

constexpr std::size_t kComposites = StrategyType::count - StrategyType::last_single - 1;
// A single kind has one accepted name and a composite has three: 88 + 3 * 24 = 160.
constexpr std::size_t kAcceptedCount = StrategyType::last_single + 1 + 3 * kComposites;
// A new kind changes this total, so the number here must be updated along with the table: one more
// for a single kind, three more for a composite.
static_assert(kAcceptedCount == 160);

// Two parallel arrays: names[k] is an accepted spelling and kinds[k] the number of the kind it
// stands for. One byte per kind is enough for the present 112 kinds; beyond 256 the stored numbers
// would wrap.
struct Accepted {
  std::array<std::string_view, kAcceptedCount> names{};
  std::array<std::uint8_t, kAcceptedCount> kinds{};
};

// Runs at compile time, where a write past the end of either array would be a compile error. Both
// loops share k, so composites continue right after the single kinds.
constexpr Accepted kAccepted = [] {
  Accepted a;
  std::size_t k = 0;
  for (std::size_t i = 0; i <= StrategyType::last_single; ++i, ++k) {
    a.names[k] = kKinds[i].name;
    a.kinds[k] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t i = StrategyType::last_single + 1; i < StrategyType::count; ++i) {
    // Each composite fills three neighbouring slots with the same kind number. Kind 88 takes slots
    // 88 to 90, with "c01" in slot 89, and kind 89 takes slots 91 to 93, with "c02" in slot 92.
    for (auto name : {kKinds[i].name, kKinds[i].short_alias, kKinds[i].long_alias}) {
      a.names[k] = name;
      a.kinds[k] = static_cast<std::uint8_t>(i);
      ++k;
    }
  }
  return a;
}();

// Expands the index pack into one initializer per kind, so the array is built directly from the
// numbers and StrategyType needs no default constructor for it.
template <std::size_t... I>
constexpr std::array<StrategyType, sizeof...(I)> make_all(std::index_sequence<I...>) {
  return {StrategyType(static_cast<StrategyType::Kind>(I))...};
}
// kAll[i] is the kind with number i, the same index as in kKinds. This lets parse and from_json
// turn a stored kind number into a StrategyType by plain indexing.
constexpr auto kAll = make_all(std::make_index_sequence<StrategyType::count>{});

}  // namespace

// The 64-bit FNV-1a hash: for each byte first the XOR, then the multiplication, which wraps modulo
// 2^64 as the algorithm intends. Strategy ids are made from the result, so the constants and the
// order of the two steps must stay as they are for ids to remain the same. Empty input returns the
// starting value.
std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, flip the
    // upper bits of the hash too, and give a result that depends on the platform.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Like the two methods below, indexes the table without a bounds check and relies on kind_ being
// below count.
std::string_view StrategyType::as_str() const { return kKinds[kind_].name; }

std::string_view StrategyType::debug_name() const { return kKinds[kind_].debug_name; }

std::string_view StrategyType::label() const { return kKinds[kind_].label; }

// Hashes the fixed prefix together with the main name, for example "qz-strategy-v1:rsi", and
// writes the hash after "s_". The id therefore does not depend on the kind's number or its
// aliases, and kinds may be reordered without changing it. A change to the prefix would change
// every id.
std::string StrategyType::strategy_id() const {
  std::string text = "qz-strategy-v1:";
  text += as_str();
  // Two characters for "s_", 16 hex digits and the terminating zero make 19.
  char buf[19];
  // The zero padding keeps the id at 18 characters even when the hash starts with zeros. The cast
  // matches %llx, as std::uint64_t may be a different type of the same width.
  std::snprintf(buf, sizeof buf, "s_%016llx", static_cast<unsigned long long>(fnv1a_64(text)));
  return std::string(buf, 18);
}

// Tries the accepted names first and strategy ids second. The match is exact and case-sensitive:
// "qel-momentum-alpha", "c01" and "combined-supertrend_cci_bollinger" give the same kind, while
// "RSI" gives none.
std::optional<StrategyType> StrategyType::parse(std::string_view text) {
  for (std::size_t i = 0; i < kAcceptedCount; ++i) {
    if (kAccepted.names[i] == text) return kAll[kAccepted.kinds[i]];
  }
  // Ids are tried last, since this step hashes up to 112 names while the loop above only compares
  // text.
  return from_strategy_id(text);
}

// A hash cannot be turned back into a name, so each kind's id is computed and compared until one
// matches. If two kinds shared an id, the one with the lower number would win. Hex digits must be
// lower case, as strategy_id writes them.
std::optional<StrategyType> StrategyType::from_strategy_id(std::string_view id) {
  for (StrategyType kind : kAll) {
    if (kind.strategy_id() == id) return kind;
  }
  return std::nullopt;
}

// Aliases work here as in parse, but strategy ids are not looked up, since only the accepted names
// are passed on.
json::Read<StrategyType> StrategyType::from_json(const json::Value& v) {
  auto index = json::read_variant(v, kAccepted.names);
  if (!index) return std::unexpected(std::move(index).error());
  // The index is a position among the 160 accepted names, not a kind number, so it has to go
  // through kinds first: position 92 stands for kind 89.
  return kAll[kAccepted.kinds[*index]];
}

// In the order of the kind numbers, single kinds before composites.
std::span<const StrategyType> StrategyType::all() { return kAll; }

// Includes the aliases, so a composite shows up three times in a row, and the span is longer than
// all().
std::span<const std::string_view> StrategyType::accepted_names() { return kAccepted.names; }

// Prints the debug name, such as "Rsi", which parse does not accept; text that must be read back
// should come from as_str.
std::ostream& operator<<(std::ostream& os, StrategyType kind) { return os << kind.debug_name(); }

}  // namespace qz::core
