/*
 * Checks the strategy kinds and the texts that stand for them: canonical names, aliases, opaque
 * ids, debug names and labels. Kinds are numbered from 0, with the 88 single kinds first and the
 * 24 composites after them, and much of the arithmetic below rests on that layout. Three readers
 * differ in what they take: from_strategy_id takes ids alone, from_json takes names and aliases,
 * and parse takes all of these. Names, ids and the long error message are compared as literal
 * text, so adding, renaming or reordering a kind means updating the tables here.
 */
#include "qz_core/strategy_type.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

using namespace qz::core;

namespace {

// Builds an object with one member whose value is null, the form in which a kind may be written as
// {"name": null}.
json::Value object_form(std::string name) {
  json::Object o;
  o.push_back(json::Member{std::move(name), json::Value(nullptr), {}});
  return json::Value(std::move(o));
}

// An empty text passes, because the loop finds nothing to refuse. Callers therefore have to check
// the length separately.
bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

TEST(StrategyType, Fnv1aReferenceValues) {
  // Known answers for the 64-bit FNV-1a hash. A different constant, or multiplying before the xor,
  // would change them.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(StrategyType, OpaqueIds) {
  struct Row {
    StrategyType kind;
    const char* name;
    const char* id;
  } rows[] = {
      {StrategyType::Rsi, "rsi", "s_5ce506592de996e2"},
      {StrategyType::CombinedMacdStochasticBollinger, "qel-wave-rider", "s_0c9e9cb15e9e1381"},  // leading zero
      {StrategyType::Transformer, "transformer", "s_fb5a4eba3261fe7b"},
      {StrategyType::Fibonacci, "fibonacci", "s_cf2ce4e8923ced14"},
      {StrategyType::CanonicalEwRsi, "canonical_ewrsi", "s_4ceb22b566ece91b"},
      {StrategyType::SerialAutocorrelation, "serial_autocorrelation", "s_db2cc662458f496a"},
      {StrategyType::CombinedSupertrendCciBollinger, "qel-momentum-alpha", "s_71d0eea556b5d64e"},
      {StrategyType::CombinedHmmRegimeAdxSupertrend, "qel-regime-filter", "s_e0b4266be98931d7"},
  };
  // Each row goes both ways, from kind to name and id and from the id back to the kind. The ids
  // are fixed literals, so a change in how they are derived fails here even if the round trip
  // still works.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.kind.as_str(), r.name);
    EXPECT_EQ(r.kind.strategy_id(), r.id);
    EXPECT_EQ(StrategyType::from_strategy_id(r.id), r.kind);
    // The general parser takes an id as well as a name.
    EXPECT_EQ(StrategyType::parse(r.id), r.kind);
  }
}

TEST(StrategyType, EveryKindHasADistinctWellFormedId) {
  // The 88 single kinds and 24 composites make 112.
  ASSERT_EQ(StrategyType::all().size(), 112u);
  std::set<std::string> ids;
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < StrategyType::all().size(); ++i) {
    StrategyType kind = StrategyType::all()[i];
    SCOPED_TRACE(std::string(kind.as_str()));
    // A kind's index is its position in all(), which lets the tests below turn positions into
    // kinds.
    EXPECT_EQ(kind.index(), i);
    std::string id = kind.strategy_id();
    // Two characters for the s_ prefix and 16 hex digits for a 64-bit value make 18, so leading
    // zeros must be kept.
    EXPECT_EQ(id.size(), 18u);
    EXPECT_TRUE(id.starts_with("s_"));
    // The view's substr throws if the id is shorter than two characters, and the length check
    // above does not stop the test.
    EXPECT_TRUE(is_lower_hex(std::string_view(id).substr(2))) << id;
    EXPECT_EQ(StrategyType::from_strategy_id(id), kind);
    EXPECT_EQ(StrategyType::parse(kind.as_str()), kind);
    ids.insert(id);
    names.insert(kind.as_str());
  }
  // A set drops duplicates, so a size below 112 means that two kinds share an id, or, in the next
  // check, a name.
  EXPECT_EQ(ids.size(), 112u);
  EXPECT_EQ(names.size(), 112u);
}

