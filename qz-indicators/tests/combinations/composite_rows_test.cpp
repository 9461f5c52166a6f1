// The 24 composites with a spy in each member's place: the candle minimum,
// the three maps in call order for the empty map, the defaults and a map with
// every key changed, and the vote over what the members answered.
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/fibonacci.hpp"

#include "candles.hpp"
#include "combination_rows.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace qz::indicators;
using namespace qz::indicators::testing;
namespace core = qz::core;

namespace {

// A member's expected map, keys in order: "$key" is the composite's value of
// that key (its default when the caller's map lacks it), a number is fixed;
// "member *" is the composite's own map handed on as it came.
constexpr const char* kMacd = "macd {fast_period=$macd_fast, signal_period=$macd_signal, slow_period=$macd_slow}";
// Keys follow the member's names in alphabetical order, as describe_map prints them, while the
// placeholders carry the composite's names. Here the member's d_period is filled from
// stoch_d_period.
constexpr const char* kStochastic =
    "stochastic {d_period=$stoch_d_period, k_period=$stoch_k_period, overbought=$stoch_overbought, "
    "oversold=$stoch_oversold}";
constexpr const char* kBollinger = "bollinger_bands {period=$bb_period, std_dev_multiplier=$bb_std_dev}";
constexpr const char* kCci = "cci {overbought=$cci_overbought, oversold=$cci_oversold, period=$cci_period}";
// The ATR period is a plain 10, so no key of the composite may change it.
constexpr const char* kKeltner =
    "keltner_channel {atr_period=10, ema_period=$keltner_period, multiplier=$keltner_multiplier}";
// Alphabetical order puts kijun before senkou and tenkan, unlike the tenkan, kijun, senkou order
// of the defaults below.
constexpr const char* kIchimoku =
    "ichimoku {kijun_period=$ichimoku_kijun, senkou_b_period=$ichimoku_senkou_b, tenkan_period=$ichimoku_tenkan}";
constexpr const char* kElderRay = "elder_ray {ema_period=$elder_ray_period}";
constexpr const char* kSupertrend = "supertrend {multiplier=$supertrend_multiplier, period=$supertrend_period}";
constexpr const char* kAtrTrailing = "atr_trailing {multiplier=$atr_multiplier, period=$atr_period}";
constexpr const char* kRsiDivergence = "rsi_divergence {lookback=$rsi_lookback, rsi_period=$rsi_period}";
constexpr const char* kRsi = "rsi {overbought=$rsi_overbought, oversold=$rsi_oversold, period=$rsi_period}";
constexpr const char* kAdx = "adx {period=$adx_period, trend_threshold=$adx_threshold}";
constexpr const char* kFibonacci = "fibonacci {tolerance=$fib_tolerance, window=$fib_window}";
constexpr const char* kPivot = "pivot_points {tolerance=$pivot_tolerance}";
constexpr const char* kDoubleTop =
    "double_top_bottom {breakout_tolerance=$dtb_breakout_tolerance, min_risk_reward=$dtb_min_risk_reward, "
    "tolerance=$dtb_tolerance}";
constexpr const char* kEmaCrossover = "ema_crossover {fast_period=$ema_fast, slow_period=$ema_slow}";
// Has no placeholder at all. A composite may list rsi_period or stoch_period among its defaults,
// yet this member must still get 14 for both, even when the caller changes them.
constexpr const char* kStochRsiOwn =
    "stochastic_rsi {d_smooth=3, k_smooth=3, overbought=80, oversold=20, rsi_period=14, stoch_period=14}";
constexpr const char* kObvOwn = "obv {sma_period=20}";
// Differs from kAdx in the threshold, which is fixed at 20 instead of being read from
// adx_threshold.
constexpr const char* kAdxOwnPeriod = "adx {period=$adx_period, trend_threshold=20}";

// What one composite should look like, written out independently of the table under test.
struct Row {
  const char* name;
  std::size_t minimum;
  // A list rather than a map because the position matters: changed_keys derives each key's test
  // value from it.
  std::vector<std::pair<std::string, double>> defaults;
  // Templates in call order, which expected_call turns into the text the spy should record.
  std::array<const char*, 3> members;
};

// The order of the entries is part of the expectation. Tests pair entry i with composite_rows()[i]
// and also index both tables with the Composite enum, so a new composite has to be inserted at its
// enum position.
const std::vector<Row>& rows() {
  static const std::vector<Row> table{
      {"qel-momentum-alpha", 26,
       {{"supertrend_period", 10}, {"supertrend_multiplier", 3}, {"cci_period", 20}, {"cci_overbought", 100},
        {"cci_oversold", -100}, {"bb_period", 20}, {"bb_std_dev", 2}},
       {kSupertrend, kCci, kBollinger}},
      {"qel-trend-sentinel", 26,
       {{"supertrend_period", 10}, {"supertrend_multiplier", 3}, {"cci_period", 20}, {"cci_overbought", 100},
        {"cci_oversold", -100}, {"atr_period", 14}, {"atr_multiplier", 3}},
       {kSupertrend, kCci, kAtrTrailing}},
      {"qel-cloud-force", 52,
       {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"elder_ray_period", 13},
        {"bb_period", 20}, {"bb_std_dev", 2}},
       {kIchimoku, kElderRay, kBollinger}},
      {"qel-signal-matrix", 26,
       {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"cci_period", 20}, {"cci_overbought", 100},
        {"cci_oversold", -100}, {"keltner_period", 20}, {"keltner_multiplier", 2}},
       {kMacd, kCci, kKeltner}},
      {"qel-divergence-pro", 26,
       {{"supertrend_period", 10}, {"supertrend_multiplier", 3}, {"rsi_period", 14}, {"rsi_lookback", 3},
        {"bb_period", 20}, {"bb_std_dev", 2}},
       {kSupertrend, kRsiDivergence, kBollinger}},
      {"qel-triple-momentum", 26,
       {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"cci_period", 20}, {"cci_overbought", 100},
        {"cci_oversold", -100}, {"bb_period", 20}, {"bb_std_dev", 2}},
       {kMacd, kCci, kBollinger}},
      {"qel-wave-rider", 26,
       {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"stoch_k_period", 14}, {"stoch_d_period", 3},
        {"stoch_overbought", 80}, {"stoch_oversold", 20}, {"bb_period", 20}, {"bb_std_dev", 2}},
       {kMacd, kStochastic, kBollinger}},
      {"qel-cloud-trail", 52,
       {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"cci_period", 20},
        {"cci_overbought", 100}, {"cci_oversold", -100}, {"atr_period", 14}, {"atr_multiplier", 3}},
       {kIchimoku, kCci, kAtrTrailing}},
      {"qel-reversal-hunter", 26,
       {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"rsi_period", 14}, {"rsi_lookback", 3},
        {"bb_period", 20}, {"bb_std_dev", 2}},
       {kMacd, kRsiDivergence, kBollinger}},
      {"qel-cloud-momentum", 52,
       {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"rsi_period", 14},
        {"rsi_overbought", 70}, {"rsi_oversold", 30}, {"bb_period", 20}, {"bb_std_dev", 2}},
       {kIchimoku, kRsi, kBollinger}},
      {"qel-channel-pulse", 26,
       {{"macd_fast", 12}, {"macd_slow", 26}, {"macd_signal", 9}, {"stoch_k_period", 14}, {"stoch_d_period", 3},
        {"stoch_overbought", 80}, {"stoch_oversold", 20}, {"keltner_period", 20}, {"keltner_multiplier", 2}},
       {kMacd, kStochastic, kKeltner}},
      {"qel-power-cloud", 52,
       {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"elder_ray_period", 13},
        {"keltner_period", 20}, {"keltner_multiplier", 2}},
       {kIchimoku, kElderRay, kKeltner}},
      {"qel-precision-cloud", 52,
       {{"ichimoku_tenkan", 9}, {"ichimoku_kijun", 26}, {"ichimoku_senkou_b", 52}, {"cci_period", 20},
        {"cci_overbought", 100}, {"cci_oversold", -100}, {"keltner_period", 20}, {"keltner_multiplier", 2}},
       {kIchimoku, kCci, kKeltner}},
      {"qel-trend-force", 28,
       {{"adx_period", 14}, {"adx_threshold", 25}, {"elder_ray_period", 13}, {"bb_period", 20}, {"bb_std_dev", 2}},
       {kAdx, kElderRay, kBollinger}},
      {"qel-pattern-master", 20,
       {{"dtb_tolerance", 0.01}, {"dtb_breakout_tolerance", 0.001}, {"dtb_min_risk_reward", 0}, {"fib_window", 20},
        {"fib_tolerance", 0.0005}, {"pivot_tolerance", 0.0005}},
       {kDoubleTop, kFibonacci, kPivot}},
      {"qel-level-architect", 20,
       {{"fib_window", 20}, {"fib_tolerance", 0.0005}, {"pivot_tolerance", 0.0005}, {"dtb_tolerance", 0.01},
        {"dtb_breakout_tolerance", 0.001}, {"dtb_min_risk_reward", 0}},
       {kFibonacci, kPivot, kDoubleTop}},
      {"qel-squeeze-hunter", 40,
       {{"bb_period", 20}, {"bb_mult", 2}, {"kc_period", 20}, {"kc_mult", 1.5}, {"rsi_period", 14},
        {"stoch_period", 14}},
       {"bb_kc_squeeze *", "keltner_channel {ema_period=$kc_period, multiplier=$kc_mult}", kStochRsiOwn}},
      {"qel-session-breakout", 30,
       {{"or_bars", 6}, {"ema_fast", 9}, {"ema_slow", 21}},
       {"opening_range_breakout *", kEmaCrossover, kObvOwn}},
      {"qel-ict-structure", 35,
       {{"lookback", 30}, {"tolerance", 0.002}, {"swing_lookback", 15}},
       {"order_blocks *", "fair_value_gap {lookback=20, min_gap_pct=0.0005}", "break_of_structure *"}},
      {"qel-volume-force", 26,
       {{"cmf_period", 20}, {"ema_fast", 9}, {"ema_slow", 21}},
       {"vwap {period=20}", "chaikin_money_flow {period=$cmf_period}", kEmaCrossover}},
      {"qel-adaptive-trend", 40,
       {{"kama_period", 10}, {"rsi_period", 14}, {"adx_period", 14}},
       {"kama {fast_period=2, period=$kama_period, slow_period=30}", kStochRsiOwn, kAdxOwnPeriod}},
      {"qel-scalp-master", 40,
       {{"rsi_period", 14}, {"macd_fast", 12}, {"macd_slow", 26}, {"ema_fast", 9}, {"ema_slow", 21}},
       {kStochRsiOwn, "macd {fast_period=$macd_fast, signal_period=9, slow_period=$macd_slow}", kEmaCrossover}},
      {"qel-divergence-force", 40,
       {{"rsi_period", 14}, {"macd_fast", 12}, {"macd_slow", 26}, {"lookback", 5}},
       {"rsi_divergence {lookback=$lookback, rsi_period=$rsi_period}",
        "macd_divergence {fast_period=$macd_fast, lookback=$lookback, signal_period=9, slow_period=$macd_slow}",
        kObvOwn}},
      {"qel-regime-filter", 40,
       {{"vol_period", 14}, {"trend_period", 20}, {"adx_period", 14}, {"supertrend_period", 10},
        {"supertrend_multiplier", 3}},
       {"regime_detection_hmm *", kAdxOwnPeriod, kSupertrend}},
  };
  return table;
}

