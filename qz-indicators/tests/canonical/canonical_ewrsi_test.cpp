/*
 * Runs CanonicalEwrsiStrategy on candles read from a file and on seeded walks, and tests its stop
 * rule and its bar motion measures on their own. Candidates below the minimum confidence are not
 * counted as entries; the setup filter then thins the entries, and one becomes the signal only if
 * it is recent enough and newer than last_signal_ts. The metadata keeps the filtered entries even
 * when the signal is invalid. Expected texts spell prices out in full, so changing the order of a
 * calculation can alter their last digits.
 */
#include "canonical/canonical.hpp"
#include "qz_indicators/waves.hpp"

#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

const double kNan = std::nan("");

TEST(CanonicalStopLoss, ClampedLevelOrFixedDistance) {
  // With no fixed stop the level and ATR count, but the result is held between 0.2 % and 0.5 % of
  // the entry.
  const CanonicalConfig plain{};
  CanonicalConfig fixed{};
  // A distance in price, not in pips.
  fixed.fixed_sl = 1.5;
  struct Row {
    const char* name;
    EntrySide side;
    // A reference, so plain and fixed must outlive the rows.
    const CanonicalConfig& config;
    double level, atr, entry;
    std::optional<double> expected;
  };
  // Level 99 with ATR 4 would lie more than 1 away, so the buy stop is held at 99.5; level 100 is
  // the entry itself and is pushed out to 99.8. The fixed rows pass level 50 and ATR 9 to show
  // that neither is used: 100 - 1.5 and -5 + 1.5. A share of a negative or non-finite entry makes
  // no usable distance, so only the fixed rule still answers for -5.
  const Row rows[] = {
      {"buy at its level", EntrySide::Buy, plain, 99.75, 0, 100, 99.75},
      {"buy held at 0.5 %", EntrySide::Buy, plain, 99, 4, 100, 99.5},
      {"buy held at 0.2 %", EntrySide::Buy, plain, 100, 0, 100, 99.8},
      {"sell with the ATR buffer", EntrySide::Sell, plain, 100.25, 1, 100, 100.5},
      {"negative entry: no stop", EntrySide::Buy, plain, 99, 0, -5, std::nullopt},
      {"NaN entry: no stop", EntrySide::Sell, plain, 99, 0, kNan, std::nullopt},
      {"infinite entry: no stop", EntrySide::Sell, plain, 99, 0, std::numeric_limits<double>::infinity(), std::nullopt},
      {"fixed distance, buy", EntrySide::Buy, fixed, 50, 9, 100, 98.5},
      {"fixed distance, sell, any entry", EntrySide::Sell, fixed, 50, 9, -5, -3.5},
  };
  for (const auto& row : rows) {
    const auto stop = canonical_stop_loss(row.side, row.config, row.level, row.atr, row.entry);
    // Stops at the first mismatch; otherwise the comparison below could dereference an empty
    // expected value.
    ASSERT_EQ(stop.has_value(), row.expected.has_value()) << row.name;
    if (stop) {
      EXPECT_NEAR(*stop, *row.expected, 1e-12)
          << row.name << ": level " << row.level << " atr " << row.atr << " entry " << row.entry << ", expected "
          << *row.expected << ", computed " << *stop;
    }
  }
}

// F1 with `extra` flat candles at 2011 appended.
std::vector<Candle> f1(std::size_t extra = 0) {
  auto c = t::read_csv("f1.csv");
  // The size grows with each append, so the new candles carry on the numbering of the file's 84.
  for (std::size_t k = 0; k < extra; ++k) c.push_back(t::flat(c.size(), 2011));
  return c;
}

