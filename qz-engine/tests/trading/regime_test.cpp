/*
 * Checks the market regime classifier from the raw measures up to the confirmed regime. Generated
 * candle series with known shapes go through regime_measures, hand-written measures go through
 * candidate, and classify is called repeatedly to see when its history confirms a switch. A
 * second, slower computation of the same measures serves as the reference, and both are compared
 * bit by bit on regular and on deliberately broken candles.
 */
#include "qz_engine/trading/regime.hpp"

#include "qz_core/math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qz::engine {
namespace {

using core::Candle;
using MR = MarketRegime;

// A bar per step: open at the previous close, wicks `wick` beyond the body.
std::vector<Candle> series(double first_close, double step, std::size_t n, double wick = 0.00045) {
  std::vector<Candle> out;
  // Starting one step back makes the first bar move like the others, so every bar has the range
  // |step| + 2 * wick. With a step of 0.001 and the default wick that is 0.0019.
  double prev = first_close - step;
  for (std::size_t i = 0; i < n; ++i) {
    const double close = first_close + step * static_cast<double>(i);
    Candle c{};
    c.time = std::chrono::sys_seconds{std::chrono::seconds{1741093200 + 60 * static_cast<long>(i)}};
    c.open = prev;
    c.close = close;
    c.high = std::max(c.open, c.close) + wick;
    c.low = std::min(c.open, c.close) - wick;
    out.push_back(c);
    prev = close;
  }
  return out;
}

std::vector<Candle> constant(std::size_t n) {
  // High equals low and nothing moves between bars, so true range and directional movement are 0
  // throughout. This drives the fallbacks for division by zero.
  std::vector<Candle> out(n, Candle{std::chrono::sys_seconds{}, 1.25, 1.25, 1.25, 1.25, {}, {}});
  return out;
}

// Rising prices with fixed ranges: strong ADX, shrinking bandwidth.
std::vector<Candle> trending() { return series(1.0, 0.001, 120); }

// The same rise whose last five bars barely move.
std::vector<Candle> contracting() {
  std::vector<Candle> c = trending();
  // The close of the bar just before the last five. Those five get a range of 0.0002 against
  // 0.0019 earlier, so the 5-bar mean is 0.0002 and the 20-bar mean (15 * 0.0019 + 5 * 0.0002) /
  // 20 = 0.001475, a ratio of about 0.14.
  const double last = c[c.size() - 6].close;
  for (std::size_t i = c.size() - 5; i < c.size(); ++i) c[i] = Candle{c[i].time, last, last + 0.0001, last - 0.0001, last, {}, {}};
  return c;
}

std::string describe(const RegimeMeasures& m) {
  // std::to_string prints six decimals, so a value just beside a threshold can read as the
  // threshold itself.
  return "adx=" + std::to_string(m.adx) + " pctile=" + std::to_string(m.bandwidth_percentile) +
         " ratio=" + std::to_string(m.atr_ratio) + " short=" + std::to_string(m.short_range) +
         " long=" + std::to_string(m.long_range);
}

TEST(RegimeText, EveryValue) {
  EXPECT_EQ(as_str(MR::Trending), "trending");
  EXPECT_EQ(as_str(MR::Ranging), "ranging");
  EXPECT_EQ(as_str(MR::Volatile), "volatile");
  EXPECT_EQ(as_str(MR::Unknown), "unknown");
  EXPECT_EQ(as_str(TrendDirection::Up), "up");
  EXPECT_EQ(as_str(TrendDirection::Down), "down");
  EXPECT_EQ(as_str(TrendDirection::Flat), "flat");
  // The numeric values are pinned as well as the texts, so inserting or reordering enumerators
  // fails here.
  EXPECT_EQ(static_cast<int>(MR::Unknown), 3);
  EXPECT_EQ(static_cast<int>(TrendDirection::Flat), 2);
}

// The boundary rows in the candidate test below are written against these thresholds and must
// change together with them.
TEST(RegimeClassifier, Defaults) {
  RegimeClassifier c;
  EXPECT_TRUE(c.history.empty());
  EXPECT_EQ(c.confirm_len, 3u);
  EXPECT_EQ(c.adx_trend, 20.0);
  EXPECT_EQ(c.adx_weak, 15.0);
  EXPECT_EQ(c.pctile_high, 80.0);
  EXPECT_EQ(c.pctile_low, 25.0);
  EXPECT_EQ(c.min_ratio, 0.65);
  EXPECT_EQ(c.current, MR::Unknown);
}

TEST(RegimeMeasuresTable, ReferenceSeries) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    double adx, pctile, ratio, short_range, long_range;
  };
  const double tol = 1e-9;
  const std::vector<Row> rows = {
      // No directional move at all: ADX falls back to 25, every bandwidth ties at 0.
      {"constant", constant(100), 25.0, 100.0, 1.0, 0.0, 0.0},
      // Every bar moves the same way by the same range: +DI 100, -DI 0.
      {"falling", series(1.1199, -0.0001, 200), 100.0, 100.0, 1.0, 0.001, 0.001},
      {"rising", trending(), 100.0, 2.5, 1.0, 0.0019, 0.0019},
  };
  // The percentile is the share of recent bandwidths not above the last one. In the rising series
  // the spread of closes is constant while the mean grows, so the last of 40 widths is the
  // smallest: 1 / 40 = 2.5 %. In the falling series the mean shrinks, the last width is the
  // largest, and the result is 100 %.
  for (const Row& r : rows) {
    const RegimeMeasures m = regime_measures(r.candles);
    const std::string msg = std::string(r.name) + ": computed " + describe(m);
    EXPECT_NEAR(m.adx, r.adx, tol) << msg << " expected adx " << r.adx;
    EXPECT_NEAR(m.bandwidth_percentile, r.pctile, tol) << msg << " expected pctile " << r.pctile;
    EXPECT_NEAR(m.atr_ratio, r.ratio, 1e-6) << msg << " expected ratio " << r.ratio;
    EXPECT_NEAR(m.short_range, r.short_range, 1e-9) << msg << " expected short " << r.short_range;
    EXPECT_NEAR(m.long_range, r.long_range, 1e-9) << msg << " expected long " << r.long_range;
  }
}