// The list order is lost here, which does no harm because maps are compared by content.
ParamMap defaults_of(const Row& row) { return ParamMap(row.defaults.begin(), row.defaults.end()); }

// Every default key set to 1000 + its position in the list, and one key no
// member knows.
ParamMap changed_keys(const Row& row) {
  // Only members that receive the composite's own map may show this key; in the others it must not
  // turn up.
  ParamMap map{{"extra", 7}};
  // Distinct values make swapped keys visible. For qel-wave-rider, macd_fast becomes 1000,
  // macd_slow 1001, macd_signal 1002 and so on up to bb_std_dev with 1008.
  for (std::size_t i = 0; i < row.defaults.size(); ++i) map[row.defaults[i].first] = 1000.0 + static_cast<double>(i);
  return map;
}

// The member's expected call for the map the composite was given.
std::string expected_call(const Row& row, const char* member, const ParamMap& given) {
  std::string text = member;
  // Cuts off the star but keeps the space before it, so "order_blocks *" with an empty map becomes
  // "order_blocks {}". The defaults are not filled in: such a member sees exactly what the caller
  // passed.
  if (text.ends_with(" *")) return text.substr(0, text.size() - 1) + describe_map(given);
  const ParamMap defaults = defaults_of(row);
  // Matches lower-case letters and underscores only. A composite key containing a digit would be
  // cut short at the digit, and the pattern would need widening.
  const std::regex placeholder(R"(\$([a-z_]+))");
  std::string out;
  // Marks the end of the text already copied. It points into `text`, as the matches do, so `text`
  // must not change during the loop.
  auto rest = text.cbegin();
  // The default-constructed `end` is the iterator's end marker.
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    // Copies the literal stretch between the previous placeholder and this one.
    out.append(rest, (*it)[0].first);
    // Group 1 is the key without its dollar sign.
    const std::string key = (*it)[1];
    const auto found = given.find(key);
    // The caller's value wins over the default. A placeholder that names a key missing from both
    // makes `at` throw, so a typing error in a template cannot pass unnoticed. core::num is also
    // what describe_map uses, which keeps the two texts comparable.
    out += fmt::format("{}", core::num(found != given.end() ? found->second : defaults.at(key)));
    rest = (*it)[0].second;
  }
  // Adds what follows the last placeholder, usually the closing brace; for a template without
  // placeholders this is the whole text.
  out.append(rest, text.cend());
  return out;
}