TEST(CanonicalEwrsi, Outcomes) {
  // The stop is the closest one allowed, 2011.5 x 1.002 = 2015.523, and tp repeats the first rung
  // of the ladder. The confidence of 0.55 is just above the default minimum of 0.5.
  const std::string sell =
      "valid | sell 2011.5 | W3 fade ext 190.0% + RSI 71.5 — Sell | sl 2015.523 tp 2009.017 "
      "ladder [2009.017, 2008.25, 2007.483] conf 0.55 EndOfSubW3Fade | canonical_ewrsi: 1 entries (1 after filter)";
  const auto full = f1();
  // One candle short of the 64 that the default periods of 14 ask for.
  const auto first_63 = std::vector<Candle>(full.begin(), full.begin() + 63);
  // The entry is on F1's last bar, so three more bars keep it among the last four and a fourth
  // pushes it out. last_signal_ts must be earlier than the entry: 1700004979.9 cut to ...979 lets
  // it through, rounding up would not. Thirty pips of 0.1 are 3 points, and the rungs take 0.333,
  // 0.667 and all of them: 2010.501, 2009.499, 2008.5. The needed count grows with rsi_period, 64
  // for 14 and 70 for 20, and stays at its maximum for a huge period instead of wrapping round to
  // a small one.
  const std::vector<t::Case> rows = {
      {"F1", f1(), {}, sell},
      {"three more bars: still among the last four", f1(3), {}, sell},
      {"four more bars: too old", f1(4), {}, "invalid | canonical_ewrsi: 1 entries (1 after filter)"},
      {"last_signal_ts at the entry's time", f1(), {{"last_signal_ts", 1700004980}},
       "invalid | canonical_ewrsi: 1 entries (1 after filter)"},
      {"last_signal_ts drops its fraction", f1(), {{"last_signal_ts", 1700004979.9}}, sell},
      {"last_signal_ts NaN reads 0", f1(), {{"last_signal_ts", kNan}}, sell},
      {"last_signal_ts far beyond saturates", f1(), {{"last_signal_ts", 1e300}},
       "invalid | canonical_ewrsi: 1 entries (1 after filter)"},
      {"fixed take profit", f1(), {{"fixed_tp_pips", 30}},
       "valid | sell 2011.5 | W3 fade ext 190.0% + RSI 71.5 — Sell | sl 2015.523 tp 2010.501 "
       "ladder [2010.501, 2009.499, 2008.5] conf 0.55 EndOfSubW3Fade | canonical_ewrsi: 1 entries (1 after filter)"},
      {"fixed stop", f1(), {{"fixed_sl_pips", 15}},
       "valid | sell 2011.5 | W3 fade ext 190.0% + RSI 71.5 — Sell | sl 2013 tp 2009.017 "
       "ladder [2009.017, 2008.25, 2007.483] conf 0.55 EndOfSubW3Fade | canonical_ewrsi: 1 entries (1 after filter)"},
      {"an infinite fixed stop is left out", f1(), {{"fixed_sl_pips", 1e308}, {"pip_size", 10}},
       "valid | sell 2011.5 | W3 fade ext 190.0% + RSI 71.5 — Sell | sl - tp 2009.017 "
       "ladder [2009.017, 2008.25, 2007.483] conf 0.55 EndOfSubW3Fade | canonical_ewrsi: 1 entries (1 after filter)"},
      {"infinite fixed targets are left out", f1(), {{"fixed_tp_pips", 1e308}, {"pip_size", 10}},
       "valid | sell 2011.5 | W3 fade ext 190.0% + RSI 71.5 — Sell | sl 2015.523 tp - ladder - conf 0.55 "
       "EndOfSubW3Fade | canonical_ewrsi: 1 entries (1 after filter)"},
      {"confidence above the W3 fade's", f1(), {{"min_confidence", 0.56}},
       "invalid | canonical_ewrsi: 0 entries (0 after filter)"},
      {"63 candles", first_63, {}, "invalid | canonical_ewrsi: need ≥ 64 candles, got 63 | no metadata"},
      {"periods bound below at 2: 52 candles suffice", std::vector<Candle>(full.begin(), full.begin() + 52),
       {{"rsi_period", 1.7}, {"atr_period", -4}}, "invalid | canonical_ewrsi: 0 entries (0 after filter)"},
      {"rsi_period 20.9 reads 20", first_63, {{"rsi_period", 20.9}},
       "invalid | canonical_ewrsi: need ≥ 70 candles, got 63 | no metadata"},
      {"an enormous period saturates", f1(), {{"rsi_period", 1e300}},
       "invalid | canonical_ewrsi: need ≥ 18446744073709551615 candles, got 84 | no metadata"},
  };
  t::expect_cases(CanonicalEwrsiStrategy{}, rows);
}