TEST(RegimeCandidate, RulesInOrder) {
  struct Row {
    RegimeMeasures m;
    MR expected;
  };
  // adx, pctile, ratio, short, long
  const std::vector<Row> rows = {
      {{40.0, 50.0, 1.0, 0.4, 1.0}, MR::Ranging},      // contraction beats a strong trend
      {{40.0, 50.0, 1.0, 0.5, 1.0}, MR::Trending},     // exactly half is no contraction
      {{40.0, 50.0, 1.0, 0.0, 0.0}, MR::Trending},     // no ranges: the rule is skipped
      {{20.01, 80.0, 1.0, 1.0, 1.0}, MR::Trending},    // percentile at the line stays trending
      {{20.01, 80.01, 1.0, 1.0, 1.0}, MR::Volatile},
      {{20.0, 90.0, 1.0, 1.0, 1.0}, MR::Trending},     // ADX at 20 is the weak branch
      {{14.99, 50.0, 1.0, 1.0, 1.0}, MR::Ranging},
      {{15.0, 50.0, 1.0, 1.0, 1.0}, MR::Trending},
      {{18.0, 24.99, 1.0, 1.0, 1.0}, MR::Ranging},
      {{18.0, 25.0, 0.65, 1.0, 1.0}, MR::Trending},
      {{18.0, 25.0, 0.6499, 1.0, 1.0}, MR::Ranging},
  };
  // The contraction rule comes first. Then an ADX above 20 gives volatile if the percentile is
  // above 80, otherwise trending. At 20 or below, ranging needs just one of ADX below 15,
  // percentile below 25 or ratio below 0.65; otherwise the answer is trending.
  const RegimeClassifier c;
  for (const Row& r : rows) {
    EXPECT_EQ(as_str(c.candidate(r.m)), as_str(r.expected)) << describe(r.m);
  }
}

TEST(RegimeClassifier, TooFewCandlesRecordNothing) {
  RegimeClassifier c;
  // One candle short of 100, the call leaves the history untouched, so such calls cannot count
  // towards a confirmation.
  EXPECT_EQ(c.classify(constant(99)), MR::Unknown);
  EXPECT_TRUE(c.history.empty());
  EXPECT_EQ(c.classify(constant(100)), MR::Unknown);
  EXPECT_EQ(c.history.size(), 1u);
  // A constant series yields ADX 25 and percentile 100, which is above both 20 and 80, hence
  // volatile. The call above still returned unknown because one candidate confirms nothing.
  EXPECT_EQ(c.history.back(), MR::Volatile);
}