// The composite's row with a spy in each member's place.
CompositeRow spied(const CompositeRow& row, Spy& spy) {
  // Works on a copy so that the row passed in keeps its real calls for the other tests.
  CompositeRow copy = row;
  // Each call is labelled with the member's own key, so the recorded text also checks which key
  // the row holds. The calls point at `spy`, which therefore has to outlive the returned row.
  for (CompositeMember& m : copy.members) m.call = spy.member(m.key);
  return copy;
}

// The order is checked as well as the content, since the tests below rely on the enum value being
// the index.
TEST(CompositeRows, NamesMinimumsAndDefaultsInKindOrder) {
  // Stops the test on a mismatch, because the loop uses one table's size to index the other.
  ASSERT_EQ(composite_rows().size(), rows().size());
  for (std::size_t i = 0; i < rows().size(); ++i) {
    const Row& want = rows()[i];
    const CompositeRow& row = composite_rows()[i];
    EXPECT_EQ(row.name, want.name) << i;
    EXPECT_EQ(row.minimum, want.minimum) << want.name;
    // Compares whole maps, so a default that is missing, surplus or changed fails.
    EXPECT_EQ(composite_defaults(row), defaults_of(want)) << want.name;
    // Every entry that reads the composite's map reads one of its defaults.
    for (const CompositeMember& m : row.members) {
      for (const MapEntry& e : m.entries) {
        // Entries without a source key do not read the composite's map, so there is no default to
        // look for.
        if (e.from.empty()) continue;
        EXPECT_TRUE(defaults_of(want).contains(std::string(e.from))) << want.name << " " << e.key;
      }
    }
  }
}

