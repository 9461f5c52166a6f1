/*
 * Checks the streaming building blocks, which take one value at a time, against batch functions or
 * plain rescans of the same data. Small helpers push a whole vector through a stream and collect
 * its outputs so that both sides can be compared as vectors. Comparisons are mostly exact, because
 * a rounding difference could turn an equality with a level into a crossing.
 */
#include "qz_indicators/series.hpp"

#include "qz_core/math.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> rolling(RollingExtreme::Kind kind, const std::vector<double>& values, std::size_t window) {
  RollingExtreme extreme(kind, window);
  std::vector<double> out;
  // Gives one output for each push, also while the window is still filling, so the result is as
  // long as the input.
  for (double v : values) out.push_back(extreme.push(v));
  return out;
}

std::vector<double> rolling_max(const std::vector<double>& values, std::size_t window) {
  return rolling(RollingExtreme::Kind::Max, values, window);
}

std::vector<double> rolling_min(const std::vector<double>& values, std::size_t window) {
  return rolling(RollingExtreme::Kind::Min, values, window);
}

std::vector<double> wilder_rsi(const std::vector<double>& closes, std::size_t period) {
  WilderRsiStream rsi(period);
  std::vector<double> out;
  // Writing k + 1 < size() avoids size() - 1, which would wrap on an empty vector. The stream
  // takes changes, so n closes give n - 1 pushes, and a value is collected only once push reports
  // one.
  for (std::size_t k = 0; k + 1 < closes.size(); ++k) {
    if (rsi.push(closes[k + 1] - closes[k])) out.push_back(rsi.value());
  }
  return out;
}

// The strategies rely on the streams giving core::math's values to the bit,
// so that a level equal to an indicator stays equal.
TEST(Streams, ReproduceCoreMathExactly) {
  const auto values = t::random_walk(500, 12);
  // 500 is the full length of the input and leaves a single complete window; 501 is one more than
  // the data can fill.
  for (std::size_t n : {0u, 1u, 2u, 9u, 26u, 500u, 501u}) {
    EmaStream ema(n);
    SmaStream sma(n);
    WilderStream wilder(n);
    std::vector<double> e, s, w;
    for (double v : values) {
      if (ema.push(v)) e.push_back(ema.value());
      if (sma.push(v)) s.push_back(sma.value());
      if (wilder.push(v)) w.push_back(wilder.value());
    }
    EXPECT_EQ(e, qz::core::math::ema(values, n)) << "ema " << n;
    EXPECT_EQ(s, qz::core::math::sma(values, n)) << "sma " << n;
    EXPECT_EQ(w, qz::core::math::wilder_smooth(values, n)) << "wilder " << n;
    EXPECT_EQ(ema.count(), e.size());
  }
}

TEST(Recent, KeepsTheLastValues) {
  Recent last(3);
  last.push(1);
  EXPECT_EQ(last.back(0), 1);
  for (double v : {2, 3, 4, 5}) last.push(v);
  // The count covers all pushes, not just the three values kept, while back(0) is the newest.
  EXPECT_EQ(last.count(), 5u);
  EXPECT_EQ(last.back(0), 5);
  EXPECT_EQ(last.back(1), 4);
  EXPECT_EQ(last.back(2), 3);
}

TEST(RollingExtremes, MatchEveryWindowScannedWhole) {
  const auto walk = t::random_walk(400, 4);
  auto with_nan = walk;
  // A NaN at each 17th index puts exactly one in every full window of 17, and leaves window 1 with
  // nothing but NaN at those places.
  for (std::size_t i = 0; i < with_nan.size(); i += 17) with_nan[i] = std::nan("");
  // The cast gives both list entries the same type; a const and a non-const pointer would leave
  // the list's type undeducible.
  for (const std::vector<double>* values : {&walk, static_cast<const std::vector<double>*>(&with_nan)}) {
    for (std::size_t window : {1u, 2u, 3u, 14u, 17u, 399u, 400u, 5000u}) {
      const auto highest = rolling_max(*values, window);
      const auto lowest = rolling_min(*values, window);
      ASSERT_EQ(highest.size(), values->size());
      for (std::size_t i = 0; i < values->size(); ++i) {
        // These starting values are also the expected answer for a window without usable numbers.
        double hi = -kInf, lo = kInf;
        for (std::size_t j = i + 1 - std::min(window, i + 1); j <= i; ++j) {
          if (std::isnan((*values)[j])) continue;
          hi = std::max(hi, (*values)[j]);
          lo = std::min(lo, (*values)[j]);
        }
        ASSERT_EQ(highest[i], hi) << "window " << window << ", index " << i << (values == &walk ? "" : ", with NaN");
        ASSERT_EQ(lowest[i], lo) << "window " << window << ", index " << i << (values == &walk ? "" : ", with NaN");
      }
    }
  }
}

TEST(RollingExtremes, EdgeCases) {
  const std::vector<double> v{3, 1, 2};
  EXPECT_EQ(rolling_max(v, 0), (std::vector<double>{-kInf, -kInf, -kInf}));
  EXPECT_EQ(rolling_min(v, 0), (std::vector<double>{kInf, kInf, kInf}));
  // The largest window would wrap around if it were added to an index.
  EXPECT_EQ(rolling_max(v, std::numeric_limits<std::size_t>::max()), (std::vector<double>{3, 3, 3}));
  // The last window holds only the second 2 and the 1, so an equal value must survive when the
  // older one leaves.
  EXPECT_EQ(rolling_max(std::vector<double>{2, 2, 1}, 2), (std::vector<double>{2, 2, 2})) << "equal values";
  const double nan = std::nan("");
  EXPECT_EQ(rolling_max(std::vector<double>{1, nan, 0}, 2), (std::vector<double>{1, 1, 0})) << "NaN skipped";
  EXPECT_EQ(rolling_min(std::vector<double>{nan}, 1), (std::vector<double>{kInf})) << "only NaN: empty";
}

TEST(WilderRsi, ValuesFromTheFirstFullPeriod) {
  // Changes +3, -7: averages 1.5 and 3.5 -> 30; then +4 with period 2:
  // gain 1.5 - 0.75 + 2 = 2.75, loss 1.75 -> 61.11.
  const auto rsi = wilder_rsi({10, 13, 6, 10}, 2);
  ASSERT_EQ(rsi.size(), 2u);
  EXPECT_NEAR(rsi[0], 30.0, 1e-12);
  EXPECT_NEAR(rsi[1], 100.0 - 100.0 / (2.75 / 1.75 + 1.0), 1e-12);
  EXPECT_EQ(wilder_rsi({1, 1, 1}, 2), (std::vector<double>{100})) << "no loss: 100";
  EXPECT_EQ(wilder_rsi({1, 2, 3}, 0), std::vector<double>{});
  // Three closes give only two changes, one short of the period.
  EXPECT_EQ(wilder_rsi({1, 2, 3}, 3), std::vector<double>{});
}

}  // namespace
