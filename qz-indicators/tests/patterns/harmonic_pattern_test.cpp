/*
 * Checks HarmonicPatternStrategy, which reads five closes as the points X, A, B, C and D and
 * compares the ratios of their legs with a window for each pattern. The outcome rows choose closes
 * with round ratios, and a separate test places XAD exactly on a window bound and one double
 * beyond it. Further tests cover metadata, overflow and parameter defaults. The points come from
 * the start of the lookback window but the price from its end, so D and the price differ once the
 * lookback exceeds five.
 */
#include "qz_indicators/patterns.hpp"

#include "candles.hpp"
#include "pattern_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

struct Row {
  const char* name;
  std::vector<double> closes;
  ParamMap params;
  const char* expected;
};

// XAB is |B - A| / |A - X| and XAD is |D - X| / |A - X|. For 100, 110, 103.82, 107, 92 that gives
// 6.18 / 10 = 0.618 and 8 / 10 = 0.8. In these rows a D below X buys and a D above X sells. The
// stop is 2 % beyond the price (92 x 0.98 = 90.16) and the target is B.
TEST(HarmonicPatternStrategy, Outcomes) {
  const char* none = "hold conf=0.50000 level=- sl=- tp=- | No harmonic pattern detected in recent candles";
  // A lookback under 5 lets short input pass the length check, and the extraction of the five
  // points then refuses it. Flat legs would divide by zero and a NaN close fails the comparisons,
  // so these rows end in the ordinary hold.
  const Row rows[] = {
      {"three candles, lookback 4", {1, 2, 3}, {{"lookback", 4}}, "invalid: Need at least 4 candles, got 3"},
      {"four candles, lookback 4", {1, 2, 3, 4}, {{"lookback", 4}}, "invalid: Could not extract XABCD points"},
      {"no candles, lookback 0", {}, {{"lookback", 0}}, "invalid: Could not extract XABCD points"},
      {"four candles, defaults", {1, 2, 3, 4}, {}, "invalid: Need at least 5 candles, got 4"},
      // XAB 0.618, ABC about 0.51, XAD 0.214: no window holds XAD.
      {"no window holds XAD", {100, 110, 103.82, 107, 102.14}, {}, none},
      // XAD 0.8
      {"bullish Gartley", {100, 110, 103.82, 107, 92}, {},
       "buy conf=0.72000 level=- sl=90.16000 tp=103.82000 | Bullish Gartley pattern at D=92.00000"},
      {"bearish Gartley", {100, 90, 96.18, 93, 108}, {},
       "sell conf=0.72000 level=- sl=110.16000 tp=96.18000 | Bearish Gartley pattern at D=108.00000"},
      // XAB 0.786, XAD 1.27
      {"Butterfly", {100, 110, 102.14, 105, 87.3}, {},
       "buy conf=0.72000 level=- sl=85.55400 tp=102.14000 | Bullish Butterfly pattern at D=87.30000"},
      // XAB 0.45, XAD 0.886
      {"Bat", {100, 110, 105.5, 108, 91.14}, {},
       "buy conf=0.72000 level=- sl=89.31720 tp=105.50000 | Bullish Bat pattern at D=91.14000"},
      // XAB 0.45, XAD 1.618
      {"Crab", {100, 110, 105.5, 108, 83.82}, {},
       "buy conf=0.72000 level=- sl=82.14360 tp=105.50000 | Bullish Crab pattern at D=83.82000"},
      // XAB 0.55 and XAD 0.8 fit Gartley and Bat; XAB 0.7 and XAD 1.4 fit
      // Butterfly and Crab. The first in the table's order wins.
      {"Gartley before Bat", {100, 110, 104.5, 107, 92}, {},
       "buy conf=0.72000 level=- sl=90.16000 tp=104.50000 | Bullish Gartley"},
      {"Butterfly before Crab", {100, 110, 103, 107, 86}, {},
       "buy conf=0.72000 level=- sl=84.28000 tp=103.00000 | Bullish Butterfly"},
      {"flat X to A", {100, 100, 103.82, 107, 92}, {}, none},
      {"flat A to B", {100, 110, 110, 107, 92}, {}, none},
      {"not-a-number close", {100, 110, NAN, 107, 92}, {}, none},
      // The points open the window; the price is the newest close.
      {"lookback 6", {100, 110, 103.82, 107, 92, 50}, {{"lookback", 6}},
       "buy conf=0.72000 level=- sl=49.00000 tp=103.82000 | Bullish Gartley pattern at D=50.00000"},
      {"older candles before the window are not read", {1, 1, 100, 110, 103.82, 107, 92}, {},
       "buy conf=0.72000 level=- sl=90.16000 tp=103.82000 | Bullish Gartley pattern at D=92.00000"},
  };
  // The closes become doji candles, so the strategy sees the listed numbers as its prices.
  expect_rows(HarmonicPatternStrategy{}, rows, [](const Row& r) { return doji(r.closes); });
}

