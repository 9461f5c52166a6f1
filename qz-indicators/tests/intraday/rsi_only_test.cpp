/*
 * Checks RsiOnlyStrategy and find_swing_pivots on short bar lists whose swings can be followed by
 * hand. Price lists become one-minute candles, fixture_r serves as the reference up trend and
 * mirrored turns it into a down trend, while run fills in short periods so that 18 bars are
 * enough. Results are read through describe and through the metadata, which exposes the state,
 * impulse and zone behind a decision. The pivot search is also tested by itself, against fixed
 * lists and against naive_pivots, a direct form of the definition.
 */
#include "qz_indicators/intraday.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candles.hpp"
#include "intraday/minute_candles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing::minutes;

namespace {

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

std::vector<Candle> bars(const std::vector<double>& highs, const std::vector<double>& lows,
                         const std::vector<double>& closes) {
  // The lists must be equally long, since highs alone sets the count. Each open takes the close's
  // value, and a bar's place in the list is the index that pivots and metadata report.
  std::vector<Candle> out;
  for (std::size_t i = 0; i < highs.size(); ++i) {
    out.push_back(Candle{qz::core::from_unix(t::kDay + 60 * static_cast<std::int64_t>(i)), closes[i], highs[i],
                         lows[i], closes[i], std::nullopt, std::nullopt});
  }
  return out;
}

std::vector<Candle> midpoints(const std::vector<double>& highs, const std::vector<double>& lows) {
  std::vector<double> closes;
  // The midpoint keeps the close inside its bar, for tests that look at swings and not at
  // particular closes.
  for (std::size_t i = 0; i < highs.size(); ++i) closes.push_back((highs[i] + lows[i]) / 2);
  return bars(highs, lows, closes);
}

// Fixture R: swing lows 10 (bar 2) and 12 (bar 8), swing highs 20 (bar 5) and
// 25 (bar 11), then a pullback closing at 15 inside the 50-78.6% zone.
std::vector<Candle> fixture_r() {
  // The impulse from 10 to 25 spans 15, which puts the 50% line at 17.5 and the 78.6% line at
  // 13.21, with the close of 15 between them. The bars after the 25 high form no new swing low, so
  // 12 stays the protective one.
  return bars({14, 13, 12, 15, 18, 20, 18, 16, 14, 19, 22, 25, 23, 21, 19, 18, 17, 16},
              {12, 11, 10, 13, 15, 17, 15, 13, 12, 16, 19, 22, 20, 18, 16, 15, 14.5, 14.2},
              {13, 12, 11, 14, 17, 19, 16, 14, 13, 18, 21, 24, 21, 19, 17, 16, 15.5, 15});
}

// Fixture R upside down: a down trend with a pullback up to 25.
std::vector<Candle> mirrored(std::vector<Candle> c) {
  // Reflection swaps the extremes: the new high has to come from the old low and the new low from
  // the old high, or highs would lie under lows. The close 15 becomes 25, and the protective low
  // 12 becomes a high of 28.
  for (auto& k : c) k = Candle{k.time, 40 - k.open, 40 - k.low, 40 - k.high, 40 - k.close, {}, {}};
  return c;
}

// Under the default periods of 14 and 10 the strategy asks for 62 candles; these bring the minimum
// down to the 18 of fixture R.
const ParamMap kFast{{"rsi_period", 2}, {"pivot_lookback", 2}};

Signal run(const std::vector<Candle>& candles, ParamMap overrides = {}) {
  // try_emplace keeps a key that is already there, so a row's own period or lookback wins over
  // kFast, and kFast wins over the strategy's defaults.
  for (const auto& [k, v] : kFast) overrides.try_emplace(k, v);
  return t::through_defaults(RsiOnlyStrategy{}, candles, overrides);
}

// The stop is the protective low 12 less 2 pips of 0.1. That risks 3.2, and twice as much above 15
// is the target 21.4.
const std::string kBuy =
    "buy 15 sl=11.8000 tp=21.4000 conf=- RSI-ONLY/- | RSI-Only BUY: Uptrend (HH/HL) + RSI 5.8 ≤ 30 + price in "
    "50.0–78.6% fib zone +meta";

TEST(RsiOnly, FixtureRBuys) {
  const Signal s = run(fixture_r());
  EXPECT_EQ(t::describe(s), kBuy);
  // The signal's level carries the RSI, not a price. Smoothed Wilder's way over 2 bars, the
  // average gain ends near 0.0454 and the average loss near 0.7371, so the RSI is 100 x 0.0454 /
  // 0.7825.
  EXPECT_NEAR(*s.signal->level, 5.81, 0.005);
  const auto& m = *s.metadata;
  EXPECT_EQ(m.size(), 13u) << m.dump();
  EXPECT_EQ(m.at("rsi_only"), true);
  EXPECT_EQ(m.at("rsi_only_state"), "Uptrend");
  EXPECT_EQ(m.at("rsi_only_rsi"), *s.signal->level);
  EXPECT_EQ(m.at("rsi_only_overbought"), 70.0);
  EXPECT_EQ(m.at("rsi_only_oversold"), 30.0);
  EXPECT_EQ(m.at("rsi_only_pivot_count"), 4);
  EXPECT_EQ(m.at("rsi_only_pivot_lookback"), 2);
  // Comparing the dumped text pins number types as well as values: the index prints as an integer,
  // the price as 12.0.
  EXPECT_EQ(m.at("rsi_only_protective").dump(), R"({"bar_index":8,"is_high":false,"price":12.0})");
  EXPECT_EQ(m.at("rsi_only_impulse").dump(),
            R"({"end_index":11,"end_price":25.0,"is_motive_up":true,"start_index":2,"start_price":10.0})");
  EXPECT_EQ(m.at("rsi_only_pip_size"), 0.1);
  EXPECT_EQ(m.at("rsi_only_rr"), 2.0);
  EXPECT_TRUE(m.at("rsi_only_rr").is_number_float());

  struct Level {
    const char* key;
    double expected;
  };
  // Ratios are taken down from the swing high: 25 - 0.236 x 15 = 21.46.
  const Level levels[] = {{"0.236", 21.46}, {"0.382", 19.27},    {"0.500", 17.5},    {"0.618", 15.73},
                          {"0.786", 13.21}, {"swing_low", 10.0}, {"swing_high", 25.0}};
  const auto& fib = m.at("rsi_only_fib_levels");
  EXPECT_EQ(fib.size(), 7u);
  for (const auto& l : levels) {
    EXPECT_NEAR(fib.at(l.key).get<double>(), l.expected, 1e-9) << l.key;
  }
  const auto& zone = m.at("rsi_only_fib_zone");
  ASSERT_EQ(zone.size(), 2u);
  // The lower price comes first, so element 0 belongs to the deeper fraction, 0.786, and element 1
  // to 0.5.
  EXPECT_NEAR(zone[0].get<double>(), 13.21, 1e-9);
  EXPECT_NEAR(zone[1].get<double>(), 17.5, 1e-9);
}

TEST(RsiOnly, EmptyMapEqualsDefaults) {
  const RsiOnlyStrategy s;
  // Seventy bars clear the default minimum of 62; a shorter list would only compare two error
  // texts.
  const auto candles = midpoints(std::vector<double>(70, 11), std::vector<double>(70, 10));
  EXPECT_EQ(s.analyze(candles, {}), s.analyze(candles, s.default_params()));
  EXPECT_EQ(s.default_params(), (ParamMap{{"rsi_period", 14},
                                          {"rsi_overbought", 70},
                                          {"rsi_oversold", 30},
                                          {"pivot_lookback", 10},
                                          {"fib_pullback_low", 0.5},
                                          {"fib_pullback_high", 0.786},
                                          {"rsi_only_sl_pips", 0},
                                          {"rsi_only_rr", 2},
                                          {"rsi_only_pip_size", 0},
                                          {"rsi_only_sl_buffer_pips", 2}}))
      << "the symbol tag is read but not offered";
}

// Variants of fixture R: the parameters' floors and clamps, the pip from the
// symbol tag, and the holds.
TEST(RsiOnly, VariantsOfR) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    ParamMap params;
    std::string expected;
  };
  auto r17 = fixture_r();
  r17.pop_back();
  auto high_close = fixture_r();
  // 18 is above the zone's upper edge of 17.5. The RSI also jumps to about 73 here, yet the
  // expected hold names the zone, so the zone is tested before the RSI.
  high_close.back() = Candle{high_close.back().time, 18, 18.2, 14.2, 18, {}, {}};
  // A close under the protective low: the stop falls back to 20 pips.
  auto under_protective = fixture_r();
  // 11 is below the zone's 13.21, but a fib_pullback_high of 1 stretches the zone down to 10 and
  // lets it buy. The low of 10.8 does not end the up trend: a pivot needs two later bars, and this
  // is the last one.
  under_protective.back() = Candle{under_protective.back().time, 11, 11.5, 10.8, 11, {}, {}};
  const std::string hold = "hold 15 sl=- tp=- conf=- -/- | RSI-Only HOLD: ";
  const std::string reason = "RSI-Only BUY: Uptrend (HH/HL) + RSI 5.8 ≤ 30 + price in 50.0–78.6% fib zone +meta";
  // The symbol tag changes just the pip. At 0.01 the stop is 12 - 0.02 = 11.98 and the target 15 +
  // 2 x 3.02 = 21.04; at 0.0001 they are 11.9998 and 21.0004. Tags are truncated toward zero
  // before the lookup, so 1.9 acts as 1 and -0.9 as 0. A reward ratio of 0 is raised to 0.1, which
  // gives 15 + 0.1 x 3.2 = 15.32.
  const Row rows[] = {
      {"17 candles", r17, {}, "invalid: RsiOnly requires at least 18 candles, got 17"},
      {"an enormous lookback saturates", fixture_r(), {{"pivot_lookback", 1e300}},
       "invalid: RsiOnly requires at least 18446744073709551615 candles, got 18"},
      {"periods below 2 are used as 2", fixture_r(), {{"rsi_period", 1}, {"pivot_lookback", 0.5}}, kBuy},
      {"NaN periods are used as 2", fixture_r(), {{"rsi_period", kNaN}, {"pivot_lookback", kNaN}}, kBuy},
      {"not oversold", fixture_r(), {{"rsi_oversold", 0}}, hold + "Uptrend, RSI 5.8 not oversold +meta"},
      {"fractions swapped", fixture_r(), {{"fib_pullback_low", 0.9}, {"fib_pullback_high", 0.3}},
       "buy 15 sl=11.8000 tp=21.4000 conf=- RSI-ONLY/- | RSI-Only BUY: Uptrend (HH/HL) + RSI 5.8 ≤ 30 + price in "
       "30.0–90.0% fib zone +meta"},
      {"fractions clamped", fixture_r(), {{"fib_pullback_low", -3}, {"fib_pullback_high", 7}},
       "buy 15 sl=11.8000 tp=21.4000 conf=- RSI-ONLY/- | RSI-Only BUY: Uptrend (HH/HL) + RSI 5.8 ≤ 30 + price in "
       "0.0–100.0% fib zone +meta"},
      {"a NaN fraction leaves the price outside the zone", fixture_r(), {{"fib_pullback_low", kNaN}},
       hold + "Uptrend but price outside fib pullback zone +meta"},
      {"... on either end", fixture_r(), {{"fib_pullback_high", kNaN}},
       hold + "Uptrend but price outside fib pullback zone +meta"},
      {"close above the zone", high_close, {},
       "hold 18 sl=- tp=- conf=- -/- | RSI-Only HOLD: Uptrend but price outside fib pullback zone +meta"},
      {"close below the zone", under_protective, {},
       "hold 11 sl=- tp=- conf=- -/- | RSI-Only HOLD: Uptrend but price outside fib pullback zone +meta"},
      {"protective above the close: 20 pips", under_protective, {{"fib_pullback_high", 1}},
       "buy 11 sl=9.0000 tp=15.0000 conf=- RSI-ONLY/- | RSI-Only BUY: Uptrend (HH/HL) + RSI 1.6 ≤ 30 + price in "
       "50.0–100.0% fib zone +meta"},
      {"... or the stop pips given", under_protective, {{"fib_pullback_high", 1}, {"rsi_only_sl_pips", 5}},
       "buy 11 sl=10.5000 tp=12.0000 conf=- RSI-ONLY/- | RSI-Only BUY: Uptrend (HH/HL) + RSI 1.6 ≤ 30 + price in "
       "50.0–100.0% fib zone +meta"},
      {"tag 1 is USDJPY", fixture_r(), {{"rsi_only_symbol_tag", 1}},
       "buy 15 sl=11.9800 tp=21.0400 conf=- RSI-ONLY/- | " + reason},
      {"tag 2 is EURUSD", fixture_r(), {{"rsi_only_symbol_tag", 2}},
       "buy 15 sl=11.9998 tp=21.0004 conf=- RSI-ONLY/- | " + reason},
      {"tag 7 is EURUSD", fixture_r(), {{"rsi_only_symbol_tag", 7}},
       "buy 15 sl=11.9998 tp=21.0004 conf=- RSI-ONLY/- | " + reason},
      {"tag 1e300 is EURUSD", fixture_r(), {{"rsi_only_symbol_tag", 1e300}},
       "buy 15 sl=11.9998 tp=21.0004 conf=- RSI-ONLY/- | " + reason},
      {"tag -inf is EURUSD", fixture_r(), {{"rsi_only_symbol_tag", -kInf}},
       "buy 15 sl=11.9998 tp=21.0004 conf=- RSI-ONLY/- | " + reason},
      {"tag -0.9 truncates to 0", fixture_r(), {{"rsi_only_symbol_tag", -0.9}}, kBuy},
      {"tag 1.9 truncates to 1", fixture_r(), {{"rsi_only_symbol_tag", 1.9}},
       "buy 15 sl=11.9800 tp=21.0400 conf=- RSI-ONLY/- | " + reason},
      {"NaN tag is 0", fixture_r(), {{"rsi_only_symbol_tag", kNaN}}, kBuy},
      {"a pip size given wins over the tag", fixture_r(), {{"rsi_only_pip_size", 0.5}, {"rsi_only_symbol_tag", 2}},
       "buy 15 sl=11.0000 tp=23.0000 conf=- RSI-ONLY/- | " + reason},
      {"rr floored at 0.1", fixture_r(), {{"rsi_only_rr", 0}},
       "buy 15 sl=11.8000 tp=15.3200 conf=- RSI-ONLY/- | " + reason},
      {"buffer floored at 0", fixture_r(), {{"rsi_only_sl_buffer_pips", -5}},
       "buy 15 sl=12.0000 tp=21.0000 conf=- RSI-ONLY/- | " + reason},
      {"an infinite buffer leaves stop and target out", fixture_r(), {{"rsi_only_sl_buffer_pips", kInf}},
       "buy 15 sl=- tp=- conf=- RSI-ONLY/- | " + reason},
  };
  for (const auto& row : rows) {
    const Signal s = run(row.candles, row.params);
    EXPECT_EQ(t::describe(s), row.expected) << row.name;
    // Holds carry the full metadata and an RSI level too, while an invalid result has no metadata
    // to dereference.
    if (s.valid) {
      EXPECT_EQ(s.metadata->size(), 13u) << row.name;
      EXPECT_TRUE(s.signal->level) << row.name;
    }
  }
  // The metadata reports the ratio in use after the floor, not the 0 passed in.
  EXPECT_EQ(run(fixture_r(), {{"rsi_only_rr", 0}}).metadata->at("rsi_only_rr"), 0.1);
  EXPECT_EQ(run(fixture_r(), {{"rsi_only_symbol_tag", 1}}).metadata->at("rsi_only_pip_size"), 0.01);
  // Swapped fractions are put in order before use: the edges are 25 - 0.9 x 15 = 11.5 and 25 - 0.3
  // x 15 = 20.5.
  const auto swapped = run(fixture_r(), {{"fib_pullback_low", 0.9}, {"fib_pullback_high", 0.3}});
  EXPECT_NEAR(swapped.metadata->at("rsi_only_fib_zone")[0].get<double>(), 11.5, 1e-9);
  EXPECT_NEAR(swapped.metadata->at("rsi_only_fib_zone")[1].get<double>(), 20.5, 1e-9);
  // Each fraction feeds one edge. The low fraction sets the upper price, so a NaN there turns
  // element 1 into null and leaves 13.21 in place.
  const auto nan_zone = run(fixture_r(), {{"fib_pullback_low", kNaN}}).metadata->at("rsi_only_fib_zone");
  EXPECT_NEAR(nan_zone[0].get<double>(), 13.21, 1e-9);
  EXPECT_TRUE(nan_zone[1].is_null());
}

