/*
 * Places a swing of four candles before a chosen last close and checks which golden ratio level
 * the strategy finds there and how it trades it. The order of the high and the low sets the
 * direction, the last closes decide whether there is momentum, and these two choose between a
 * retracement trade, a continuation, a fade and a wait. Further tests pin the number of candles
 * required, the metadata layout and the defaults. The swing constants keep the same range of 10
 * throughout, so one set of levels explains most rows.
 */
#include "qz_indicators/fibonacci.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// A swing candle without an open; the builder below reuses the close as the open.
struct Hlc {
  double high, low, close;
};

// Ten candles for "window" 5: five flat at 50 before the swing, the four
// swing candles, then the last close.
std::vector<Candle> around(const std::vector<Hlc>& swing, double last) {
  // With a window of 5 the flat candles at 50 fall outside the swing. If they were counted, the
  // low would be 50 and every level would move. They are still needed to reach the minimum of
  // window + 5 = 10 candles.
  std::vector<Ohlc> out = repeat(5, {50, 50, 50, 50});
  for (const Hlc& k : swing) out.push_back({k.close, k.high, k.low, k.close});
  // The last candle is flat at the tested price, often beyond the swing, as at 126.18. The
  // expected levels hold only because the swing leaves this candle out, so its high never replaces
  // 110.
  out.push_back({last, last, last, last});
  return bars(out);
}

// Low 100 on the first swing candle, high 110 on the third: up, range 10.
const std::vector<Hlc> kUp{{101, 100, 100.5}, {105, 101, 104}, {110, 104, 109}, {109, 104, 105}};
// The same with rising closes into the last candle.
const std::vector<Hlc> kUpMomentum{{101, 100, 100.5}, {105, 101, 104}, {110, 104, 104}, {109, 104, 107}};
// High 110 first, low 100 on the third: down.
const std::vector<Hlc> kDown{{110, 104, 109}, {109, 101, 104}, {105, 100, 100.5}, {104, 101, 103}};
// The closes 103.5 and 102 keep falling into the last candle, where those of kDown turn up from
// 100.5 to 103. Highs and lows are the same in both, so momentum is the only difference.
const std::vector<Hlc> kDownMomentum{{110, 104, 109}, {109, 101, 104}, {105, 100, 103.5}, {104, 101, 102}};

