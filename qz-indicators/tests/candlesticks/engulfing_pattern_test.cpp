/*
 * Tests the two engulfing predicates on single candle pairs, then the strategy that uses the last
 * pair for its signal and only lists engulfings of earlier pairs. The strategy test compares both
 * the signal text and the list of detected patterns, because a pattern can be listed without
 * causing a trade. Between patterns on the last candle, the engulfing decides the trade and a
 * hammer or shooting star counts only without one.
 */
#include "qz_indicators/candlesticks.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// The body runs from 101 down to 100. Its close equals kQuiet's open, so a kQuiet followed by kRed
// is not a bearish engulfing.
const Ohlc kRed{101, 101.2, 99.8, 100};
// The body from 99.8 to 101.3 passes both ends of kRed's body, which a bullish engulfing requires.
const Ohlc kEngulfsRed{99.8, 101.5, 99.7, 101.3};
const Ohlc kQuiet{100, 100.2, 99.9, 100.1};

TEST(EngulfingTest, Pairs) {
  struct Row {
    const char* name;
    Ohlc earlier, later;
    bool bullish, bearish;
  };
  // Both ends of the later body must go strictly past the earlier one; equality at either end
  // fails. The two directions differ on a flat earlier candle: a red candle around it is bearish,
  // but a green one is not bullish. A NaN price makes comparisons false, so neither direction is
  // reported.
  const Row rows[] = {
      {"red engulfed by green", kRed, kEngulfsRed, true, false},
      {"flat engulfed by green: not bullish", {100, 100, 100, 100}, {99.5, 100.6, 99, 100.5}, false, false},
      {"flat engulfed by red: bearish", {100, 100, 100, 100}, {100.5, 100.6, 99, 99.2}, false, true},
      {"green engulfed by red", {100, 101, 99.9, 100.8}, {100.9, 101, 99.5, 99.8}, false, true},
      {"the later close only reaches the earlier open", {101, 101.2, 99.8, 100}, {99.8, 101.5, 99.7, 101}, false, false},
      {"the later open only reaches the earlier close", {101, 101.2, 99.8, 100}, {100, 101.5, 99.7, 101.3}, false, false},
      {"NaN prices", {std::nan(""), 101, 99, 100}, kEngulfsRed, false, false},
  };
  for (const auto& row : rows) {
    const auto pair = bars({row.earlier, row.later});
    // The earlier candle comes first in both calls. Asking both predicates of each pair also
    // proves that one direction does not report the other.
    EXPECT_EQ(bullish_engulfing(pair[0], pair[1]), row.bullish) << row.name;
    EXPECT_EQ(bearish_engulfing(pair[0], pair[1]), row.bearish) << row.name;
  }
}

