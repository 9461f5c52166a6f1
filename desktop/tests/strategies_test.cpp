// The strategy list and strategy info: the built-in kinds and the plugins.

#include "kavrix_desktop/commands/strategies.hpp"
#include "qz_core/strategy_type.hpp"

#include "sim_ea_app.hpp"

#include <set>

namespace kavrix::desktop {
namespace {

using nlohmann::json;
using qz::core::StrategyType;

// The page's labels by category; the transformer and the composites carry
// names of their own.
TEST(StrategyLabels, EveryKindHasItsCategoryLabel) {
  // The lists hold 88 names: 7 + 2 + 18 + 7 + 13 + 17 + 1 + 7 + 4 + 4 + 7 + 1. A new kind needs an
  // entry here, or the count at the end of the test fails.
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> categories = {
      {"Level Strategy", {"fibonacci", "pivot_points", "camarilla", "golden_ratio", "supply_demand_zones",
                          "previous_ohlc_levels", "round_number_levels"}},
      {"Multi Strategy", {"combined", "triple_confirmation"}},
      {"Momentum Strategy", {"rsi", "macd", "stochastic", "williams_r", "cci", "elder_ray", "rsi_divergence",
                             "awesome_oscillator", "trix", "roc", "chande_momentum", "stochastic_rsi",
                             "macd_divergence", "schaff_trend_cycle", "true_strength_index", "ultimate_oscillator",
                             "relative_vigor_index", "detrended_price_oscillator"}},
      {"Volatility Strategy", {"bollinger_bands", "atr_trailing", "donchian_channel", "keltner_channel",
                               "bb_kc_squeeze", "chandelier_exit", "bb_percent_b"}},
      {"Trend Strategy", {"ma_crossover", "ichimoku", "adx", "parabolic_sar", "supertrend", "ema_crossover", "aroon",
                          "hull_ma", "kama", "tema_dema", "linear_regression_channel", "heikin_ashi_filter",
                          "zero_lag_ema"}},
      {"Pattern Strategy", {"double_top_bottom", "engulfing_pattern", "harmonic_pattern", "liquidity_sweep",
                            "smart_money", "head_and_shoulders", "pin_bar_hammer", "inside_bar_nr4", "wedge_triangle",
                            "morning_evening_star", "elliott_wave", "canonical_ewrsi", "canonical_rsi_wave",
                            "scalping", "round_engulf_m5", "bos_orderblock_m5", "rsi_only"}},
      {"Mean-Reversion Strategy", {"mean_reversion"}},
      {"Volume Strategy", {"vwap", "obv", "mfi", "chaikin_money_flow", "anchored_vwap", "volume_profile",
                           "klinger_oscillator"}},
      {"ICT Strategy", {"order_blocks", "fair_value_gap", "break_of_structure", "change_of_character"}},
      {"Session Strategy", {"opening_range_breakout", "london_breakout", "ny_killzone", "asian_range"}},
      {"Statistical Strategy", {"regime_detection_hmm", "kalman_filter_ma", "z_score_mean_reversion",
                                "cointegration_pairs", "hurst_exponent", "ou_half_life", "serial_autocorrelation"}},
      {"QEL Transformer", {"transformer"}},
  };
  // A set, so a name listed twice counts once and cannot hide a missing kind in the final count.
  std::set<std::string_view> seen;
  for (const auto& [label, names] : categories) {
    for (auto name : names) {
      auto kind = StrategyType::parse(name);
      // Stops the test on an unknown name, because the next line dereferences the result.
      ASSERT_TRUE(kind) << name;
      EXPECT_EQ(kind->label(), label) << name;
      seen.insert(name);
    }
  }
  // These labels are matched by position, so their order must follow the order of the kinds in
  // StrategyType::all().
  const std::vector<std::string_view> composites = {
      "QEL Momentum Alpha", "QEL Trend Sentinel", "QEL Cloud Force",     "QEL Signal Matrix",  "QEL Divergence Pro",
      "QEL Triple Momentum", "QEL Wave Rider",    "QEL Cloud Trail",     "QEL Reversal Hunter", "QEL Cloud Momentum",
      "QEL Channel Pulse",  "QEL Power Cloud",    "QEL Precision Cloud", "QEL Trend Force",    "QEL Pattern Master",
      "QEL Level Architect", "QEL Squeeze Hunter", "QEL Session Breakout", "QEL ICT Structure", "QEL Volume Force",
      "QEL Adaptive Trend", "QEL Scalp Master",   "QEL Divergence Force", "QEL Regime Filter"};
  for (std::size_t i = 0; i < composites.size(); ++i) {
    // The composites come after the 88 other kinds, so index 88 is the first of them and 111 the
    // last.
    const StrategyType kind = StrategyType::all()[88 + i];
    EXPECT_EQ(kind.label(), composites[i]) << kind.as_str();
    seen.insert(kind.as_str());
  }
  // 88 names and 24 composites make 112; equality shows that the two tables together reach every
  // kind.
  EXPECT_EQ(seen.size(), StrategyType::count);
}

TEST(StrategiesList, KindsInOrderThenPlugins) {
  // An empty plugin span leaves the built-in kinds alone in the list.
  auto none = strategies_list(std::span<const PluginInfo>{});
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["total"], 112);
  const auto& list = (*none)["strategies"];
  ASSERT_EQ(list.size(), 112u);
  // Index 94 is 88 + 6, the seventh composite. Comparing the whole object also fixes its set of
  // keys: is_single is no part of a list entry.
  EXPECT_EQ(list[94], json::parse(R"({"id":"s_0c9e9cb15e9e1381","label":"QEL Wave Rider","is_combined":true,"source":"builtin"})"));
  EXPECT_EQ(list[0]["label"], "Level Strategy");
  // The transformer is the last kind before the composites, so indices 87 and 88 check both sides
  // of the step in is_combined.
  EXPECT_EQ(list[87]["label"], "QEL Transformer");
  EXPECT_EQ(list[87]["is_combined"], false);
  EXPECT_EQ(list[88]["is_combined"], true);
  // Ids must follow the order of StrategyType::all() and be unique; a collision would make this
  // set smaller than the list.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["id"], StrategyType::all()[i].strategy_id()) << i;
    ids.insert(list[i]["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 112u);

  // Plugins are appended after the 112 built-in kinds in the order given, so they land at 112 and
  // 113. The version does not appear in the entry.
  const std::vector<PluginInfo> plugins = {{"my_plugin", "1.0.0"}, {"other", "0.2.0"}};
  auto with = strategies_list(plugins);
  ASSERT_TRUE(with);
  EXPECT_EQ((*with)["total"], 114);
  EXPECT_EQ((*with)["strategies"][112],
            json::parse(R"({"id":"s_546cf140b9cd1fe7","label":"Plugin Strategy","is_combined":false,"source":"plugin"})"));
  EXPECT_EQ((*with)["strategies"][113]["id"], plugin_strategy_id("other"));
}

TEST(StrategyInfo, ByNameAliasIdOrPluginName) {
  const std::vector<PluginInfo> plugins = {{"my_plugin", "1.0.0"}};
  // One expected entry for three spellings: the hyphenated name, the short alias and the public id
  // must all lead to the same kind.
  const json wave_rider = json::parse(
      R"({"id":"s_0c9e9cb15e9e1381","label":"QEL Wave Rider","is_combined":true,"is_single":false,"source":"builtin"})");
  struct Case {
    std::string_view text;
    std::string answer;  // the entry, or the error text
  };
  // Only rsi is single here; combined and transformer are neither single nor combined, so the two
  // flags are not opposites. A plugin entry has no is_single at all. A plugin is found by its
  // exact name: its id and an upper-case spelling are both refused, although the id of a built-in
  // kind is accepted.
  const std::vector<Case> cases = {
      {"rsi", R"({"id":"s_5ce506592de996e2","label":"Momentum Strategy","is_combined":false,"is_single":true,"source":"builtin"})"},
      {"combined", R"({"id":")" + StrategyType(StrategyType::Combined).strategy_id() +
                       R"(","label":"Multi Strategy","is_combined":false,"is_single":false,"source":"builtin"})"},
      {"transformer", R"({"id":")" + StrategyType(StrategyType::Transformer).strategy_id() +
                          R"(","label":"QEL Transformer","is_combined":false,"is_single":false,"source":"builtin"})"},
      {"qel-wave-rider", wave_rider.dump()},
      {"c07", wave_rider.dump()},
      {"s_0c9e9cb15e9e1381", wave_rider.dump()},
      {"my_plugin", R"({"id":"s_546cf140b9cd1fe7","label":"Plugin Strategy","is_combined":false,"source":"plugin"})"},
      {"s_546cf140b9cd1fe7", "Strategy not found: s_546cf140b9cd1fe7"},
      {"MY_PLUGIN", "Strategy not found: MY_PLUGIN"},
      {"nope", "Strategy not found: nope"},
      {"zigzag", "Strategy not found: zigzag"},
  };
  for (const auto& c : cases) {
    auto r = strategy_info(c.text, plugins);
    // A leading brace marks an expected entry; other text is the expected error.
    if (c.answer.starts_with("{")) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      // Both sides are compared as parsed JSON, so the order of keys in the case table does not
      // matter.
      EXPECT_EQ(*r, json::parse(c.answer)) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.answer) << c.text;
    }
  }
}

class Strategies : public testing::SimEaApp {};

// The same functions reached through the command dispatch, where the plugins come from the
// application and not from the test.
TEST_F(Strategies, CommandsReadTheApplicationsPlugins) {
  auto list = call("strategies_list");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)["total"], (*list)["strategies"].size());
  // The application may have plugins of its own, so the total has the built-in count as its lower
  // bound and no fixed value.
  EXPECT_GE((*list)["total"], StrategyType::count);
  auto info = call("strategy_info", R"({"strategy":"qel-wave-rider"})");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["label"], "QEL Wave Rider");
  auto missing = call("strategy_info", R"({"strategy":"nope"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Strategy not found: nope");
  // A missing argument gets an error that names the command and the key, unlike the unknown
  // strategy above, whose error repeats the text asked for.
  auto no_arg = call("strategy_info");
  ASSERT_FALSE(no_arg);
  EXPECT_EQ(no_arg.error(), "command strategy_info missing required key strategy");
}

}  // namespace
}  // namespace kavrix::desktop
