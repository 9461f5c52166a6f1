/*
 * Checks HeadAndShouldersStrategy, which looks for three consecutive swing points with the middle
 * one furthest out and trades when the close passes the neckline between them. Fixed shapes test
 * the messages, the window, swing sizes and the choice between two runs. A plain second
 * implementation of the rule, reference, is then compared with the strategy on seeded random
 * series, with outline reducing a strategy answer to the same short text. Both sides report the
 * neckline and right shoulder for a trade, or the swing counts for a hold.
 */
#include "qz_indicators/patterns.hpp"

#include "patterns/swing_points.hpp"

#include "candles.hpp"
#include "pattern_rows.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace qz::indicators;
using namespace qz::indicators::testing;
namespace core = qz::core;

namespace {

// With swing size 2: swing highs 105 (3), 110 (8), 105.5 (13); swing lows
// 100 (5) and 100.4 (11), so the neckline is 100.2.
const std::vector<Hl> kHeadAndShoulders = {
    {101, 99},     {102, 100.5}, {103.5, 101.5}, {105, 102.5},   {103, 101},  {101.5, 100}, {104, 101.5},
    {107, 104},    {110, 106},   {107, 104},     {104, 101.5},   {102, 100.4}, {104, 101.8}, {105.5, 103},
    {103, 101},    {101.5, 99.8}, {100.5, 99},   {100, 98.5},    {99.5, 98},  {99.8, 97.5}};

// The lookback equals the length of the shape above, so its first and last candles are the ends of
// the window.
const ParamMap kTwenty{{"lookback", 20}, {"swing_size", 2}};

// The map is taken by value, so the shared kTwenty stays unchanged for the other rows.
ParamMap with(ParamMap params, const char* key, double value) {
  params[key] = value;
  return params;
}

// The rows hold finished candles rather than price pairs, because the last close is given
// separately from the highs and lows.
struct Row {
  const char* name;
  std::vector<core::Candle> candles;
  ParamMap params;
  const char* expected;
};

TEST(HeadAndShouldersStrategy, Outcomes) {
  std::vector<Hl> recovered = kHeadAndShoulders;
  // The last bar is raised so that its range contains a close of 100.5, which is above the
  // neckline 100.2. The swing points stay the same.
  recovered.back() = {100.8, 99.5};
  const std::vector<Hl> nineteen(kHeadAndShoulders.begin() + 1, kHeadAndShoulders.end());
  // Older candles before the window change nothing.
  std::vector<Hl> longer = {{150, 50}, {150, 50}};
  longer.insert(longer.end(), kHeadAndShoulders.begin(), kHeadAndShoulders.end());
  // For the main shape the neckline is (100 + 100.4) / 2 = 100.2, the target 100.2 - (110 - 100.2)
  // = 90.4 and the stop the right shoulder 105.5. A swing needs its full number of neighbours on
  // both sides, so size 10 would take 21 candles and finds nothing in 20. Size 0 makes each candle
  // a swing, but neighbouring swings leave no candle between them for a neckline.
  const Row rows[] = {
      {"19 candles", hl_bars(nineteen, 98), kTwenty, "invalid: H&S requires at least 20 candles, got 19"},
      {"lookback 0, no candles", {}, {{"lookback", 0}}, "invalid: H&S requires at least 1 candles, got 0"},
      {"lookback 0 searches nothing", hl_bars(nineteen, 98), {{"lookback", 0}},
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 0 highs, 0 lows)"},
      {"head and shoulders", hl_bars(kHeadAndShoulders, 98), kTwenty,
       "sell conf=0.77000 level=100.20000 sl=105.50000 tp=90.40000 | H&S: price 98.00000 broke below neckline "
       "100.20000 (head 110.00000)"},
      {"only the window is searched", hl_bars(longer, 98), kTwenty,
       "sell conf=0.77000 level=100.20000 sl=105.50000 tp=90.40000 | H&S: price 98.00000"},
      {"no candles, defaults", {}, {}, "invalid: H&S requires at least 50 candles, got 0"},
      {"no break", hl_bars(recovered, 100.5), kTwenty,
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 3 highs, 2 lows)"},
      {"a close on the neckline is no break", hl_bars(kHeadAndShoulders, 100.2), kTwenty,
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 3 highs, 2 lows)"},
      {"shoulders 0.45 % of the head apart, tolerance 0.4 %", hl_bars(kHeadAndShoulders, 98),
       with(kTwenty, "tolerance", 0.004), "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected"},
      {"swing size 0: every candle is a swing", hl_bars(recovered, 100.5), with(kTwenty, "swing_size", 0),
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 20 highs, 20 lows)"},
      {"swing size 25: none", hl_bars(kHeadAndShoulders, 98), with(kTwenty, "swing_size", 25),
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 0 highs, 0 lows)"},
      {"swing size 10 of 20: none", hl_bars(kHeadAndShoulders, 98), with(kTwenty, "swing_size", 10),
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 0 highs, 0 lows)"},
      {"inverse head and shoulders", hl_bars(mirrored(kHeadAndShoulders), 102), kTwenty,
       "buy conf=0.77000 level=99.80000 sl=94.50000 tp=109.60000 | Inverse H&S: price 102.00000 broke above neckline "
       "99.80000"},
      {"inverse, no break", hl_bars(mirrored(kHeadAndShoulders), 99.8), kTwenty,
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 2 highs, 3 lows)"},
  };
  const HeadAndShouldersStrategy strategy;
  expect_rows(strategy, rows, [](const Row& r) { return r.candles; });
  // The rows are analyzed again because the text comparison does not show that metadata is absent,
  // for trades, holds and invalid input alike.
  for (const auto& row : rows) {
    const Signal s = strategy.analyze(row.candles, row.params);
    EXPECT_FALSE(s.metadata) << row.name << ": no answer carries metadata";
  }
}

// Swing size 1: swing highs 10 (1), 12 (3), 10.1 (5), 11.9 (7), 10.05 (9)
// and swing lows at the even indices between them. Runs (1, 3, 5) and
// (5, 7, 9) qualify; (3, 5, 7) has no higher head.
std::vector<Hl> two_runs(double low2, double low4, double low6, double low8) {
  // low2 and low4 lie on either side of the head 12, low6 and low8 on either side of the head
  // 11.9, so the first pair sets the older neckline and the second pair the newer one.
  return {{9, 8},          {10, 8.5},     {9.5, low2}, {12, 8.5},   {9.5, low4}, {10.1, 8.5},
          {9.5, low6},     {11.9, 8.5},   {9.5, low8}, {10.05, 8.5}, {9, 8}};
}

TEST(HeadAndShouldersStrategy, OlderRunFirst) {
  const ParamMap params{{"lookback", 11}, {"swing_size", 1}};
  // Necklines: older run (7 + 7.2) / 2 = 7.1, newer run (7.6 + 8) / 2 = 7.8.
  const auto bars = two_runs(7, 7.2, 7.6, 8);
  // A low of 8.6 at index 8 is no swing low: the newer run has none on its right.
  const auto no_right_low = two_runs(7, 7.2, 7.6, 8.6);
  // A run that fits but is not broken does not end the search: at 7.5 the older neckline 7.1 holds
  // and the newer 7.8 is broken. At 7 both are broken and the older run gives the level, stop and
  // target.
  const Row rows[] = {
      {"beyond both necklines: the older run", hl_bars(bars, 7), params,
       "sell conf=0.77000 level=7.10000 sl=10.10000 tp=2.20000 | H&S: price 7.00000 broke below neckline 7.10000 "
       "(head 12.00000)"},
      {"beyond the newer neckline only", hl_bars(bars, 7.5), params,
       "sell conf=0.77000 level=7.80000 sl=10.05000 tp=3.70000 | H&S: price 7.50000 broke below neckline 7.80000 "
       "(head 11.90000)"},
      {"beyond neither", hl_bars(bars, 8), params,
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 5 highs, 4 lows)"},
      {"a run without a low on one side is skipped", hl_bars(no_right_low, 7.5), params,
       "hold conf=0.40000 level=- sl=- tp=- | No H&S pattern detected (swings: 5 highs, 3 lows)"},
  };
  expect_rows(HeadAndShouldersStrategy{}, rows, [](const Row& r) { return r.candles; });
}

// The rule as written: the swing lists, every run oldest first, each
// neckline found by scanning the other list.
std::string reference(const std::vector<core::Candle>& candles, std::size_t lookback, std::size_t s, double tolerance) {
  struct Point {
    std::size_t index;
    double price;
  };
  // last() requires the lookback to be no larger than the series. The indices stored below count
  // from the start of this window, not from the start of the series.
  const auto window = std::span<const core::Candle>(candles).last(lookback);
  std::vector<Point> highs, lows;
  // One candle can be a swing high and a swing low at once, so the two flags are tested
  // independently.
  patterns::scan_swing_points(window, s, [&](std::size_t k, bool high, bool low) {
    if (high) highs.push_back({k, window[k].high});
    if (low) lows.push_back({k, window[k].low});
  });
  const double close = candles.back().close;
  // Both ends are excluded, so a swing on the same candle as a shoulder or the head does not
  // count. The first match is taken, not the most extreme one.
  const auto first_between = [](const std::vector<Point>& points, std::size_t a, std::size_t b) -> std::optional<double> {
    for (const Point& p : points) {
      if (p.index > a && p.index < b) return p.price;
    }
    return std::nullopt;
  };
  // Adding 2 to i, rather than subtracting from the size, keeps the unsigned comparison right when
  // there are fewer than three swings.
  for (std::size_t i = 0; i + 2 < highs.size(); ++i) {
    const Point ls = highs[i], h = highs[i + 1], rs = highs[i + 2];
    // For tops the gap between the shoulders is measured against the head: 105 and 105.5 under 110
    // give 0.5 / 110, or 0.45 %.
    if (!(ls.price < h.price && h.price > rs.price && std::fabs(ls.price - rs.price) / h.price <= tolerance)) continue;
    const auto l = first_between(lows, ls.index, h.index), r = first_between(lows, h.index, rs.index);
    // Without a break the loop goes on to the next run, so the oldest broken run decides, and tops
    // are finished before the inverse shape is tried.
    if (l && r && close < (*l + *r) * 0.5) return fmt::format("sell {} {}", (*l + *r) * 0.5, rs.price);
  }
  for (std::size_t i = 0; i + 2 < lows.size(); ++i) {
    const Point ls = lows[i], h = lows[i + 1], rs = lows[i + 2];
    // Here the divisor is the left shoulder, not the head as in the loop above. The two loops must
    // keep their own divisors to agree with the strategy near the tolerance.
    if (!(h.price < ls.price && h.price < rs.price && std::fabs(ls.price - rs.price) / ls.price <= tolerance)) continue;
    const auto l = first_between(highs, ls.index, h.index), r = first_between(highs, h.index, rs.index);
    if (l && r && close > (*l + *r) * 0.5) return fmt::format("buy {} {}", (*l + *r) * 0.5, rs.price);
  }
  return fmt::format("hold {} {}", highs.size(), lows.size());
}

std::string outline(const Signal& s) {
  // The signal is dereferenced without a check, so this is meant for valid answers.
  const TradeSignal& t = *s.signal;
  if (t.action == SignalAction::Hold) {
    // "No H&S pattern detected (swings: 3 highs, 2 lows)"
    std::size_t highs = 0, lows = 0;
    // The counts exist only in the reason text. They stay 0 if the wording no longer matches,
    // which shows up as a mismatch against the reference.
    std::sscanf(t.reason.c_str(), "No H&S pattern detected (swings: %zu highs, %zu lows)", &highs, &lows);
    return fmt::format("hold {} {}", highs, lows);
  }
  // The default format prints a double with enough digits to identify it, so equal texts mean
  // equal necklines and stops.
  return fmt::format("{} {} {}", qz::core::as_str(t.action), *t.level, *t.stop_loss);
}

// Seeded swinging series with few price levels (ties, shared swing indices)
// against the rule as written, for every swing size and tolerance.
TEST(HeadAndShouldersStrategy, AgreesWithTheRuleAsWritten) {
  // The engine gives the same numbers everywhere, but the distribution may map them differently in
  // another standard library. The agreement must hold for whichever series results.
  std::mt19937_64 rng(83);
  std::uniform_int_distribution<int> level(0, 8);
  const HeadAndShouldersStrategy strategy;
  int decided = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Hl> prices;
    // Lengths run from 10 to 39 candles, and the lookback is set to the same n, so the whole
    // series is searched.
    const std::size_t n = 10 + static_cast<std::size_t>(trial % 30);
    for (std::size_t i = 0; i < n; ++i) {
      // Lows take nine whole values from 95 to 103 and highs lie 1 to 3 above them, which makes
      // equal neighbours frequent.
      const double low = 95.0 + level(rng);
      prices.push_back({low + 1.0 + level(rng) % 3, low});
    }
    const auto candles = hl_bars(prices, 95.0 + level(rng));
    for (std::size_t s : {0, 1, 2, 3}) {
      for (double tolerance : {0.02, 0.2}) {
        const ParamMap params{{"lookback", static_cast<double>(n)}, {"swing_size", static_cast<double>(s)},
                              {"tolerance", tolerance}};
        const std::string got = outline(strategy.analyze(candles, params));
        ASSERT_EQ(got, reference(candles, n, s, tolerance)) << "trial " << trial << ", s " << s << ", tolerance "
                                                             << tolerance;
        // Counts the trades among the 300 x 4 x 2 = 2400 comparisons. Without the minimum checked
        // at the end, the test could pass on holds alone.
        decided += got.starts_with("hold") ? 0 : 1;
      }
    }
  }
  EXPECT_GT(decided, 100) << "the series should break necklines often";
}

TEST(HeadAndShouldersStrategy, DefaultsAndFallbacks) {
  const HeadAndShouldersStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 50}, {"swing_size", 5}, {"tolerance", 0.02}}));
  // Eighty candles exceed the default lookback of 50, so the comparison is between two valid
  // answers and not two identical refusals.
  const auto walk = from_closes(random_walk(80, 3));
  const Signal with_defaults = strategy.analyze(walk, strategy.default_params());
  EXPECT_TRUE(with_defaults.valid);
  EXPECT_EQ(strategy.analyze(walk, {}), with_defaults);
}

}  // namespace