// The candle check has to come before the first member call; a spy that stays empty shows it.
TEST(CompositeRows, OneCandleShortCallsNoMember) {
  for (std::size_t i = 0; i < rows().size(); ++i) {
    const Row& want = rows()[i];
    Spy spy;
    // The smallest minimum in the table is 20, so the unsigned subtraction cannot wrap.
    const auto candles = from_closes(constant(want.minimum - 1, 100.0));
    const Signal s = analyze_composite(spied(composite_rows()[i], spy), candles, defaults_of(want));
    EXPECT_EQ(s, Signal::invalid(fmt::format("{} requires at least {} candles, got {}", want.name, want.minimum,
                                             want.minimum - 1)));
    EXPECT_TRUE(spy.calls.empty()) << want.name;
  }
  // One message is spelled out in full, so the wording does not rest only on the format string
  // above. The empty map shows that the minimum does not need the caller to pass any key.
  Spy spy;
  const auto cloud_force = composite_rows()[static_cast<std::size_t>(Composite::CloudForce)];
  EXPECT_EQ(analyze_composite(spied(cloud_force, spy), from_closes(constant(51, 100.0)), {}).error,
            "qel-cloud-force requires at least 52 candles, got 51");
}

// Runs each composite with three maps and checks four things: the calls and their order, the
// parameters, the candles handed on and the final vote.
TEST(CompositeRows, MemberMapsInCallOrderAndTheVoteOverTheirAnswers) {
  // Answers that differ by row, so that the vote has something to decide.
  const std::vector<std::array<Signal, 3>> scripts{
      {voted(Buy, 0.9, "up", 1.1), voted(Buy, std::nullopt, "up too", 1.2), failed()},
      {voted(Sell, 0.7, "down", 2.1), voted(Hold, 0.5, "flat", 2.2),
       voted(Sell, 0.6, "down too", 2.3)},
      {failed(), voted(Buy, 0.4, "up", 3.2), voted(Sell, 0.8, "down", 3.3)},
  };
  // The scripts rotate with the row number, so rows 0, 3, 6 and so on use the first one, and each
  // script serves eight of the 24 composites.
  for (std::size_t i = 0; i < rows().size(); ++i) {
    const Row& want = rows()[i];
    // Exactly the minimum, which together with the test one candle below it pins the limit from
    // both sides.
    const auto candles = from_closes(constant(want.minimum, 100.0));
    // The empty map and the defaults lead to the same expectation for templates with placeholders,
    // but not for a starred member, which gets {} in one case and the full map in the other.
    for (const ParamMap& given : {ParamMap{}, defaults_of(want), changed_keys(want)}) {
      // A fresh spy for each map is needed, because the answer is chosen by the number of calls so
      // far; a reused one would run out of script after three.
      Spy spy;
      spy.answers.assign(scripts[i % 3].begin(), scripts[i % 3].end());
      // The changed keys set periods of 1000 and more on as few as 20 candles, and the members
      // must still be called: the minimum belongs to the row and does not grow with the
      // parameters.
      const Signal s = analyze_composite(spied(composite_rows()[i], spy), candles, given);
      const std::vector<std::string> expected{expected_call(want, want.members[0], given),
                                              expected_call(want, want.members[1], given),
                                              expected_call(want, want.members[2], given)};
      // Comparing the whole list also fails on a fourth call or a skipped member.
      EXPECT_EQ(spy.calls, expected) << want.name << " given " << describe_map(given);
      // Comparing address and length proves that a member sees the caller's candles in full,
      // neither a copy nor a shortened window.
      for (std::span<const Candle> handed : spy.candles) {
        EXPECT_TRUE(handed.data() == candles.data() && handed.size() == candles.size()) << want.name;
      }
      // The expectation comes from aggregate_votes itself, so this does not test the voting rules.
      // It shows that the composite passes its name and the three answers on unchanged and in call
      // order.
      EXPECT_EQ(s, aggregate_votes(want.name, scripts[i % 3])) << want.name;
    }
  }
}