TEST(StrategyType, IdsAreNotNamesAndNamesAreNotIds) {
  // The refused texts are a name, an id in upper case, an id one digit short and an empty text.
  // The lookup neither folds case nor completes a partial id.
  EXPECT_FALSE(StrategyType::from_strategy_id("rsi").has_value());
  EXPECT_FALSE(StrategyType::from_strategy_id("S_5CE506592DE996E2").has_value());
  EXPECT_FALSE(StrategyType::from_strategy_id("s_5ce506592de996e").has_value());
  EXPECT_FALSE(StrategyType::from_strategy_id("").has_value());
  // aliases have no ids of their own: this is the hash of "c07"
  EXPECT_FALSE(StrategyType::from_strategy_id("s_dbd45158e50e5df4").has_value());
  // and JSON reading takes names only
  auto read = StrategyType::from_json(json::Value("s_5ce506592de996e2"));
  // The error is read next, which is only valid when there is no value.
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message.starts_with("unknown variant `s_5ce506592de996e2`, expected one of `fibonacci`"));
}

TEST(StrategyType, AliasesReadAsTheirCompositeAndWriteBackAsItsName) {
  // The canonical name, the short alias and the long alias of one composite.
  for (const char* text : {"qel-wave-rider", "c07", "combined-macd_stochastic_bollinger"}) {
    SCOPED_TRACE(text);
    auto parsed = StrategyType::parse(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, StrategyType::CombinedMacdStochasticBollinger);
    auto read = StrategyType::from_json(json::Value(text));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, StrategyType::CombinedMacdStochasticBollinger);
    // The spelling that was read is not remembered: c07 comes back out as qel-wave-rider, with the
    // id of that kind.
    EXPECT_EQ(read->as_str(), "qel-wave-rider");
    EXPECT_EQ(read->strategy_id(), "s_0c9e9cb15e9e1381");
  }
}

TEST(StrategyType, AcceptedNamesInMessageOrder) {
  auto names = StrategyType::accepted_names();
  // Each single kind has one accepted name and each composite has three, so 88 + 24 * 3 = 160.
  ASSERT_EQ(names.size(), 160u);
  // Single kinds have no aliases, so up to here the position in the list equals the index of the
  // kind.
  for (std::size_t i = 0; i < 88; ++i) EXPECT_EQ(names[i], StrategyType::all()[i].as_str()) << i;
  struct Row {
    std::size_t position;
    const char* name;
  } rows[] = {
      {88, "qel-momentum-alpha"},
      {89, "c01"},
      {90, "combined-supertrend_cci_bollinger"},
      {106, "qel-wave-rider"},
      {107, "c07"},
      {108, "combined-macd_stochastic_bollinger"},
      {135, "combined-fib_retracement_extension_pivot_double_top_bottom"},
      {157, "qel-regime-filter"},
      {158, "c24"},
      {159, "combined-hmm_regime_adx_supertrend"},
  };
  // Each composite fills three places in a row: canonical name, short alias, long alias. The one
  // at index 94 starts at 88 + 3 * 6 = 106.
  for (const auto& r : rows) EXPECT_EQ(names[r.position], r.name) << r.position;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(std::string(names[i]));
    auto read = StrategyType::from_json(json::Value(names[i]));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    // The integer division maps all three spellings to one kind. Positions 106, 107 and 108 give
    // 18, 19 and 20 after subtracting 88, each divides to 6, and the index is 94.
    std::size_t expected_index = i < 88 ? i : 88 + (i - 88) / 3;
    EXPECT_EQ(read->index(), expected_index);
    // Both readers must agree on every accepted name.
    EXPECT_EQ(StrategyType::parse(names[i]), *read);
  }
}

