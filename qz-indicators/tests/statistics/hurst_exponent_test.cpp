/*
 * Checks the Hurst estimate on its own and then the strategy that turns it into a trending,
 * mean-reverting or random regime. hurst_rs is compared with reference numbers for generated
 * series and must give no value when the data cannot support an estimate. The strategy tests feed
 * closes through analyze, often moving the thresholds around a known estimate to reach a chosen
 * regime. They also pin the window length, the handling of unusable closes and the fallback of the
 * short estimate.
 */
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// 64-bit LCG noise in [-0.5, 0.5), reproducible everywhere.
std::vector<double> lcg(std::size_t n, std::uint64_t x) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, which is well defined, so a seed gives the same
    // sequence on each platform.
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the top 53 bits, which a double holds exactly. Dividing by 2^53 gives a
    // value in [0, 1), and the subtraction centres it on 0.
    out.push_back(static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5);
  }
  return out;
}

// Turns steps into levels: each value becomes the sum of itself and those before it. The vector is
// taken by value, so the caller's data stays as it was.
std::vector<double> cumulative(std::vector<double> v) {
  for (std::size_t i = 1; i < v.size(); ++i) v[i] += v[i - 1];
  return v;
}

// Repeats -3 .. 3 every seven values. Each cycle sums to 0, so the running sum stays bounded and
// longer blocks show no wider range, which is what drives the slope below 0.
std::vector<double> sawtooth(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<double>(i % 7) - 3.0);
  return out;
}