// The expected texts are written out by hand here, so a mistake in expected_call cannot hide a
// wrong mapping.
TEST(CompositeRows, ChangedKeysAsTheExamplesShowThem) {
  const auto calls = [](Composite c) {
    // The enum value serves as the index into both tables, which holds as long as their order
    // matches the enum.
    const Row& want = rows()[static_cast<std::size_t>(c)];
    Spy spy;
    analyze_composite(spied(composite_rows()[static_cast<std::size_t>(c)], spy),
                      from_closes(constant(want.minimum, 100.0)), changed_keys(want));
    return spy.calls;
  };
  EXPECT_EQ(calls(Composite::WaveRider),
            (std::vector<std::string>{
                "macd {fast_period=1000, signal_period=1002, slow_period=1001}",
                "stochastic {d_period=1004, k_period=1003, overbought=1005, oversold=1006}",
                "bollinger_bands {period=1007, std_dev_multiplier=1008}"}));
  // macd_fast is second in this composite's list, hence 1001, and macd_slow third. The signal
  // period stays 9 because the composite has no key for it.
  EXPECT_EQ(calls(Composite::ScalpMaster)[1], "macd {fast_period=1001, signal_period=9, slow_period=1002}");
  // The map holds no atr_period at all, unlike the other Keltner members, which get a fixed 10.
  EXPECT_EQ(calls(Composite::SqueezeHunter)[1], "keltner_channel {ema_period=1002, multiplier=1003}");
  // The first and third members get the caller's map with the unknown key "extra" still in it,
  // while the second gets fixed values only.
  EXPECT_EQ(calls(Composite::IctStructure),
            (std::vector<std::string>{"order_blocks {extra=7, lookback=1000, swing_lookback=1002, tolerance=1001}",
                                      "fair_value_gap {lookback=20, min_gap_pct=0.0005}",
                                      "break_of_structure {extra=7, lookback=1000, swing_lookback=1002, "
                                      "tolerance=1001}"}));
  // The single lookback key, fourth in the list and so 1003, feeds both divergence members.
  EXPECT_EQ(calls(Composite::DivergenceForce)[0], "rsi_divergence {lookback=1003, rsi_period=1000}");
  EXPECT_EQ(calls(Composite::DivergenceForce)[1],
            "macd_divergence {fast_period=1001, lookback=1003, signal_period=9, slow_period=1002}");
  // adx_period is third in this list, giving 1002, while the threshold stays 20.
  EXPECT_EQ(calls(Composite::RegimeFilter)[1], "adx {period=1002, trend_threshold=20}");
  EXPECT_EQ(calls(Composite::PowerCloud)[2], "keltner_channel {atr_period=10, ema_period=1004, multiplier=1005}");
}