TEST(RsiOnly, MirrorSells) {
  // Gains and losses trade places, so the RSI becomes 100 - 5.8 = 94.2. The stop goes above the
  // protective high, 28 + 0.2, and the target is 25 - 2 x 3.2 = 18.6.
  Signal s = run(mirrored(fixture_r()));
  EXPECT_EQ(t::describe(s),
            "sell 25 sl=28.2000 tp=18.6000 conf=- RSI-ONLY/- | RSI-Only SELL: Downtrend (LH/LL) + RSI 94.2 ≥ 70 + "
            "price in 50.0–78.6% fib zone +meta");
  const auto& m = *s.metadata;
  EXPECT_EQ(m.at("rsi_only_state"), "Downtrend");
  EXPECT_EQ(m.at("rsi_only_protective").dump(), R"({"bar_index":8,"is_high":true,"price":28.0})");
  EXPECT_EQ(m.at("rsi_only_impulse").dump(),
            R"({"end_index":11,"end_price":15.0,"is_motive_up":false,"start_index":2,"start_price":30.0})");
  EXPECT_NEAR(m.at("rsi_only_fib_levels").at("0.236").get<double>(), 26.46, 1e-9) << "measured down from the high";
  // Unlike the level table, the zone is measured up from the swing low in a down trend: 15 + 0.5 x
  // 15 = 22.5 and 15 + 0.786 x 15 = 26.79. Zone edges therefore do not match the table's entries
  // for the same ratios.
  EXPECT_NEAR(m.at("rsi_only_fib_zone")[0].get<double>(), 22.5, 1e-9);
  EXPECT_NEAR(m.at("rsi_only_fib_zone")[1].get<double>(), 26.79, 1e-9);

  s = run(mirrored(fixture_r()), {{"rsi_overbought", 100}});
  EXPECT_EQ(s.signal->reason, "RSI-Only HOLD: Downtrend, RSI 94.2 not overbought");
  EXPECT_FALSE(s.signal->setup);
}