TEST(RegimeClassifier, ContractionRangesWhateverTheAdx) {
  const std::vector<Candle> candles = contracting();
  const RegimeMeasures m = regime_measures(candles);
  // The five narrow bars add no directional movement either way, so the minus side stays 0 and ADX
  // stays high. Only the order of the rules makes this series ranging.
  EXPECT_GT(m.adx, 20.0) << describe(m);
  EXPECT_LT(m.short_range / m.long_range, 0.5) << describe(m);
  RegimeClassifier c;
  c.classify(candles);
  EXPECT_EQ(c.history.back(), MR::Ranging);
}

TEST(RegimeClassifier, ThreeEqualCandidatesInARowSwitch) {
  const std::vector<Candle> t = trending();
  const std::vector<Candle> r = contracting();
  RegimeClassifier c;
  // T, T, R, T, T, T: only the sixth call confirms.
  const std::vector<std::pair<const std::vector<Candle>*, MR>> steps = {
      {&t, MR::Unknown}, {&t, MR::Unknown}, {&r, MR::Unknown},
      {&t, MR::Unknown}, {&t, MR::Unknown}, {&t, MR::Trending},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(as_str(c.classify(*steps[i].first)), as_str(steps[i].second)) << "call " << i + 1;
    // The history never outgrows the confirmation length, so the R in third place has to be pushed
    // out before three T can fill it.
    EXPECT_LE(c.history.size(), 3u);
  }
  // Once trending, two ranging candidates leave it; the third switches.
  EXPECT_EQ(c.classify(r), MR::Trending);
  EXPECT_EQ(c.classify(r), MR::Trending);
  EXPECT_EQ(c.classify(r), MR::Ranging);
}

// The measures computed the plain way, one whole series after another.
RegimeMeasures measures_by_series(std::span<const Candle> candles) {
  namespace math = core::math;
  // back() on an empty vector is undefined, so a series too short for its window yields the
  // fallback instead.
  const auto last_or = [](const std::vector<double>& v, double fallback) { return v.empty() ? fallback : v.back(); };
  RegimeMeasures m;
  const std::vector<double> tr = math::true_range(candles);
  std::vector<double> plus_dm(candles.size(), 0.0);
  std::vector<double> minus_dm(candles.size(), 0.0);
  // The first bar has no predecessor and keeps a movement of 0.
  for (std::size_t i = 1; i < candles.size(); ++i) {
    const double up = candles[i].high - candles[i - 1].high;
    const double down = candles[i - 1].low - candles[i].low;
    // Only the larger of the two moves counts, and equal moves count for neither side. With up
    // 0.003 and down 0.001 the bar adds 0.003 to plus and nothing to minus.
    if (up > down && up > 0.0) plus_dm[i] = up;
    if (down > up && down > 0.0) minus_dm[i] = down;
  }
  const std::vector<double> atr = math::wilder_smooth(tr, 14);
  const std::vector<double> pdm = math::wilder_smooth(plus_dm, 14);
  const std::vector<double> mdm = math::wilder_smooth(minus_dm, 14);
  std::vector<double> dx;
  for (std::size_t k = 0; k < atr.size(); ++k) {
    // Written as a negated comparison so that NaN is skipped along with zero and negative values;
    // atr[k] <= 0.0 would let NaN through.
    if (!(atr[k] > 0.0)) continue;
    const double plus_di = pdm[k] / atr[k] * 100.0;
    const double minus_di = mdm[k] / atr[k] * 100.0;
    const double sum = plus_di + minus_di;
    // A sum of 0 would divide by zero, so bars without any direction add no entry. If one side is
    // 0 the result is 100, however small the other side is.
    if (sum > 0.0) dx.push_back(std::fabs(plus_di - minus_di) / sum * 100.0);
  }
  // Too few entries to smooth gives the neutral 25, which lies above the trend threshold of 20.
  m.adx = dx.size() < 14 ? 25.0 : math::wilder_smooth(dx, 14).back();

  std::vector<double> closes;
  for (const Candle& c : candles) closes.push_back(c.close);
  const std::vector<double> mid = math::sma(closes, 20);
  // Only the last 40 windows are ranked. The size is tested first because the unsigned subtraction
  // would wrap for short series. With 120 candles there are 101 means and the loop starts at 61.
  const std::size_t first = mid.size() > 40 ? mid.size() - 40 : 0;
  std::vector<double> widths;
  for (std::size_t k = first; k < mid.size(); ++k) {
    double squares = 0.0;
    // mid[k] is the mean of closes k to k + 19, so the deviations must use that same window.
    for (std::size_t j = k; j < k + 20; ++j) squares += (closes[j] - mid[k]) * (closes[j] - mid[k]);
    const double sigma = std::sqrt(squares / 20.0);
    if (mid[k] > 0.0) widths.push_back(4.0 * sigma / mid[k] * 100.0);
  }
  if (!widths.empty()) {
    const double last = widths.back();
    // The last width counts itself and all ties, which is why equal widths give 100 % and not 0 %.
    const auto at_most = std::count_if(widths.begin(), widths.end(), [last](double w) { return w <= last; });
    m.bandwidth_percentile = static_cast<double>(at_most) / static_cast<double>(widths.size()) * 100.0;
  }
  m.atr14 = last_or(atr, 0.0);
  const double mean50 = last_or(math::sma(tr, 50), 0.0);
  // A mean range of 0 gives no usable ratio, so 1.0 stands for no change in range.
  m.atr_ratio = mean50 > 0.0 ? m.atr14 / mean50 : 1.0;
  m.short_range = last_or(math::sma(tr, 5), 0.0);
  m.long_range = last_or(math::sma(tr, 20), 0.0);
  return m;
}