// Every bound is the nominal ratio times 0.85 or 1.15 as a double, bounds
// included. With X = 0 and A = 1, XAD is D exactly.
TEST(HarmonicPatternStrategy, WindowBoundsAreClosedDoubles) {
  const HarmonicPatternStrategy strategy;
  // The product lies just under the decimal 0.7107, so a bound typed as a decimal would be a
  // different double from the computed one.
  ASSERT_EQ(0.618 * 1.15, 0.7106999999999999);
  // ABC about 0.5, XAB as given (B = 1 - xab).
  const auto closes = [](double xab, double xad) {
    // A to B falls by xab and B to C regains half of it, which makes ABC 0.5. D is then above X =
    // 0, so the matches are bearish although A is also above X.
    const double b = 1 - xab;
    return std::vector<double>{0, 1, b, b + 0.5 * xab, xad};
  };
  struct Bound {
    const char* name;
    double xab, xad;
    const char* expected;
  };
  // The Gartley bound 0.786 x 0.85 = 0.6681 gives the stop 0.6681 x 1.02 = 0.68146. nextafter
  // moves to the neighbouring double, the smallest step that can leave the window, so an open
  // bound or a rounded one would fail a row.
  const Bound bounds[] = {
      {"XAD on the Gartley lower bound", 0.618, 0.786 * 0.85,
       "sell conf=0.72000 level=- sl=0.68146 tp=0.38200 | Bearish Gartley"},
      {"XAD just under it (and in no other window)", 0.618, std::nextafter(0.786 * 0.85, 0.0), "hold conf=0.50000"},
      {"XAD on the Crab upper bound", 0.5, 1.618 * 1.15,
       "sell conf=0.72000 level=- sl=1.89791 tp=0.50000 | Bearish Crab"},
      {"XAD just above it", 0.5, std::nextafter(1.618 * 1.15, 2.0), "hold conf=0.50000"},
  };
  for (const auto& row : bounds) {
    // The hold rows name only the start of the answer, so the text is cut to the length of the
    // expected part.
    const std::string text = describe(strategy.analyze(doji(closes(row.xab, row.xad)), {}));
    EXPECT_EQ(text.substr(0, std::string(row.expected).size()), row.expected) << row.name << "\ncomputed: " << text;
  }
}

TEST(HarmonicPatternStrategy, Metadata) {
  const HarmonicPatternStrategy strategy;
  // A hold still reports the five points and the price, but neither a pattern nor a direction key.
  EXPECT_EQ(*strategy.analyze(doji({100, 110, 103.82, 107, 102.14}), {}).metadata,
            (nlohmann::json{{"X", 100.0}, {"A", 110.0}, {"B", 103.82}, {"C", 107.0}, {"D", 102.14}, {"price", 102.14}}));
  // With lookback 6 the metadata keeps D at 92 while the price is the newest close, 50.
  EXPECT_EQ(*strategy.analyze(doji({100, 110, 103.82, 107, 92, 50}), {{"lookback", 6}}).metadata,
            (nlohmann::json{{"pattern", "Gartley"}, {"direction", "bullish"}, {"X", 100.0}, {"A", 110.0}, {"B", 103.82},
                            {"C", 107.0}, {"D", 92.0}, {"price", 50.0}}));
  EXPECT_EQ(*strategy.analyze(doji({100, 90, 96.18, 93, 108}), {}).metadata,
            (nlohmann::json{{"pattern", "Gartley"}, {"direction", "bearish"}, {"X", 100.0}, {"A", 90.0}, {"B", 96.18},
                            {"C", 93.0}, {"D", 108.0}, {"price", 108.0}}));
  // The comparison needs a real JSON null. A NaN stored as a number would print as null but would
  // not equal nullptr.
  EXPECT_EQ(strategy.analyze(doji({100, 110, NAN, 107, 92}), {}).metadata->at("B"), nullptr);
}

// Near the largest double the bearish stop overflows; the answer leaves it out.
TEST(HarmonicPatternStrategy, OverflowingStopIsLeftOut) {
  // D becomes 1.782e308, still finite, while D x 1.02 is about 1.818e308, above the limit of
  // roughly 1.798e308. The target at B, about 1.587e308, stays representable and is still
  // expected.
  const double k = 1.65e306;  // the bearish Gartley above, scaled: D x 1.02 is beyond the largest double
  const Signal s = HarmonicPatternStrategy{}.analyze(doji({100 * k, 90 * k, 96.18 * k, 93 * k, 108 * k}), {});
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.signal->action, SignalAction::Sell) << describe(s);
  EXPECT_FALSE(s.signal->stop_loss) << describe(s);
  EXPECT_EQ(s.signal->take_profit, 96.18 * k);
}

TEST(HarmonicPatternStrategy, DefaultsAndFallbacks) {
  const HarmonicPatternStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 5}}));
  // One series that matches a pattern and one that holds, so the fallbacks are compared on both
  // kinds of answer.
  expect_fallbacks_are_defaults(strategy, doji({100, 110, 103.82, 107, 92}));
  expect_fallbacks_are_defaults(strategy, doji({100, 110, 103.82, 107, 102.14}));
}

}  // namespace