TEST(RsiOnly, FlatCandlesSearch) {
  auto flat = [](std::size_t n) { return midpoints(std::vector<double>(n, 11), std::vector<double>(n, 10)); };
  const RsiOnlyStrategy strategy;
  // analyze is called without run, so kFast does not apply and the default periods set the
  // minimum.
  EXPECT_EQ(t::describe(strategy.analyze(flat(61), {})), "invalid: RsiOnly requires at least 62 candles, got 61");
  const Signal s = strategy.analyze(flat(62), {});
  EXPECT_EQ(t::describe(s), "hold 10.5 sl=- tp=- conf=- -/- | RSI-Only HOLD: no confirmed trend +meta");
  EXPECT_EQ(s.signal->level, 100.0) << "a flat RSI reads 100";
  const auto& m = *s.metadata;
  EXPECT_EQ(m.at("rsi_only_state"), "Searching");
  // Pivots are strict extremes, so equal neighbours rule each other out. The values that depend on
  // pivots are then present as null, not left out of the metadata.
  EXPECT_EQ(m.at("rsi_only_pivot_count"), 0);
  EXPECT_EQ(m.at("rsi_only_pivot_lookback"), 10);
  for (const char* key : {"rsi_only_impulse", "rsi_only_protective", "rsi_only_fib_levels", "rsi_only_fib_zone"}) {
    EXPECT_TRUE(m.at(key).is_null()) << key;
  }
}