TEST(EngulfingPatternStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Ohlc> bars;
    ParamMap params;
    // May stop early: only as many characters as it holds are compared with the signal's text.
    const char* expected;
    // Null marks a row whose signal is invalid and must have no metadata at all, which differs
    // from the empty list "[]".
    const char* patterns;  // the metadata's "patterns_detected"
  };
  // Seven candles, indices 0 to 6, with the engulfing at pair (3, 4). The last two have small
  // green bodies, so the final pair forms no pattern and the signal holds.
  const auto history = repeat(3, kQuiet) + std::vector<Ohlc>{kRed, kEngulfsRed} +
                       std::vector<Ohlc>{{101.3, 101.5, 101.1, 101.35}, {101.35, 101.6, 101.2, 101.4}};
  // With seven candles, lookback 2 starts at j = 5, which is the last pair itself, so there is no
  // earlier pair to list. The default of 10 exceeds the history and simply covers all of it. In
  // the double pattern row the last body is 1.3 with a lower wick of 2.7, a hammer as well, yet
  // the confidence is the engulfing's 0.75 and not 0.68. The shooting star closes at 100, exactly
  // at kQuiet's open, and so stays clear of a bearish engulfing.
  const Row rows[] = {
      {"bullish engulfing", {kRed, kEngulfsRed}, {},
       "buy conf=0.75000 level=- sl=- tp=- | Bullish engulfing pattern at 101.30000", R"(["bullish_engulfing"])"},
      {"engulfing and hammer: the engulfing trades", {kRed, {99.9, 101.5, 97.2, 101.2}}, {},
       "buy conf=0.75000 level=- sl=- tp=- | Bullish engulfing pattern at 101.20000",
       R"(["bullish_engulfing","hammer"])"},
      {"an earlier engulfing is only listed", history, {},
       "hold conf=0.50000 level=- sl=- tp=- | No engulfing or candlestick pattern detected",
       R"(["recent_bullish_engulfing"])"},
      {"lookback 2 lists no earlier pair", history, {{"lookback", 2}},
       "hold conf=0.50000 level=- sl=- tp=- | No engulfing or candlestick pattern detected", "[]"},
      // Pair (3, 4) is the first the window reaches: j from n - lookback = 3.
      {"lookback 4 reaches it", history, {{"lookback", 4}}, "hold conf=0.50000", R"(["recent_bullish_engulfing"])"},
      {"lookback 3 does not", history, {{"lookback", 3}}, "hold conf=0.50000", "[]"},
      // The pair ending on candle n - 2 is the newest earlier pair.
      {"the pair before the last", std::vector<Ohlc>{kRed, kEngulfsRed, {101.3, 101.5, 101.1, 101.35}}, {},
       "hold conf=0.50000", R"(["recent_bullish_engulfing"])"},
      {"bearish engulfing of a flat candle", {{100, 100, 100, 100}, {100.5, 100.6, 99, 99.2}}, {},
       "sell conf=0.75000 level=- sl=- tp=- | Bearish engulfing pattern at 99.20000", R"(["bearish_engulfing"])"},
      {"hammer", {kQuiet, {100, 100.6, 98, 100.5}}, {},
       "buy conf=0.68000 level=- sl=- tp=- | Hammer pattern at 100.50000", R"(["hammer"])"},
      {"shooting star", {kQuiet, {100.5, 102, 99.95, 100}}, {},
       "sell conf=0.68000 level=- sl=- tp=- | Shooting star pattern at 100.00000", R"(["shooting_star"])"},
      {"a listed earlier engulfing does not stop a hammer",
       std::vector<Ohlc>{kRed, kEngulfsRed, {101.3, 101.5, 101.1, 101.35}, {101, 101.6, 99, 101.5}}, {},
       "buy conf=0.68000 level=- sl=- tp=- | Hammer pattern at 101.50000", R"(["hammer","recent_bullish_engulfing"])"},
      {"a bodiless last candle is no hammer", {kQuiet, {100, 100.1, 98, 100}}, {},
       "hold conf=0.50000 level=- sl=- tp=- | No engulfing or candlestick pattern detected", "[]"},
      {"one candle", {kRed}, {}, "invalid: Need at least 2 candles, got 1", nullptr},
      {"no candles", {}, {}, "invalid: Need at least 2 candles, got 0", nullptr},
  };
  const EngulfingPatternStrategy strategy;
  for (const auto& row : rows) {
    const Signal s = strategy.analyze(bars(row.bars), row.params);
    const std::string text = describe(s);
    EXPECT_EQ(text.substr(0, std::string(row.expected).size()), row.expected) << row.name << "\ncomputed: " << text;
    if (row.patterns) {
      // Has to stop the test here, since the next lines dereference the metadata.
      ASSERT_TRUE(s.metadata) << row.name;
      // Compared as text, so order counts: patterns of the last candle come before the recent
      // ones.
      EXPECT_EQ(s.metadata->at("patterns_detected").dump(), row.patterns) << row.name;
      EXPECT_EQ(s.metadata->at("price"), s.signal->price) << row.name;
    } else {
      EXPECT_FALSE(s.metadata) << row.name;
    }
  }
}

TEST(EngulfingPatternStrategy, DefaultsAndFallbacks) {
  const EngulfingPatternStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 10}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 19)));
}

}  // namespace