TEST(StrategyType, ReadsTheOneMemberObjectForm) {
  // An alias is used on purpose, to show that the object form accepts the same spellings as a
  // plain string.
  auto read = StrategyType::from_json(object_form("c01"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, StrategyType::CombinedSupertrendCciBollinger);
}

TEST(StrategyType, RefusesUnknownNamesListingAllAccepted) {
  // Names are matched with their case, so RSI is not rsi.
  EXPECT_FALSE(StrategyType::parse("RSI").has_value());
  auto read = StrategyType::from_json(json::Value("RSI"));
  ASSERT_FALSE(read.has_value());
  // The whole message is compared, which fixes the wording, the backquotes and the order of the
  // 160 names. The order is the one accepted_names() is tested for above.
  EXPECT_EQ(read.error().message,
      "unknown variant `RSI`, expected one of `fibonacci`, `pivot_points`, `combined`, "
      "`triple_confirmation`, `rsi`, `macd`, `bollinger_bands`, `ma_crossover`, `stochastic`, "
      "`double_top_bottom`, `ichimoku`, `adx`, `atr_trailing`, `williams_r`, `cci`, `parabolic_sar`, "
      "`supertrend`, `donchian_channel`, `keltner_channel`, `ema_crossover`, `engulfing_pattern`, "
      "`harmonic_pattern`, `mean_reversion`, `elder_ray`, `rsi_divergence`, `vwap`, `obv`, "
      "`awesome_oscillator`, `trix`, `roc`, `aroon`, `hull_ma`, `chande_momentum`, `mfi`, `camarilla`, "
      "`liquidity_sweep`, `golden_ratio`, `smart_money`, `head_and_shoulders`, `pin_bar_hammer`, "
      "`inside_bar_nr4`, `wedge_triangle`, `morning_evening_star`, `elliott_wave`, `canonical_ewrsi`, "
      "`canonical_rsi_wave`, `scalping`, `round_engulf_m5`, `bos_orderblock_m5`, `rsi_only`, "
      "`stochastic_rsi`, `macd_divergence`, `schaff_trend_cycle`, `true_strength_index`, "
      "`ultimate_oscillator`, `relative_vigor_index`, `detrended_price_oscillator`, `bb_kc_squeeze`, "
      "`chandelier_exit`, `bb_percent_b`, `chaikin_money_flow`, `anchored_vwap`, `volume_profile`, "
      "`klinger_oscillator`, `kama`, `tema_dema`, `linear_regression_channel`, `heikin_ashi_filter`, "
      "`zero_lag_ema`, `supply_demand_zones`, `previous_ohlc_levels`, `round_number_levels`, "
      "`order_blocks`, `fair_value_gap`, `break_of_structure`, `change_of_character`, "
      "`opening_range_breakout`, `london_breakout`, `ny_killzone`, `asian_range`, `regime_detection_hmm`, "
      "`kalman_filter_ma`, `z_score_mean_reversion`, `cointegration_pairs`, `hurst_exponent`, "
      "`ou_half_life`, `serial_autocorrelation`, `transformer`, `qel-momentum-alpha`, `c01`, "
      "`combined-supertrend_cci_bollinger`, `qel-trend-sentinel`, `c02`, "
      "`combined-supertrend_cci_atr_trailing`, `qel-cloud-force`, `c03`, "
      "`combined-ichimoku_elder_ray_bollinger`, `qel-signal-matrix`, `c04`, `combined-macd_cci_keltner`, "
      "`qel-divergence-pro`, `c05`, `combined-supertrend_rsi_div_bollinger`, `qel-triple-momentum`, `c06`, "
      "`combined-macd_cci_bollinger`, `qel-wave-rider`, `c07`, `combined-macd_stochastic_bollinger`, "
      "`qel-cloud-trail`, `c08`, `combined-ichimoku_cci_atr_trailing`, `qel-reversal-hunter`, `c09`, "
      "`combined-macd_rsi_div_bollinger`, `qel-cloud-momentum`, `c10`, `combined-ichimoku_rsi_bollinger`, "
      "`qel-channel-pulse`, `c11`, `combined-macd_stochastic_keltner`, `qel-power-cloud`, `c12`, "
      "`combined-ichimoku_elder_ray_keltner`, `qel-precision-cloud`, `c13`, "
      "`combined-ichimoku_cci_keltner`, `qel-trend-force`, `c14`, `combined-adx_elder_ray_bollinger`, "
      "`qel-pattern-master`, `c15`, `combined-double_top_bottom_fib_pivot`, `qel-level-architect`, `c16`, "
      "`combined-fib_retracement_extension_pivot_double_top_bottom`, `qel-squeeze-hunter`, `c17`, "
      "`combined-bb_squeeze_kc_stoch_rsi`, `qel-session-breakout`, `c18`, `combined-orb_ema_volume`, "
      "`qel-ict-structure`, `c19`, `combined-order_blocks_fvg_bos`, `qel-volume-force`, `c20`, "
      "`combined-vwap_cmf_ema`, `qel-adaptive-trend`, `c21`, `combined-kama_stoch_rsi_adx`, "
      "`qel-scalp-master`, `c22`, `combined-stoch_rsi_macd_ema_pullback`, `qel-divergence-force`, `c23`, "
      "`combined-rsi_div_macd_div_volume`, `qel-regime-filter`, `c24`, `combined-hmm_regime_adx_supertrend`");

  // Near misses: wrong case, a trailing space that must not be trimmed, underscores in place of
  // hyphens, and a bare prefix of the long aliases.
  for (const char* text : {"zigzag", "", "Rsi", "rsi ", "C07", "qel_wave_rider", "combined-"}) {
    SCOPED_TRACE(std::string("text \"") + text + "\"");
    EXPECT_FALSE(StrategyType::parse(text).has_value());
    auto r = StrategyType::from_json(json::Value(text));
    ASSERT_FALSE(r.has_value());
    // The refused text is quoted back exactly, even when it is empty or ends in a space. Checking
    // the start and the end of the message avoids repeating the full list.
    EXPECT_TRUE(r.error().message.starts_with("unknown variant `" + std::string(text) + "`, expected one of "));
    EXPECT_TRUE(r.error().message.ends_with(", `combined-hmm_regime_adx_supertrend`"));
  }
  // A value of the wrong JSON type gets a type error, not the list of names.
  auto number = StrategyType::from_json(json::Value(4));
  ASSERT_FALSE(number.has_value());
  EXPECT_TRUE(number.error().message.starts_with("invalid type: integer `4`")) << number.error().message;
}

TEST(StrategyType, DebugNames) {
  struct Row {
    StrategyType kind;
    const char* name;
    const char* debug;
  } rows[] = {
      {StrategyType::Fibonacci, "fibonacci", "Fibonacci"},
      {StrategyType::PivotPoints, "pivot_points", "PivotPoints"},
      {StrategyType::WilliamsR, "williams_r", "WilliamsR"},
      {StrategyType::InsideBarNr4, "inside_bar_nr4", "InsideBarNr4"},
      {StrategyType::ZScoreMeanReversion, "z_score_mean_reversion", "ZScoreMeanReversion"},
      {StrategyType::CanonicalEwRsi, "canonical_ewrsi", "CanonicalEwRsi"},
      {StrategyType::CanonicalRsiWave, "canonical_rsi_wave", "CanonicalRsiWave"},
      {StrategyType::Transformer, "transformer", "Transformer"},
      {StrategyType::CombinedOrderBlocksFvgBos, "qel-ict-structure", "CombinedOrderBlocksFvgBos"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.kind.as_str(), r.name);
    EXPECT_EQ(r.kind.debug_name(), r.debug);
    // GoogleTest must print a kind by its debug name, so that failed comparisons in these tests
    // are readable.
    EXPECT_EQ(testing::PrintToString(r.kind), r.debug);
  }
  // the single kinds' variant names are their names in capitalised words
  for (std::size_t i = 0; i <= StrategyType::last_single; ++i) {
    StrategyType kind = StrategyType::all()[i];
    // The rule below would turn canonical_ewrsi into CanonicalEwrsi, while the debug name has a
    // capital R. The table above covers this kind.
    if (kind == StrategyType::CanonicalEwRsi) continue;
    std::string expected;
    bool start = true;
    // Underscores are dropped and the letter after each is capitalised, so inside_bar_nr4 becomes
    // InsideBarNr4. Starting with the flag set capitalises the first letter too.
    for (char c : kind.as_str()) {
      if (c == '_') {
        start = true;
        continue;
      }
      // std::toupper is undefined for negative values other than EOF, and plain char may be
      // signed, hence the cast to unsigned char.
      expected += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      start = false;
    }
    EXPECT_EQ(kind.debug_name(), expected) << kind.as_str();
  }
}

TEST(StrategyType, Labels) {
  struct Row {
    StrategyType kind;
    const char* label;
  } rows[] = {
      {StrategyType::Fibonacci, "Level Strategy"},
      {StrategyType::Combined, "Multi Strategy"},
      {StrategyType::Rsi, "Momentum Strategy"},
      {StrategyType::BbPercentB, "Volatility Strategy"},
      {StrategyType::ZeroLagEma, "Trend Strategy"},
      {StrategyType::RsiOnly, "Pattern Strategy"},
      {StrategyType::MeanReversion, "Mean-Reversion Strategy"},
      {StrategyType::Mfi, "Volume Strategy"},
      {StrategyType::FairValueGap, "ICT Strategy"},
      {StrategyType::AsianRange, "Session Strategy"},
      {StrategyType::OuHalfLife, "Statistical Strategy"},
      {StrategyType::Transformer, "QEL Transformer"},
      {StrategyType::CombinedOrderBlocksFvgBos, "QEL ICT Structure"},
      {StrategyType::CombinedMacdStochasticBollinger, "QEL Wave Rider"},
  };
  // A label need not follow from the name: rsi_only is a pattern strategy, while rsi is a momentum
  // one.
  for (const auto& r : rows) EXPECT_EQ(r.kind.label(), r.label) << r.kind.as_str();

  std::map<std::string, int> per_label;
  for (StrategyType kind : StrategyType::all()) {
    // Composites carry labels of their own, so only the single kinds are counted by group.
    if (!kind.is_composite()) ++per_label[std::string(kind.label())];
  }
  // The counts add up to 88, the number of single kinds. Comparing whole maps also fails on a
  // label that is not listed here, so moving a kind to another group changes two entries.
  const std::map<std::string, int> expected = {
      {"Level Strategy", 7},          {"Multi Strategy", 2},     {"Momentum Strategy", 18},
      {"Volatility Strategy", 7},     {"Trend Strategy", 13},    {"Pattern Strategy", 17},
      {"Mean-Reversion Strategy", 1}, {"Volume Strategy", 7},    {"ICT Strategy", 4},
      {"Session Strategy", 4},        {"Statistical Strategy", 7}, {"QEL Transformer", 1},
  };
  EXPECT_EQ(per_label, expected);
}

TEST(StrategyType, CompositesAreTheKindsAfterTheTransformer) {
  // The transformer is the last single kind and the next one is the first composite, so this pair
  // tests both sides of the boundary.
  EXPECT_FALSE(StrategyType(StrategyType::Transformer).is_composite());
  EXPECT_TRUE(StrategyType(StrategyType::CombinedSupertrendCciBollinger).is_composite());
  int composites = 0;
  for (StrategyType kind : StrategyType::all()) {
    if (kind.is_composite()) {
      ++composites;
      EXPECT_TRUE(kind.as_str().starts_with("qel-")) << kind.as_str();
      // The prefix does not identify a composite by itself, because the single transformer kind is
      // labelled QEL Transformer.
      EXPECT_TRUE(kind.label().starts_with("QEL ")) << kind.as_str();
    }
  }
  EXPECT_EQ(composites, 24);
}

TEST(StrategyType, ReadsFromJsonText) {
  // One list mixes a canonical name, a short alias and the object form, so each element has to be
  // read on its own terms.
  auto doc = json::parse(R"(["rsi", "c24", {"qel-ict-structure": null}])");
  ASSERT_TRUE(doc.has_value());
  // from_json is passed as the reader for each element, and the result keeps the order of the
  // array.
  auto kinds = json::read_list(*doc, StrategyType::from_json);
  ASSERT_TRUE(kinds.has_value()) << kinds.error().to_string();
  EXPECT_EQ(*kinds, (std::vector<StrategyType>{StrategyType::Rsi, StrategyType::CombinedHmmRegimeAdxSupertrend,
                                               StrategyType::CombinedOrderBlocksFvgBos}));
}
