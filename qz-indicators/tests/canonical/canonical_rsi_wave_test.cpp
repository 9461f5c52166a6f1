/*
 * Runs CanonicalRsiWaveStrategy over a stored 64-candle CSV and over generated walks, and checks
 * what comes out. Short runs are compared as one text line that holds validity, trade and summary;
 * the stored run is also compared with a JSON file of its whole metadata. The walks cover what one
 * entry cannot show: counts per setup, which entry becomes the signal, and the limit on the trade
 * list. Expected numbers hang on the exact fixture data, so a change to either the CSV or the
 * generator moves them.
 */
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/waves.hpp"

#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(CanonicalRsiWave, Outcomes) {
  const auto f2 = t::read_csv("f2.csv");
  // One candle short of the 64 the strategy asks for with default periods.
  const auto first_63 = std::vector<Candle>(f2.begin(), f2.begin() + 63);
  // A valid result still fills its error field with this count, and describe() prints that field
  // last.
  const std::string summary = "canonical_rsi_wave: 1 entries (1 after filter)";
  // The stop lies sl_atr_k x ATR from the entry, and the targets at 0.333, 0.667 and 1 of rr x
  // that distance. With k 1 and rr 2 the stop is 2013 + 1 = 2014 and the targets are 2013 - 0.666,
  // 2013 - 1.334 and 2013 - 2. A fixed stop of 20 pips x 0.1 puts it at 2015 instead. With rr
  // 1e308 and a distance of 10 the product overflows to infinity, so the targets vanish while the
  // stop stays.
  const std::vector<t::Case> rows = {
      {"F2", f2, {},
       "valid | sell 2013 | RSI-W3 fade ext 203.7% + RSI 66.2 — Sell | sl 2014 tp 2012.334 "
       "ladder [2012.334, 2011.666, 2011] conf 0.55 EndOfSubW3Fade | " + summary},
      {"stop 2.5 ATR away", f2, {{"sl_atr_k", 2.5}},
       "valid | sell 2013 | RSI-W3 fade ext 203.7% + RSI 66.2 — Sell | sl 2015.5 tp 2011.335 "
       "ladder [2011.335, 2009.665, 2008] conf 0.55 EndOfSubW3Fade | " + summary},
      {"fixed stop distance, rr 1", f2, {{"fixed_sl_pips", 20}, {"rr", 1}},
       "valid | sell 2013 | RSI-W3 fade ext 203.7% + RSI 66.2 — Sell | sl 2015 tp 2012.334 "
       "ladder [2012.334, 2011.666, 2011] conf 0.55 EndOfSubW3Fade | " + summary},
      {"sl_atr_k bound at 0.05, rr at 0.5", f2, {{"sl_atr_k", 0}, {"rr", std::nan("")}},
       "valid | sell 2013 | RSI-W3 fade ext 203.7% + RSI 66.2 — Sell | sl 2013.05 tp 2012.991675 "
       "ladder [2012.991675, 2012.983325, 2012.975] conf 0.55 EndOfSubW3Fade | " + summary},
      {"infinite targets are left out", f2, {{"rr", 1e308}, {"sl_atr_k", 10}},
       "valid | sell 2013 | RSI-W3 fade ext 203.7% + RSI 66.2 — Sell | sl 2023 tp - ladder - conf 0.55 "
       "EndOfSubW3Fade | " + summary},
      {"RSI threshold above every swing", f2, {{"rsi_threshold", 90}},
       "invalid | canonical_rsi_wave: 0 entries (0 after filter)"},
      {"63 candles", first_63, {}, "invalid | canonical_rsi_wave: need >= 64 candles, got 63 | no metadata"},
      {"an enormous period saturates", f2, {{"atr_period", 1e300}},
       "invalid | canonical_rsi_wave: need >= 18446744073709551615 candles, got 64 | no metadata"},
  };
  t::expect_cases(CanonicalRsiWaveStrategy{}, rows);
}

TEST(CanonicalRsiWave, MetadataOfF2) {
  const auto s = CanonicalRsiWaveStrategy{}.analyze(t::read_csv("f2.csv"), {});
  // Stops here when metadata is absent, since the lines below dereference it.
  ASSERT_TRUE(s.metadata);
  EXPECT_EQ(*s.metadata, nlohmann::json::parse(t::read_text("f2_canonical_rsi_wave.json"))) << t::metadata_text(s);
  // The same points are published under two keys, which must not drift apart.
  EXPECT_EQ(s.metadata->at("rsi_pivot_points"), s.metadata->at("impulse_points"));
  EXPECT_EQ(qz::core::json::to_string(s.metadata->at("impulse_points").at(0)),
            R"({"index":0,"is_high":true,"label":"0","price":2040.0,"rsi":50.0})");
}