TEST(GoldenRatioStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Hlc> swing;
    // Becomes all four prices of the last candle.
    double last;
    ParamMap params;
    const char* expected;
  };
  // Leaves the tolerance at its default of 0.001, which is about 0.1 at a price of 100 and narrow
  // enough to single out one level.
  const ParamMap w5{{"window", 5}};
  // A tolerance of 5 percent lets several levels qualify at once, which the nearest-level and tie
  // rows need.
  const ParamMap w5_wide{{"window", 5}, {"tolerance", 0.05}};
  // Upswing retracements are 110 - 10 * ratio and extensions 100 + 10 * ratio. A retracement trade
  // puts its stop 5 percent of the range beyond the swing, 100 - 0.5 = 99.5, and targets the 1.618
  // extension, 116.18. Fading an extension sets the stop 1 beyond the level and targets the 0.618
  // retracement; following it sets the stop 1.5 behind, as in 112.72 - 1.5 = 111.22. A hold at
  // confidence 0.45 still names its level, one at 0.40 found none. When one candle holds both
  // extremes the swing counts as down, so an upswing needs its low strictly before its high.
  const Row rows[] = {
      {"the 0.618 retracement of an upswing", kUp, 103.82, w5,
       "buy conf=0.80000 level=103.82000 sl=99.50000 tp=116.18000 | "
       "Golden ratio: price 103.82000 at 0.618 retracement (103.82000) in uptrend"},
      {"1.618 without momentum is exhaustion", kUp, 116.18, w5,
       "sell conf=0.75000 level=116.18000 sl=117.18000 tp=103.82000 | "
       "Golden ext exhaustion: price 116.18000 at 1.618 ext (116.18000), fading overextension"},
      {"2.000 without momentum", kUp, 120, w5,
       "sell conf=0.65000 level=120.00000 sl=121.00000 tp=103.82000 | "
       "Golden ext exhaustion: price 120.00000 at 2.000 ext (120.00000), fading overextension"},
      {"2.618 without momentum", kUp, 126.18, w5,
       "sell conf=0.70000 level=126.18000 sl=127.18000 tp=103.82000 | "
       "Golden ext exhaustion: price 126.18000 at 2.618 ext (126.18000), fading overextension"},
      {"1.272 without momentum waits", kUp, 112.72, w5,
       "hold conf=0.45000 level=112.72000 sl=- tp=- | "
       "Golden ratio: price 112.72000 near 1.272 extension (112.72000), awaiting confirmation"},
      {"1.000 without momentum is no key level", kUp, 110, w5,
       "hold conf=0.40000 level=- sl=- tp=- | Golden ratio: price 110.00000 not at any key level (range 10.00000)"},
      {"1.272 with momentum continues", kUpMomentum, 112.72, w5,
       "buy conf=0.70000 level=112.72000 sl=111.22000 tp=116.18000 | "
       "Golden ext continuation: price 112.72000 breaking 1.272 ext (112.72000), targeting 1.618"},
      {"1.000 with momentum continues", kUpMomentum, 110, w5,
       "buy conf=0.65000 level=110.00000 sl=108.50000 tp=116.18000 | "
       "Golden ext continuation: price 110.00000 breaking 1.000 ext (110.00000), targeting 1.618"},
      {"1.618 with momentum waits", kUpMomentum, 116.18, w5,
       "hold conf=0.45000 level=116.18000 sl=- tp=- | "
       "Golden ratio: price 116.18000 near 1.618 extension (116.18000), awaiting confirmation"},
      {"2.000 with momentum is no key level", kUpMomentum, 120, w5,
       "hold conf=0.40000 level=- sl=- tp=- | Golden ratio: price 120.00000 not at any key level (range 10.00000)"},
      {"2.618 with momentum waits", kUpMomentum, 126.18, w5,
       "hold conf=0.45000 level=126.18000 sl=- tp=- | "
       "Golden ratio: price 126.18000 near 2.618 extension (126.18000), awaiting confirmation"},
      // Oriented by the order of the extremes, not by the close (above 105).
      {"high before low is a downswing", kDown, 107.86, w5,
       "sell conf=0.65000 level=107.86000 sl=110.50000 tp=93.82000 | "
       "Golden ratio: price 107.86000 at 0.786 retracement (107.86000) in downtrend"},
      {"downswing exhaustion buys", kDown, 93.82, w5,
       "buy conf=0.75000 level=93.82000 sl=92.82000 tp=106.18000 | "
       "Golden ext exhaustion: price 93.82000 at 1.618 ext (93.82000), fading overextension"},
      {"downswing continuation sells", kDownMomentum, 97.28, w5,
       "sell conf=0.70000 level=97.28000 sl=98.78000 tp=93.82000 | "
       "Golden ext continuation: price 97.28000 breaking 1.272 ext (97.28000), targeting 1.618"},
      {"one candle with both extremes is a downswing", {{104, 101, 103}, {110, 100, 105}, {105, 101, 104}, {106, 102, 105}},
       103.82, w5,
       "sell conf=0.75000 level=103.82000 sl=110.50000 tp=93.82000 | "
       "Golden ratio: price 103.82000 at 0.382 retracement (103.82000) in downtrend"},
      {"the first of two equal lows places the low", {{101, 100, 100.5}, {110, 104, 109}, {105, 100, 101}, {104, 101, 103}},
       103.82, w5,
       "buy conf=0.80000 level=103.82000 sl=99.50000 tp=116.18000 | "
       "Golden ratio: price 103.82000 at 0.618 retracement (103.82000) in uptrend"},
      {"the nearest qualifying retracement", kUp, 105.2, w5_wide,
       "buy conf=0.75000 level=105.00000 sl=99.50000 tp=116.18000 | "
       "Golden ratio: price 105.20000 at 0.500 retracement (105.00000) in uptrend"},
      // Levels 1618 and 1500 lie exactly 59 from the close.
      {"a tie goes to the earlier label", {{1010, 1000, 1005}, {1500, 1200, 1400}, {2000, 1800, 1900}, {1900, 1600, 1700}},
       1559, w5_wide,
       "buy conf=0.75000 level=1618.00000 sl=950.00000 tp=2618.00000 | "
       "Golden ratio: price 1559.00000 at 0.382 retracement (1618.00000) in uptrend"},
      // A level is near by its own size: the extensions of this wide
      // downswing lie below zero and are never near a close of 15.
      {"levels below zero are not near", {{30, 25, 28}, {25, 18, 20}, {20, 12, 15}, {14, 10, 12}}, 15, w5,
       "hold conf=0.40000 level=- sl=- tp=- | Golden ratio: price 15.00000 not at any key level (range 20.00000)"},
      {"a flat swing", {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}, {100, 100, 100}}, 100, w5,
       "invalid: Could not compute golden ratio levels"},
  };
  for (const Row& row : rows) {
    // The strategy is built afresh for each row, so no row can lean on an earlier one.
    EXPECT_EQ(describe(GoldenRatioStrategy{}.analyze(around(row.swing, row.last), row.params)), row.expected)
        << row.name;
  }
}