// Uses maps with only a key or two, so the keys left out must fall back on the composite's
// defaults one by one, not as a whole map.
TEST(CompositeRows, MacdSignalReachesOnlyTheMapsThatReadIt) {
  // Serves any composite and map, the Keltner case below included. The spy has no script, so each
  // member answers with an invalid result, which does not matter because only the calls are read.
  const auto macd_call = [](Composite c, const ParamMap& given) {
    Spy spy;
    const CompositeRow& row = composite_rows()[static_cast<std::size_t>(c)];
    analyze_composite(spied(row, spy), from_closes(constant(row.minimum, 100.0)), given);
    return spy.calls;
  };
  EXPECT_EQ(macd_call(Composite::WaveRider, {{"macd_signal", 5}})[0],
            "macd {fast_period=12, signal_period=5, slow_period=26}");
  // The same key is ignored here: ScalpMaster does not read macd_signal, and its MACD member keeps
  // the fixed 9.
  EXPECT_EQ(macd_call(Composite::ScalpMaster, {{"macd_signal", 5}})[1],
            "macd {fast_period=12, signal_period=9, slow_period=26}");
  // "atr_period" belongs to the ATR-trailing map, never to a Keltner map.
  EXPECT_EQ(macd_call(Composite::SignalMatrix, {{"atr_period", 3}, {"keltner_period", 30}})[2],
            "keltner_channel {atr_period=10, ema_period=30, multiplier=2}");
}

// Swing 100 to 110 over twenty bars, closing at 103.8: the two Fibonacci
// types answer differently here.
std::vector<Candle> fib_swing() {
  // The flat closes of 106 are only a base; the three edits below set the swing. The last close of
  // 103.8 lies 0.02 from 103.82, the 61.8% retracement of the fall from 110 to 100.
  std::vector<double> closes(20, 106.0);
  auto candles = from_closes(closes);
  candles[0].high = 110;
  candles[18].low = 100;
  // Changes the close alone, so this bar's high and low stay as the helper made them for 106.
  candles[19].close = 103.8;
  return candles;
}

// The recorded calls cannot show this difference, because both composites label the member
// "fibonacci". The real calls are run instead and compared with each type's own answer.
TEST(CompositeRows, PatternMasterCallsThePlainFibonacciAndLevelArchitectTheEnhanced) {
  const auto candles = fib_swing();
  const ParamMap map{{"window", 20}, {"tolerance", 0.0005}};
  const Signal plain = FibonacciStrategy{}.analyze(candles, map);
  const Signal enhanced = FibonacciEnhancedStrategy{}.analyze(candles, map);
  // Without a difference between the two types, both checks at the end would pass for either
  // wiring.
  ASSERT_NE(plain, enhanced);
  const auto& pattern = composite_rows()[static_cast<std::size_t>(Composite::PatternMaster)];
  const auto& level = composite_rows()[static_cast<std::size_t>(Composite::LevelArchitect)];
  // The Fibonacci member is second in PatternMaster but first in LevelArchitect, hence the
  // different indices.
  EXPECT_EQ(pattern.members[1].call(candles, map), plain);
  EXPECT_EQ(level.members[0].call(candles, map), enhanced);
}

}  // namespace