// The swing state through the pivots each bar list gives (lookback 2).
TEST(RsiOnly, SwingStates) {
  // The first twelve bars of fixture R, ending on the 25 high. That bar becomes a pivot only when
  // two lower bars follow, which the tails in the rows supply.
  const std::vector<double> r_highs{14, 13, 12, 15, 18, 20, 18, 16, 14, 19, 22, 25};
  const std::vector<double> r_lows{12, 11, 10, 13, 15, 17, 15, 13, 12, 16, 19, 22};
  const auto then = [](std::vector<double> a, std::vector<double> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Row {
    const char* name;
    std::vector<double> highs, lows;
    const char* state;
    const char* protective;
    const char* impulse;
  };
  // In the first two rows bar 14 is a new swing low, at 12 or at 11, judged against the protective
  // 12. The third has highs at bars 2 and 5 and lows at bars 8 and 11, so its impulse starts at
  // index 11 and ends at 5: a start index may be the larger one. The fourth has the same lows, but
  // both its swing highs are 20.
  const Row rows[] = {
      {"a later low equal to the protective one replaces it", then(r_highs, {23, 20, 17, 20, 23, 24, 24.5}),
       then(r_lows, {20, 16, 12, 16, 20, 21, 21.5}), "Uptrend", R"({"bar_index":14,"is_high":false,"price":12.0})",
       R"({"end_index":11,"end_price":25.0,"is_motive_up":true,"start_index":2,"start_price":10.0})"},
      {"a lower one ends the trend", then(r_highs, {23, 20, 17, 20, 23, 24, 24.5}),
       then(r_lows, {20, 16, 11, 16, 20, 21, 21.5}), "Searching", "null", "null"},
      {"highs before lows: the impulse starts at the last low",
       {15, 17, 20, 18, 19, 25, 21, 17, 14, 16, 16.5, 16, 17, 19, 20, 21, 22, 23},
       {13, 14, 16, 15, 18, 21, 17, 13, 10, 13, 15, 12, 14, 16, 17, 18, 19, 20}, "Uptrend",
       R"({"bar_index":11,"is_high":false,"price":12.0})",
       R"({"end_index":5,"end_price":25.0,"is_motive_up":true,"start_index":11,"start_price":12.0})"},
      {"equal highs make no trend", {15, 17, 20, 18, 19, 20, 19.5, 17, 14, 16, 16.5, 16, 17, 19, 20, 21, 22, 23},
       {13, 14, 16, 15, 18, 17, 17, 13, 10, 13, 15, 12, 14, 16, 17, 18, 19, 20}, "Searching", "null", "null"},
  };
  for (const auto& row : rows) {
    const Signal s = run(midpoints(row.highs, row.lows));
    // The metadata is dereferenced next, so an invalid result has to end the test here.
    ASSERT_TRUE(s.valid) << row.name << ": " << t::describe(s);
    const auto& m = *s.metadata;
    EXPECT_EQ(m.at("rsi_only_state"), row.state) << row.name;
    EXPECT_EQ(m.at("rsi_only_protective").dump(), row.protective) << row.name;
    EXPECT_EQ(m.at("rsi_only_impulse").dump(), row.impulse) << row.name;
  }
}

// The strict extremes of the lookback bars on each side, one bar at a time.
std::vector<SwingPivot> naive_pivots(const std::vector<Candle>& c, std::size_t L) {
  std::vector<SwingPivot> out;
  // With 2 x L bars or fewer, no bar has L neighbours on both sides.
  if (c.size() <= 2 * L) return out;
  for (std::size_t i = L; i + L < c.size(); ++i) {
    bool high = true, low = true;
    for (std::size_t j = i - L; j <= i + L; ++j) {
      if (j == i) continue;
      // A comparison with NaN is false, so one NaN high in the window rules out a high pivot. Lows
      // are judged separately and are not affected by it.
      high = high && c[i].high > c[j].high;
      low = low && c[i].low < c[j].low;
    }
    // A bar that is both gives its high first; the vector comparisons depend on this order.
    if (high) out.push_back({i, c[i].high, true});
    if (low) out.push_back({i, c[i].low, false});
  }
  return out;
}

TEST(FindSwingPivots, FixtureR) {
  EXPECT_EQ(find_swing_pivots(fixture_r(), 2),
            (std::vector<SwingPivot>{{2, 10, false}, {5, 20, true}, {8, 12, false}, {11, 25, true}}));
  EXPECT_TRUE(find_swing_pivots(fixture_r(), 9).empty()) << "18 candles are not more than 2 x 9";
  // At lookback 3 a pivot needs three bars before it, and bar 2 has two.
  EXPECT_EQ(find_swing_pivots(fixture_r(), 3),
            (std::vector<SwingPivot>{{5, 20, true}, {8, 12, false}, {11, 25, true}}))
      << "bar 2 is too near the start";
  // Lookback 0: every bar is both.
  const auto r = fixture_r();
  const auto zero = find_swing_pivots(std::vector<Candle>(r.begin(), r.begin() + 2), 0);
  EXPECT_EQ(zero, (std::vector<SwingPivot>{{0, 14, true}, {0, 12, false}, {1, 13, true}, {1, 11, false}}));
  EXPECT_TRUE(find_swing_pivots({}, 0).empty());
}

// The deque walk against the definition on rough walks, with ties from
// rounding and a few not-a-number prices.
TEST(FindSwingPivots, MatchesTheDefinition) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const auto closes = qz::indicators::testing::random_walk(600, seed);
    std::vector<Candle> c;
    for (std::size_t i = 0; i < closes.size(); ++i) {
      const double x = std::round(closes[i] * 20) / 20;  // ties on purpose
      c.push_back(Candle{qz::core::from_unix(t::kDay + 60 * static_cast<std::int64_t>(i)), x, x + 0.05 * (i % 3),
                         x - 0.05 * (i % 2), x, {}, {}});
    }
    // The NaN high blocks high pivots at bars within the lookback of 100, and the NaN low does the
    // same for lows around 300. The infinite high beats its neighbours, so bar 450 is a pivot
    // wherever its window fits.
    c[100].high = kNaN;
    c[300].low = kNaN;
    c[450].high = kInf;
    // Of 600 bars, lookback 299 leaves bars 299 and 300 to judge, and 300 leaves none. At lookback
    // 0 naive_pivots would report the NaN prices themselves, and NaN does not compare equal even
    // to itself.
    for (std::size_t L : {1u, 2u, 3u, 7u, 25u, 299u, 300u}) {
      EXPECT_EQ(find_swing_pivots(c, L), naive_pivots(c, L)) << "seed " << seed << " lookback " << L;
    }
  }
}

}  // namespace