TEST(HurstRs, ReferenceValues) {
  struct Row {
    const char* name;
    std::vector<double> values;
    std::optional<double> expected;
  };
  const double nan = std::nan("");
  std::vector<double> with_nan = lcg(100, 1);
  with_nan[50] = nan;
  // An estimate needs at least three block sizes, and blocks of 20 first fit twice into 40 values.
  // Thus 39 values leave just the sizes 10 and 14 and give no estimate.
  const Row rows[] = {
      {"white noise, 100 values (sizes 10 to 40)", lcg(100, 1), 0.4890398895022764},
      {"white noise, 200 values (sizes 10 to 79)", lcg(200, 7), 0.604669950310688},
      {"random walk levels, 120 values", cumulative(lcg(120, 3)), 0.9311190531026582},
      {"sawtooth: slope below 0 clamps to 0", sawtooth(60), 0.0},
      {"19 values", lcg(19, 1), std::nullopt},
      {"39 values: two sizes only", lcg(39, 1), std::nullopt},
      {"constant: no block has spread", std::vector<double>(100, 0.25), std::nullopt},
      {"a NaN value", with_nan, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto h = hurst_rs(row.values);
    if (!row.expected) {
      EXPECT_FALSE(h) << row.name << ": computed " << h.value_or(-1);
      // Leaves before the checks below, which dereference both optionals.
      continue;
    }
    ASSERT_TRUE(h) << row.name;
    EXPECT_NEAR(*h, *row.expected, 1e-12) << row.name << ": expected " << *row.expected << ", computed " << *h;
  }
  EXPECT_TRUE(hurst_rs(lcg(40, 1))) << "40 values give three sizes: 10, 14, 20";
}

// Puts a signal on one line for comparison. A valid signal must carry both a trade signal and
// metadata, since both are dereferenced here; a missing confidence shows as -1.
std::string describe(const Signal& s) {
  if (!s.valid) return "invalid: " + s.error.value_or("?") + (s.signal || s.metadata ? " (with extras)" : "");
  const TradeSignal& tr = *s.signal;
  return fmt::format("{} conf={:.2} | {} | {}", qz::core::as_str(tr.action), num(tr.confidence.value_or(-1)), tr.reason,
                     s.metadata->dump());
}

// The falling EURUSD series of the engine's scenarios: 200 one-minute bars,
// close 1.1199 falling 0.0001 a bar to 1.1000.
std::vector<double> falling_eurusd() {
  std::vector<double> out;
  // Each close comes from one division of an exact integer, so rounding errors do not add up along
  // the series as they would with repeated subtraction.
  for (int i = 0; i < 200; ++i) out.push_back((11199 - i) / 10000.0);
  return out;
}

TEST(HurstExponentStrategy, Outcomes) {
  // Regime is forced through the thresholds where the estimate itself is
  // not the point of the row.
  auto rising = falling_eurusd();
  std::reverse(rising.begin(), rising.end());
  auto flat_end = falling_eurusd();
  // The trend direction compares the last close with index 200 - 20 = 180. Making the two equal
  // tests the tie, which counts as down.
  flat_end.back() = flat_end[flat_end.size() - 20];  // last close equals the one 19 bars before
  struct Row {
    const char* name;
    std::vector<double> closes;
    ParamMap params;
    const char* expected;
  };
  const ParamMap w100{{"window", 100}};
  const auto all = falling_eurusd();
  const std::vector<double> first_100(all.begin(), all.begin() + 100);
  // A window of w returns needs w + 1 closes, hence 201 for the default. The estimate of the
  // falling series is 0.997, so trend_threshold 1 rules out a trend; random_lower 2 then forces
  // mean reversion, while keeping the lower bound at 0.45 leaves the random zone. The full
  // metadata text can be compared because nlohmann::json writes its keys in sorted order.
  const Row rows[] = {
      {"200 candles, default window", falling_eurusd(), {}, "invalid: Hurst Exponent requires at least 201 candles, got 200"},
      {"window 100 needs 101", first_100, w100,
       "invalid: Hurst Exponent requires at least 101 candles, got 100"},
      {"constant closes", t::constant(300, 1.1), {}, "invalid: Could not compute Hurst exponent"},
      {"enormous window saturates", falling_eurusd(), {{"window", 1e300}},
       "invalid: Hurst Exponent requires at least 18446744073709551615 candles, got 200"},
      {"falling: trending down, clamped confidence", falling_eurusd(), w100,
       "sell conf=0.90 | Hurst 0.997 > 0.55: trending regime (down), momentum strategies favored | "
       R"({"hurst":0.9967325403042574,"hurst_short":0.9945734525262792,"regime":"trending","trend_direction":"down","window":100})"},
      {"rising: trending up", rising, {{"window", 100}, {"trend_threshold", 0.5}},
       "buy conf=0.90 | Hurst 0.997 > 0.50: trending regime (up), momentum strategies favored | "},
      {"equal closes 19 bars apart read as down", flat_end, {{"window", 100}, {"trend_threshold", -1}},
       "sell conf=0.90 | Hurst "},
      {"mean reverting after a fall buys", falling_eurusd(), {{"window", 100}, {"trend_threshold", 1}, {"random_lower", 2}},
       "buy conf=0.50 | Hurst 0.997 < 2.00: mean-reverting regime, fading down-move | "},
      {"mean reverting after a rise sells", rising, {{"window", 100}, {"trend_threshold", 1}, {"random_lower", 2}},
       "sell conf=0.50 | Hurst 0.997 < 2.00: mean-reverting regime, fading up-move | "},
      {"random zone", falling_eurusd(), {{"window", 100}, {"trend_threshold", 1}, {"random_upper", 1.5}},
       "hold conf=0.30 | Hurst 0.997 in random zone [0.45, 1.50]: no strategy edge | "},
  };
  const HurstExponentStrategy hurst;
  for (const auto& row : rows) {
    const auto candles = t::from_closes(row.closes);
    const std::string text = describe(hurst.analyze(candles, row.params));
    // Compares just as many characters as the row gives, so a row may leave out the metadata or
    // the end of the reason.
    EXPECT_EQ(text.substr(0, std::string(row.expected).size()), row.expected) << row.name << "\ncomputed: " << text;
  }
}

TEST(HurstExponentStrategy, ThresholdsAreStrict) {
  const HurstExponentStrategy hurst;
  const auto candles = t::from_closes(t::random_walk(400, 5));
  const Signal first = hurst.analyze(candles, {});
  ASSERT_TRUE(first.valid) << *first.error;
  const double h = first.metadata->at("hurst").get<double>();
  // The estimate is used as its own threshold. The same candles give the same h again, so h > h
  // and h < h are both false and the regime must be random. The second set also raises
  // trend_threshold to 2 to keep the trend rule out of the way.
  for (const ParamMap& params : {ParamMap{{"trend_threshold", h}}, ParamMap{{"random_lower", h}, {"trend_threshold", 2}}}) {
    const Signal s = hurst.analyze(candles, params);
    EXPECT_EQ(s.metadata->at("regime"), "random");
    EXPECT_EQ(s.signal->action, SignalAction::Hold);
    EXPECT_EQ(s.signal->confidence, 0.3);
    EXPECT_EQ(s.signal->level, h);
  }
}

// 39 returns give two block sizes and 40 give three, so 40 is the smallest window with an
// estimate. The short estimate uses the last 50 returns; a window of 40 has no more than that, so
// both estimates see the same data and must match exactly.
TEST(HurstExponentStrategy, WindowBelowFortyNeverComputes) {
  const HurstExponentStrategy hurst;
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    const auto candles = t::from_closes(t::random_walk(300, seed));
    EXPECT_EQ(hurst.analyze(candles, {{"window", 39}}).error, "Could not compute Hurst exponent") << seed;
    const Signal at40 = hurst.analyze(candles, {{"window", 40}});
    ASSERT_TRUE(at40.valid) << seed;
    EXPECT_EQ(at40.metadata->at("hurst_short"), at40.metadata->at("hurst")) << "window at most 50: same returns";
  }
}