TEST(GoldenRatioStrategy, CandleCountsAndWindows) {
  struct Row {
    const char* name;
    // Number of candles in a straight line of closes, starting from 100.
    std::size_t candles;
    ParamMap params;
    const char* expected;
  };
  // The required count is the window plus 5: 55 for the default 50, and 5 for a window of 0.
  // Windows 0 and 1 pass that check and fail later, since the last candle is not part of the swing
  // and nothing remains to measure. The sum for 1e300 must stick at the largest 64-bit value;
  // wrapping round would let 60 candles pass.
  const Row rows[] = {
      {"one candle short of the defaults", 54, {}, "invalid: Need at least 55 candles, got 54"},
      {"window 0 needs five candles", 4, {{"window", 0}}, "invalid: Need at least 5 candles, got 4"},
      {"window 0 leaves no swing", 5, {{"window", 0}}, "invalid: Could not compute golden ratio levels"},
      {"window 1 leaves no swing", 6, {{"window", 1}}, "invalid: Could not compute golden ratio levels"},
      {"a huge window saturates", 60, {{"window", 1e300}}, "invalid: Need at least 18446744073709551615 candles, got 60"},
      {"the defaults on enough candles", 55, {}, "hold conf=0.40000"},
  };
  for (const Row& row : rows) {
    const std::string text = describe(GoldenRatioStrategy{}.analyze(from_closes(line(row.candles, 100, 1)), row.params));
    // Compares only as much text as the row gives, so the last row fixes the action and confidence
    // and leaves the reason open. A computed text shorter than expected is still safe to cut and
    // simply fails.
    EXPECT_EQ(text.substr(0, std::string(row.expected).size()), row.expected) << row.name << "\ncomputed: " << text;
  }
}

TEST(GoldenRatioStrategy, Metadata) {
  // Uses the continuation case, but the levels listed depend only on the swing, not on the last
  // close.
  const Signal s = GoldenRatioStrategy{}.analyze(around(kUpMomentum, 112.72), {{"window", 5}});
  ASSERT_TRUE(s.metadata);
  const nlohmann::json& m = *s.metadata;
  // The count covers the four values checked next and the two level lists.
  EXPECT_EQ(m.size(), 6u) << m;
  EXPECT_EQ(m.at("swing_high"), 110.0);
  EXPECT_EQ(m.at("swing_low"), 100.0);
  EXPECT_EQ(m.at("trend"), "up");
  EXPECT_EQ(m.at("momentum_toward_ext"), true);
  // Levels are labelled with three-decimal strings, so 0.5 appears as "0.500", and the array order
  // is part of what is checked.
  const std::vector<std::pair<std::string, double>> retracements{
      {"0.236", 107.64}, {"0.382", 106.18}, {"0.500", 105}, {"0.618", 103.82}, {"0.786", 102.14}};
  const std::vector<std::pair<std::string, double>> extensions{
      {"1.000", 110}, {"1.272", 112.72}, {"1.618", 116.18}, {"2.000", 120}, {"2.618", 126.18}};
  for (const auto& [key, expected] : {std::pair{"retracements", retracements}, std::pair{"extensions", extensions}}) {
    const nlohmann::json& levels = m.at(key);
    // Guards the fixed loop to five below, which would otherwise index past a shorter list.
    ASSERT_EQ(levels.size(), 5u) << key;
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(levels[i].at("level"), expected[i].first) << key;
      EXPECT_NEAR(levels[i].at("price").get<double>(), expected[i].second, 1e-9) << key << " " << levels[i];
    }
  }
  // The same last close and the same highs and lows, with only the swing closes changed, turn the
  // flag to false. This shows that the flag comes from the closes.
  EXPECT_EQ(GoldenRatioStrategy{}.analyze(around(kUp, 112.72), {{"window", 5}}).metadata->at("momentum_toward_ext"),
            false);
}

TEST(GoldenRatioStrategy, DefaultsAndFallbacks) {
  // The extra parentheses keep the macro from splitting the braced map at its commas.
  EXPECT_EQ(GoldenRatioStrategy{}.default_params(), (ParamMap{{"window", 50}, {"tolerance", 0.001}}));
  // Sixty candles exceed the default minimum of 55, so the fallbacks are compared on input long
  // enough to be analysed.
  expect_fallbacks_are_defaults(GoldenRatioStrategy{}, from_closes(random_walk(60, 5)));
}

}  // namespace