TEST(CanonicalEwrsi, MetadataOfF1) {
  const auto s = CanonicalEwrsiStrategy{}.analyze(f1(), {});
  ASSERT_TRUE(s.metadata);
  // Compares the complete object, so any added, dropped or changed key shows up here; the failure
  // message prints the computed metadata.
  EXPECT_EQ(*s.metadata, nlohmann::json::parse(t::read_text("f1_canonical_ewrsi.json"))) << t::metadata_text(s);
  // The entries stay in the metadata when the signal is too old.
  const auto old = CanonicalEwrsiStrategy{}.analyze(f1(4), {});
  // Four later flat bars must change neither the markers nor the trades, only whether the entry is
  // still a signal.
  EXPECT_EQ(old.metadata->at("entry_markers"), s.metadata->at("entry_markers"));
  EXPECT_EQ(old.metadata->at("trades"), s.metadata->at("trades"));
}

TEST(CanonicalEwrsi, MetadataWritesWhatCannotBeAPriceAsNull) {
  // Both inputs are finite, but 1e308 pips of size 10 overflow to inf, which is no price.
  const auto s = CanonicalEwrsiStrategy{}.analyze(f1(), {{"fixed_sl_pips", 1e308}, {"pip_size", 10}});
  const auto& trade = s.metadata->at("trades").at(0);
  EXPECT_TRUE(trade.at("sl").is_null());
  // An unusable stop does not take the targets with it.
  EXPECT_EQ(trade.at("tp1"), 2009.017);
  // The config reports the parameter as given, not the overflowed product.
  EXPECT_EQ(s.metadata->at("canonical").at("config").at("fixed_sl_pips"), 1e308);

  // The same overflow on the target side: all three rungs come from one distance and are lost
  // together.
  const auto t2 = CanonicalEwrsiStrategy{}.analyze(f1(), {{"fixed_tp_pips", 1e308}, {"pip_size", 10}});
  const auto& trade2 = t2.metadata->at("trades").at(0);
  EXPECT_TRUE(trade2.at("tp1").is_null() && trade2.at("tp2").is_null() && trade2.at("tp3").is_null()) << trade2.dump();
}

TEST(CanonicalEwrsi, ConfigAfterConversions) {
  // Each parameter here needs converting. A period of 1.7 or NaN becomes 2, the smallest allowed,
  // and a pip size of 0 becomes 1e-6. The switches split between 0.4 and 0.6: setup_filter 0.4
  // reads as all, while fib_mode 0.6 reads as wide. A NaN threshold is kept and written as null,
  // and so is a fixed stop left at its default of 0, which means none.
  const auto s = CanonicalEwrsiStrategy{}.analyze(
      f1(), {{"rsi_period", 1.7}, {"atr_period", kNan}, {"setup_filter", 0.4}, {"fib_mode", 0.6}, {"pip_size", 0},
             {"fixed_tp_pips", 15}, {"threshold_pct", kNan}});
  EXPECT_EQ(qz::core::json::to_string(s.metadata->at("canonical").at("config")),
            R"({"atr_period":2,"fib_mode":"wide","fixed_sl_pips":null,"fixed_tp_pips":15.0,"min_confidence":0.5,)"
            R"("pip_size":1e-6,"rsi_period":2,"setup_filter":"all","threshold_pct":null})");
  // The other side of the split tested above with 0.4.
  const auto w3 = CanonicalEwrsiStrategy{}.analyze(f1(), {{"setup_filter", 0.6}});
  EXPECT_EQ(w3.metadata->at("canonical").at("config").at("setup_filter"), "w3fade");
}