TEST(HurstExponentStrategy, ClosesThatHaveNoLogReturnGiveNoEstimate) {
  const HurstExponentStrategy hurst;
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto closes = t::random_walk(150, 9);
    // Window 100 reads the last 101 of the 150 closes, indices 49 .. 149. Index 120 lies inside it
    // and index 10, used further down, lies outside.
    closes[120] = bad;
    EXPECT_EQ(hurst.analyze(t::from_closes(closes), {{"window", 100}}).error, "Could not compute Hurst exponent") << bad;
    // Outside the window it does not matter.
    closes = t::random_walk(150, 9);
    closes[10] = bad;
    EXPECT_TRUE(hurst.analyze(t::from_closes(closes), {{"window", 100}}).valid) << bad;
  }
}

TEST(HurstExponentStrategy, ShortEstimateFallsBackToOneHalf) {
  // The last 50 returns are 0: no block spread there, but the whole window
  // still has an estimate.
  auto closes = t::random_walk(151, 4);
  // Copying closes[99] into indices 100 .. 150 makes the last 51 of the 150 returns 0, which
  // covers the 50 that the short estimate reads. The 99 returns before them still vary and carry
  // the full estimate.
  for (std::size_t i = 100; i < closes.size(); ++i) closes[i] = closes[99];
  const Signal s = HurstExponentStrategy{}.analyze(t::from_closes(closes), {{"window", 150}});
  ASSERT_TRUE(s.valid) << *s.error;
  EXPECT_EQ(s.metadata->at("hurst_short"), 0.5);
}

TEST(HurstExponentStrategy, DefaultsAndFallbacks) {
  const HurstExponentStrategy hurst;
  EXPECT_EQ(hurst.default_params(), (ParamMap{{"window", 200},
                                              {"trend_threshold", 0.55},
                                              {"random_upper", 0.55},
                                              {"random_lower", 0.45},
                                              {"mean_revert_threshold", 0.45}}));
  // 260 candles exceed the 201 that the default window needs, so the two signals compared are not
  // merely the same candle-count error.
  const auto candles = t::from_closes(t::random_walk(260, 8));
  EXPECT_EQ(hurst.analyze(candles, {}), hurst.analyze(candles, hurst.default_params()));
}

}  // namespace