// Values below a bound are raised to it (rr 0.2 to 0.5, pip_size -1 to 1e-6), NaN ends at the
// lower bound, a fractional period is cut (14.9 to 14), and a setup_filter of 0 reads back as
// "all".
TEST(CanonicalRsiWave, ConfigAfterConversions) {
  const auto s = CanonicalRsiWaveStrategy{}.analyze(
      t::read_csv("f2.csv"), {{"rsi_threshold", 0.1}, {"rr", 0.2}, {"sl_atr_k", std::nan("")}, {"fixed_sl_pips", 15},
                              {"pip_size", -1}, {"setup_filter", 0}, {"rsi_period", 14.9}});
  EXPECT_EQ(qz::core::json::to_string(s.metadata->at("canonical_rsi_wave").at("config")),
            R"({"atr_period":14,"fib_mode":"strict","fixed_sl_pips":15.0,"min_confidence":0.5,"pip_size":1e-6,)"
            R"("rr":0.5,"rsi_period":14,"rsi_threshold":0.5,"setup_filter":"all","sl_atr_k":0.05})");
}

// The counts of the first row add up to its total: 12 + 12 + 3 + 17 + 13 = 57. On the same candles
// the defaults change even the count before the filter, to 45, and leave W3F alone after it.
TEST(CanonicalRsiWave, SeededWalk) {
  const ParamMap all{{"setup_filter", 0}, {"min_confidence", 0}};
  struct Row {
    const char* name;
    std::size_t n;
    ParamMap params;
    const char* summary;
    const char* counts;
  };
  const Row rows[] = {
      {"every setup, any confidence", 3000, all, "canonical_rsi_wave: 57 entries (57 after filter)",
       "W2=12 W3F=12 W4=3 WB=17 WCR=13"},
      {"defaults", 3000, {}, "canonical_rsi_wave: 45 entries (12 after filter)", "W3F=12"},
  };
  const CanonicalRsiWaveStrategy strategy;
  for (const auto& row : rows) {
    const auto s = strategy.analyze(t::seeded(row.n), row.params);
    EXPECT_EQ(s.error.value_or("-"), row.summary) << row.name;
    EXPECT_EQ(t::marker_counts(s), row.counts) << row.name;
  }
}

// Two entries fall on the last candle, W2 and then WB; the signal is taken from the one that comes
// later in the list.
TEST(CanonicalRsiWave, LaterEntryOfTheNewestBarIsTheSignal) {
  const auto s = CanonicalRsiWaveStrategy{}.analyze(t::seeded(818), {{"setup_filter", 0}, {"min_confidence", 0}});
  ASSERT_TRUE(s.signal);
  EXPECT_EQ(s.signal->reason, "RSI-WB retrace 74% of WA + RSI 12.1 — Sell");
  EXPECT_EQ(s.signal->setup, "EndOfSubWB");
  const auto& markers = s.metadata->at("entry_markers");
  // Keeps size() - 2 from wrapping around on a shorter list.
  ASSERT_GE(markers.size(), 2u);
  // Candle 817 is the last of 818, as the index starts at 0.
  const std::int64_t last_time = 1'700'000'000 + 60 * 817;
  EXPECT_EQ(markers[markers.size() - 2].at("time"), last_time);
  EXPECT_EQ(markers[markers.size() - 2].at("label"), "W2");
  EXPECT_EQ(markers.back().at("label"), "WB");
}

// Past 200 trades the newest entries are dropped, here 64 of 264, while markers and total_entries
// keep them all. The last trade kept enters at candle 538440 / 60 = 8974, long before the walk
// ends.
TEST(CanonicalRsiWave, TradesKeepTheOldest200) {
  const auto s = CanonicalRsiWaveStrategy{}.analyze(t::seeded(12000), {{"setup_filter", 0}, {"min_confidence", 0}});
  const auto& md = *s.metadata;
  EXPECT_EQ(md.at("entry_markers").size(), 264u);
  ASSERT_EQ(md.at("trades").size(), 200u);
  EXPECT_EQ(md.at("trades").back().at("entryTime"), 1700538440);
  EXPECT_EQ(md.at("trades").at(0).at("entryTime"), md.at("entry_markers").at(0).at("time"));
  EXPECT_EQ(md.at("canonical_rsi_wave").at("total_entries"), 264u);
}

TEST(CanonicalRsiWave, DefaultsAndRepeatability) {
  const CanonicalRsiWaveStrategy strategy;
  EXPECT_EQ(strategy.default_params(),
            (ParamMap{{"rsi_threshold", 5}, {"min_confidence", 0.5}, {"rsi_period", 14}, {"atr_period", 14},
                      {"setup_filter", 1}, {"fib_mode", 0}, {"fixed_sl_pips", 0}, {"pip_size", 0.1}, {"rr", 2},
                      {"sl_atr_k", 1}}));
  const auto candles = t::seeded(1500);
  // Empty params must act like the published defaults, so a default changed in one place alone
  // fails here. Sharing one strategy object would also expose state left over from an earlier
  // call.
  EXPECT_EQ(strategy.analyze(candles, {}), strategy.analyze(candles, strategy.default_params()));
  // A key that is not among the default params has no effect on the result.
  EXPECT_EQ(strategy.analyze(candles, {{"setup_kind", 2}}), strategy.analyze(candles, {}));
}

}  // namespace