TEST(CanonicalEwrsi, SeededWalk) {
  // Setup filter 0 lets every setup through and confidence 0 rejects none, so the counts show what
  // the detection finds.
  const ParamMap all{{"setup_filter", 0}, {"min_confidence", 0}};
  struct Row {
    const char* name;
    std::size_t n;
    ParamMap params;
    const char* summary;
    const char* counts;
  };
  // Both rows find 29 entries, so the default minimum confidence of 0.5 drops none of them. The
  // setup filter alone removes the four W5R, leaving 25.
  const Row rows[] = {
      {"every setup, any confidence", 3000, all, "canonical_ewrsi: 29 entries (29 after filter)", "W3F=25 W5R=4"},
      {"defaults keep the W3 fades", 3000, {}, "canonical_ewrsi: 29 entries (25 after filter)", "W3F=25"},
  };
  const CanonicalEwrsiStrategy strategy;
  for (const auto& row : rows) {
    const auto s = strategy.analyze(t::seeded(row.n), row.params);
    // The counts are read from error, which carries this summary and not just failures.
    EXPECT_EQ(s.error.value_or("-"), row.summary) << row.name;
    EXPECT_EQ(t::marker_counts(s), row.counts) << row.name;
    // Despite its name the total is taken after the filter: under the defaults it has to match the
    // 25 markers, not the 29 entries.
    EXPECT_EQ(s.metadata->at("canonical").at("total_entries"), s.metadata->at("entry_markers").size()) << row.name;
    // Without a fixed stop every stop lies 0.2 % to 0.5 % from its entry.
    for (const auto& trade : s.metadata->at("trades")) {
      const double entry = trade.at("entryPrice"), stop = trade.at("sl");
      // Taken as an absolute distance, so buys with a stop below and sells with a stop above share
      // one check.
      const double share = std::fabs(entry - stop) / entry;
      EXPECT_TRUE(share >= 0.002 - 1e-12 && share <= 0.005 + 1e-12) << row.name << ": " << trade.dump();
    }
  }
  // The W5 reversal at bar 803, taken as the signal when it is among the last four bars.
  const auto s = strategy.analyze(t::seeded(804), all);
  // Again the closest stop allowed: 1969.5 x 0.998 = 1965.561.
  EXPECT_EQ(t::describe(s),
            "valid | buy 1969.5 | W5 reversal ext 77% + RSI 10.6 + divergence — Buy | sl 1965.561 tp 1974.3705 "
            "ladder [1974.3705, 1977.3795, 1982.25] conf 0.65 EndOfSubW5Reversal | "
            "canonical_ewrsi: 5 entries (5 after filter)");
}

// Setups behind the full gate (RSI active, motion, the side's RSI turn), cut
// at their bar so that they are the signal. Checked by hand against the
// pivots: W2 at bar 377 falls 1958.7 -> 1954.4 -> 1956.6 (ratio 2.2 / 4.3,
// targets 1956.6 - 4.3 x 1, 1.618, 2.618); the B at 1281 falls
// 1956.2 -> 1952.2 -> 1954.6 (targets 1954.6 - 4 x 1, 1.236, 1.618); the C at
// 2225 rises 2028.4 -> 2032.4 -> 2030.6 -> 2035.2 (ratio 4.6 / 4, targets
// 2035.2 - 6.8 x 0.618, 1, 1.618); the W4 at 1208 falls 1944.2, 1939.7,
// 1942, 1928, 1934.8 (ratio 6.8 / 14, W3 / W1 14 / 4.5, targets
// 1934.8 - 18.5 x 0.618, 1, 1.618).
TEST(CanonicalEwrsi, GatedSetups) {
  // The length puts bar 2225, the latest setup used from this walk, at the very end; the earlier
  // setups are reached by cutting.
  const auto brisk = t::seeded(2226, {1, 2, 10, 0.1});
  // Ends on bar 1208, the W4.
  const auto slow = t::seeded(1209, {1, 0.5, 25, 0.1});
  // Takes the first n candles, so a setup on bar b needs n = b + 1. n must not exceed the list's
  // size.
  const auto cut = [](const std::vector<Candle>& c, std::size_t n) { return std::vector<Candle>(c.begin(), c.begin() + n); };
  const ParamMap wide{{"setup_filter", 0}, {"min_confidence", 0}, {"fib_mode", 1}};
  const ParamMap strict{{"setup_filter", 0}, {"min_confidence", 0}};
  // Targets are measured from the pivot but stops from the entry: the W4 enters at 1933.6 with its
  // stop at 1933.6 x 1.002 = 1937.4672, while the targets start from 1934.8. The two W2 rows
  // without a signal lose the same setup in different ways, one by the narrower ratio window and
  // one because 0.3 is under the minimum confidence of 0.5; either way the entries drop from 2 to
  // 1. In the last row the W4 is found and then filtered, hence 1 entry and 0 after the filter.
  const std::vector<t::Case> rows = {
      {"W2 sell, wide window", cut(brisk, 378), wide,
       "valid | sell 1956.3999999999999 | W2 retrace 51.2% + RSI 71.5 + motion turn — Sell | sl 1960.3128 tp 1952.3 "
       "ladder [1952.3, 1949.6426, 1945.3426] conf 0.30000000000000004 EndOfSubW2 | "
       "canonical_ewrsi: 2 entries (2 after filter)"},
      {"a W2 ratio of 0.512 is outside the strict window", cut(brisk, 378), strict,
       "invalid | canonical_ewrsi: 1 entries (1 after filter)"},
      {"W2 confidence 0.3 is below the default minimum", cut(brisk, 378),
       {{"setup_filter", 0}, {"fib_mode", 1}}, "invalid | canonical_ewrsi: 1 entries (1 after filter)"},
      {"B sell", cut(brisk, 1282), strict,
       "valid | sell 1954.5999999999997 | WB retrace 60% of WA + RSI 56.2 — Sell | sl 1958.5091999999997 "
       "tp 1950.5999999999997 ladder [1950.5999999999997, 1949.6559999999997, 1948.1279999999997] conf 0.55 "
       "EndOfSubWB | canonical_ewrsi: 3 entries (3 after filter)"},
      {"C reversal sell with divergence", brisk, strict,
       "valid | sell 2035.199999999999 | WC reversal ext 115% + RSI 83.5 + divergence — Sell | sl 2039.270399999999 "
       "tp 2030.9975999999988 ladder [2030.9975999999988, 2028.3999999999987, 2024.1975999999986] conf 0.7 "
       "EndOfSubWCReversal | canonical_ewrsi: 7 entries (7 after filter)"},
      {"W4 sell", slow, strict,
       "valid | sell 1933.6000000000006 | W4 retrace 48.6% (W3 ext 311%) + RSI 53.3 — Sell | sl 1937.4672000000005 "
       "tp 1923.3670000000009 ladder [1923.3670000000009, 1916.3000000000009, 1904.867000000001] conf 0.6 "
       "EndOfSubW4 | canonical_ewrsi: 1 entries (1 after filter)"},
      {"the default filter keeps none of them", slow, {}, "invalid | canonical_ewrsi: 1 entries (0 after filter)"},
  };
  t::expect_cases(CanonicalEwrsiStrategy{}, rows);
  // The whole walk with the wide window, so that a change in how often a setup is found shows even
  // if the cut cases still pass.
  EXPECT_EQ(t::marker_counts(CanonicalEwrsiStrategy{}.analyze(t::seeded(3000, {1, 2, 10, 0.1}), wide)), "W2=2 W3F=7 WB=1 WCR=2");
}