std::string bits(const RegimeMeasures& m) {
  std::string out;
  for (double v : {m.adx, m.bandwidth_percentile, m.atr_ratio, m.short_range, m.long_range, m.atr14}) {
    // Comparing bit patterns lets two identical NaNs match, which == never does, and tells 0.0
    // from -0.0. The check is therefore stricter than a tolerance, and reordering the arithmetic
    // in either computation can break it.
    out += std::to_string(std::bit_cast<std::uint64_t>(v)) + " ";
  }
  return out;
}

// A seeded walk with gaps, flat stretches, zero and negative prices, NaNs
// and infinities, so every branch of every measure is taken.
std::vector<Candle> rough_walk(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> step(-0.002, 0.002);
  std::uniform_real_distribution<double> wick(0.0, 0.001);
  std::uniform_int_distribution<int> pick(0, 99);
  std::vector<Candle> out;
  double close = 1.1;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = close;
    // A single draw decides both the price move (0 to 6) and the damage to the bar (97 to 99), so
    // a damaged bar has always taken an ordinary step.
    const int p = pick(rng);
    if (p < 5) close = open;                   // a flat bar
    else if (p < 7) close = open + 0.05;       // a gap
    else close = open + step(rng);
    // Braced initialisation evaluates left to right, so the wick of the high is drawn before that
    // of the low and a seed gives the same bars on every run.
    Candle c{std::chrono::sys_seconds{std::chrono::seconds{60 * static_cast<long>(i)}}, open,
             std::max(open, close) + wick(rng), std::min(open, close) - wick(rng), close, {}, {}};
    if (p == 97) c.high = std::numeric_limits<double>::quiet_NaN();
    if (p == 98) c.low = -std::numeric_limits<double>::infinity();
    // Only the stored bar becomes zero. The running close is kept, so the next bar opens at the
    // earlier price level and the series jumps to zero and back.
    if (p == 99) c = Candle{c.time, 0.0, 0.0, -0.0, 0.0, {}, {}};
    out.push_back(c);
  }
  return out;
}

TEST(RegimeMeasuresOneWalk, SameBitsAsTheWholeSeries) {
  std::mt19937_64 rng(57);
  // The lengths sit on and around the window sizes 5, 14, 20 and 50, where a running computation
  // fills up or starts to drop values. 59 candles give exactly 40 bandwidths; at 60 the oldest one
  // leaves the ranking.
  for (std::size_t n : {1, 2, 5, 13, 14, 15, 19, 20, 21, 27, 28, 49, 50, 51, 59, 60, 61, 99, 100, 200, 1500}) {
    for (int round = 0; round < 20; ++round) {
      // The generator runs on across rounds and lengths, so adding or removing a length changes
      // the candles of all later ones.
      const std::vector<Candle> candles = rough_walk(rng, n);
      EXPECT_EQ(bits(regime_measures(candles)), bits(measures_by_series(candles))) << n << " candles, round " << round;
    }
  }
  for (const auto& candles : {constant(100), trending(), contracting(), series(1.1199, -0.0001, 200)}) {
    EXPECT_EQ(bits(regime_measures(candles)), bits(measures_by_series(candles))) << candles.size();
  }
}

}  // namespace
}  // namespace qz::engine
