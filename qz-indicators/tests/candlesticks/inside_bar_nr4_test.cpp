/*
 * Exercises a strategy that looks at the last candle against the one before it, the mother, and
 * against a short window of ranges. Compression is an inside bar, a narrowest range, or both. With
 * compression, a close beyond the mother's high or low trades, and a close between them only holds
 * with a bias. Most rows vary just the last candle after a fixed history.
 */
#include "qz_indicators/candlesticks.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Its range of 4 is wider than the mother's 2, so kWide candles do not decide which range is the
// narrowest.
const Ohlc kWide{100, 102, 98, 100};
// The body's middle is 100.25 while the range's middle is 100; the bias goes by the body, so the
// two must stay different here.
const Ohlc kMother{100, 101, 99, 100.5};

// Six candles, exactly the minimum for the default nr_lookback of 4: the lookback plus 2.
std::vector<Ohlc> after_mother(Ohlc last) { return repeat(4, kWide) + std::vector<Ohlc>{kMother, last}; }

struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  const char* expected;
};

TEST(InsideBarNr4Strategy, Outcomes) {
  // The stop is the mother's other end and the target is the mother's range of 2 projected from
  // the broken end: 101 + 2 = 103, or 99 - 2 = 97. A close equal to the middle, 100.25, gives the
  // bearish bias. The window counts the last candle itself, so nr_lookback 1 compares it with
  // nothing else and even a range of 6 qualifies. The lookback 0.9 drops its fraction to 0, and
  // the count check, then asking for 0 + 2 candles, comes before the check on the lookback.
  const Row rows[] = {
      {"inside and narrowest", after_mother({100.2, 100.8, 99.5, 100.4}), {},
       "hold conf=0.55000 level=- sl=- tp=- | Inside bar + NR4 detected — compression, bullish bias, awaiting breakout"},
      // The mother's middle is 100.25.
      {"bearish bias", after_mother({100.2, 100.8, 99.5, 100.25}), {},
       "hold conf=0.55000 level=- sl=- tp=- | Inside bar + NR4 detected — compression, bearish bias, awaiting "
       "breakout"},
      {"breakout above the mother", after_mother({101, 101.3, 100.9, 101.2}), {},
       "buy conf=0.74000 level=- sl=99.00000 tp=103.00000 | Breakout above mother bar high 101.00000 after "
       "compression"},
      {"breakdown below the mother", after_mother({99, 99.1, 98.7, 98.8}), {},
       "sell conf=0.74000 level=- sl=101.00000 tp=97.00000 | Breakdown below mother bar low 99.00000 after "
       "compression"},
      {"no compression", after_mother({100, 103, 97, 100}), {},
       "hold conf=0.40000 level=- sl=- tp=- | No compression pattern detected"},
      {"inside only", repeat(3, kWide) + std::vector<Ohlc>{{100, 100.1, 99.9, 100}, kMother, {100.2, 100.8, 99.5, 100.4}},
       {}, "hold conf=0.55000 level=- sl=- tp=- | Inside bar detected — compression, bullish bias, awaiting breakout"},
      {"narrowest only", after_mother({100.2, 101.2, 100, 100.1}), {},
       "hold conf=0.55000 level=- sl=- tp=- | NR4 detected — compression, bearish bias, awaiting breakout"},
      // Equal ranges still count as the narrowest.
      {"a tie is narrowest", after_mother({101, 103, 101, 102}), {},
       "buy conf=0.74000 level=- sl=99.00000 tp=103.00000"},
      // Candle n-5 (range 0.2) is outside the default window.
      {"only nr_lookback candles count", repeat(2, kWide) + std::vector<Ohlc>{{100, 100.1, 99.9, 100}} + repeat(2, kWide) +
                                               std::vector<Ohlc>{kMother, {101, 101.3, 100.9, 101.2}},
       {}, "buy conf=0.74000"},
      {"a longer window reaches it", repeat(2, kWide) + std::vector<Ohlc>{{100, 100.1, 99.9, 100}} + repeat(2, kWide) +
                                         std::vector<Ohlc>{kMother, {101, 101.3, 100.9, 101.2}},
       {{"nr_lookback", 5}}, "hold conf=0.40000 level=- sl=- tp=- | No compression pattern detected"},
      {"nr_lookback 1: always narrowest", std::vector<Ohlc>{kWide, kMother, {100, 103, 97, 102}}, {{"nr_lookback", 1}},
       "buy conf=0.74000 level=- sl=99.00000 tp=103.00000"},
      {"five candles", repeat(3, kWide) + std::vector<Ohlc>{kMother, {101, 101.3, 100.9, 101.2}}, {},
       "invalid: Inside Bar/NR4 requires at least 6 candles, got 5"},
      {"nr_lookback 0", std::vector<Ohlc>{kMother, {101, 101.3, 100.9, 101.2}}, {{"nr_lookback", 0}},
       "invalid: Inside Bar/NR4 nr_lookback must be at least 1"},
      {"nr_lookback 0, one candle", std::vector<Ohlc>{kMother}, {{"nr_lookback", 0.9}},
       "invalid: Inside Bar/NR4 requires at least 2 candles, got 1"},
  };
  expect_rows(InsideBarNr4Strategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(InsideBarNr4Strategy, MetadataDefaultsAndFallbacks) {
  const InsideBarNr4Strategy strategy;
  const Signal s = strategy.analyze(bars(after_mother({101, 101.3, 100.9, 101.2})), {});
  const nlohmann::json& m = *s.metadata;
  EXPECT_EQ(m.size(), 6u) << m.dump();
  // The high of 101.3 passes the mother's 101, so the compression behind this breakout is the
  // narrow range alone.
  EXPECT_EQ(m.at("is_inside_bar"), false);
  EXPECT_EQ(m.at("is_nr4"), true);
  // A difference of two prices and thus rounded, whereas the mother's high and low are passed
  // through and compare exactly.
  EXPECT_NEAR(m.at("current_range").get<double>(), 0.4, 1e-12);
  EXPECT_EQ(m.at("mother_high"), 101.0);
  EXPECT_EQ(m.at("mother_low"), 99.0);
  EXPECT_EQ(m.at("price"), 101.2);

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"nr_lookback", 4}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 31)));
}

}  // namespace