TEST(CanonicalEwrsi, FlatMarket) {
  std::vector<Candle> flat;
  // 64 candles get past the count check, so the empty results come from the analysis and not from
  // an early refusal.
  for (std::size_t i = 0; i < 64; ++i) flat.push_back(t::flat(i, 2000));
  const auto s = CanonicalEwrsiStrategy{}.analyze(flat, {});
  EXPECT_EQ(t::describe(s), "invalid | canonical_ewrsi: 0 entries (0 after filter)");
  const auto& md = *s.metadata;
  // With no price move there are no pivots. The lists must then be present and empty, while the
  // golden zone, a single object, is null.
  EXPECT_EQ(md.at("impulse_points"), nlohmann::json::array());
  EXPECT_EQ(md.at("fib_retracements"), nlohmann::json::array());
  EXPECT_EQ(md.at("fib_expansions"), nlohmann::json::array());
  EXPECT_TRUE(md.at("golden_zone").is_null());
  EXPECT_EQ(md.at("entry_markers"), nlohmann::json::array());
  EXPECT_EQ(md.at("trades"), nlohmann::json::array());
  EXPECT_EQ(md.at("canonical").at("candles_analyzed"), 64u);

  // Drops the last two flat candles so that the two replacements keep the numbering and the total
  // of 64.
  flat.resize(62);
  // A fall of 2 from 2000 is 0.1 %, more than the default threshold of 0.06 %, so it forms a leg.
  flat.push_back(t::at(62, {2000, 2000, 1998, 1998}));
  flat.push_back(t::at(63, {1998, 2000, 1998, 2000}));
  const auto two = CanonicalEwrsiStrategy{}.analyze(flat, {});
  const auto& md2 = *two.metadata;
  // The climb back to 2000 on bar 63 is not listed as a third point.
  EXPECT_EQ(qz::core::json::to_string(md2.at("impulse_points")),
            R"([{"index":0,"is_high":true,"label":"0","price":2000.0},{"index":62,"is_high":false,"label":"1","price":1998.0}])");
  EXPECT_EQ(md2.at("fib_retracements").size(), 7u);
  // One leg is enough for retracements but yields no expansions.
  EXPECT_EQ(md2.at("fib_expansions"), nlohmann::json::array());
  // The zone spans 0.618 to 0.786 of the leg, measured up from its low: 1998 + 2 x 0.618 =
  // 1999.236 and 1998 + 2 x 0.786 = 1999.572.
  EXPECT_EQ(qz::core::json::to_string(md2.at("golden_zone")), R"({"high":1999.572,"low":1999.236})");
}

TEST(CanonicalEwrsi, DefaultsAndRepeatability) {
  const CanonicalEwrsiStrategy strategy;
  EXPECT_EQ(strategy.default_params(),
            (ParamMap{{"threshold_pct", 0.0006}, {"min_confidence", 0.5}, {"rsi_period", 14}, {"atr_period", 14},
                      {"setup_filter", 1}, {"fib_mode", 0}, {"fixed_tp_pips", 0}, {"fixed_sl_pips", 0}, {"pip_size", 0.1}}));
  const auto candles = t::seeded(1500);
  // Compares whole signals including metadata, so passing the defaults explicitly must match
  // leaving them out, and two runs on the same candles must agree.
  EXPECT_EQ(strategy.analyze(candles, {}), strategy.analyze(candles, strategy.default_params()));
  // An unknown key is ignored and leaves no trace in the result.
  EXPECT_EQ(strategy.analyze(candles, {{"unknown", 3}}), strategy.analyze(candles, {}));
}

TEST(BarMotion, Measures) {
  // Closes 100, 101, ... : a straight climb has choppiness 1.
  std::vector<Candle> climb;
  for (std::size_t i = 0; i < 12; ++i) climb.push_back(t::flat(i, 100 + static_cast<double>(i)));
  // The measure looks nine bars back, so bar 9 is the first with a value; before that there is
  // none, and motion_ok treats a missing value as no motion.
  EXPECT_FALSE(choppiness_ratio(climb, 8));
  EXPECT_EQ(choppiness_ratio(climb, 9), 1.0);
  EXPECT_TRUE(motion_ok(climb, 9));
  EXPECT_FALSE(motion_ok(climb, 8));
  // Back to where it started: no net move, infinite choppiness.
  std::vector<Candle> round_trip;
  // Only bars 0 and 9 are at 100, so the path has length 2 while the net move over the window is
  // 0. Division by that zero must give inf, which counts as too choppy.
  for (std::size_t i = 0; i < 10; ++i) round_trip.push_back(t::flat(i, i == 0 || i == 9 ? 100 : 101));
  EXPECT_EQ(choppiness_ratio(round_trip, 9), std::numeric_limits<double>::infinity());
  EXPECT_FALSE(motion_ok(round_trip, 9));

  // RSI trough at bar 3 after a 10-point fall, then up: a bull turn.
  const std::vector<double> rsi = {50, 45, 42, 40, 44, 46, 47, 48, 49, 50, 51};
  // The RSI falls from 50 at bar 0 to 40 at bar 3 and is back at 46 by bar 5. The turn is read
  // from the RSI values, so the steadily rising closes do not matter for it.
  const auto m = bar_motion(climb, rsi, 5);
  EXPECT_TRUE(m.bull_turn);
  EXPECT_FALSE(m.bear_turn);
  EXPECT_FALSE(m.rsi_active) << "needs bar 9";
  // Bar 9 is the first with enough history, as for the choppiness.
  EXPECT_TRUE(bar_motion(climb, rsi, 9).rsi_active);
  // A fall of 5.9 before the trough is too small.
  const std::vector<double> shallow = {45.9, 44, 42, 40, 44, 46};
  EXPECT_FALSE(bar_motion(climb, shallow, 5).bull_turn);
  // Too few earlier values exist at bar 1 to form a trough, and the answer is false rather than a
  // read before the start.
  EXPECT_FALSE(bar_motion(climb, rsi, 1).bull_turn) << "before bar 2";
}

}  // namespace
