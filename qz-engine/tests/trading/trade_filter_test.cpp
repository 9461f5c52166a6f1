/*
 * Checks five gates that let a trade through or block it, judging spread against target, order
 * flow imbalance, volatility, higher timeframe trend and volume. Small builders produce candle
 * lists, oldest first, whose statistics can be worked out by hand. Each result is flattened to
 * text holding the verdict, the trend and any reason, so the exact wording and number formatting
 * of the messages are under test too. Many rows sit right on a limit, either a minimum candle
 * count or an equality, and show that too little data passes.
 */
#include "qz_engine/trading/trade_filter.hpp"

#include "qz_core/time.hpp"

#include <gtest/gtest.h>

using namespace qz::engine;
using qz::core::Candle;
using qz::core::SignalAction;

namespace {

std::string describe(const GateResult& r) {
  std::string out = r.passed ? "passed" : "blocked";
  out += " trend=";
  out += as_str(r.trend);
  // The reason is added whenever it is set, whatever the verdict, so a row expecting just "passed
  // trend=flat" also proves that the gate left no reason behind.
  if (r.reason) out += " | " + *r.reason;
  return out;
}

Candle bar(double open, double high, double low, double close, std::optional<double> tick = std::nullopt,
           std::optional<double> volume = std::nullopt) {
  // The clock is shared by all tests in this program and moves on one minute per call. Absolute
  // times thus depend on what ran before, and no expected text may rely on them. Candles from h1
  // are a minute apart as well.
  static std::int64_t t = 1'741'093'200;
  t += 60;
  return Candle{qz::core::from_unix(t), open, high, low, close, tick, volume};
}

// Closes at the high (all buying), or in the middle of the range (balanced).
Candle buying() { return bar(1.0, 2.0, 1.0, 2.0, 100.0); }
Candle balanced() { return bar(1.0, 2.0, 1.0, 1.5, 100.0); }

std::vector<Candle> repeat(std::size_t n, Candle (*make)()) {
  std::vector<Candle> out;
  // Calling the maker for each element gives every candle its own timestamp; copying one candle
  // would repeat the time.
  for (std::size_t i = 0; i < n; ++i) out.push_back(make());
  return out;
}

std::vector<Candle> join(std::vector<Candle> a, const std::vector<Candle>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SpreadGate, Table) {
  struct Row {
    double spread, tp;
    const char* expected;
  };
  // The limit is 20% and is itself allowed: 2.0 of 10.0 passes, 2.1 does not. A target of zero or
  // less passes before any ratio can count against it. The percentage is printed as an unrounded
  // double, so reordering the arithmetic could change 21.000000000000004 and fail the row.
  const Row rows[] = {
      {2.0, 10.0, "passed trend=flat"},
      {2.1, 10.0, "blocked trend=flat | spread_gate: spread 2.1 pips is 21.000000000000004% of TP 10.0 pips — too expensive"},
      {5.0, 0.0, "passed trend=flat"},
      {5.0, -3.0, "passed trend=flat"},
      {30.0, 100.0, "blocked trend=flat | spread_gate: spread 30.0 pips is 30% of TP 100.0 pips — too expensive"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(spread_gate(row.spread, row.tp)), row.expected) << row.spread << "/" << row.tp;
}

TEST(VpinGate, Table) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    const char* expected;
  };
  // The gate starts judging at 250 candles, hence 199 + 51. That gives 200 windows if each spans
  // 51 candles, with the newest made up entirely of the second kind. Ties count as at or below the
  // newest value, so a market where every window has the same VPIN lands on the 100th percentile
  // and is blocked.
  const Row rows[] = {
      // Each later window holds one more buying candle: the newest is the largest.
      {"newest VPIN the largest", join(repeat(199, balanced), repeat(51, buying)),
       "blocked trend=flat | VPIN at 100th percentile (>75)"},
      {"newest VPIN the smallest", join(repeat(199, buying), repeat(51, balanced)), "passed trend=flat"},
      {"every window alike", repeat(300, balanced), "blocked trend=flat | VPIN at 100th percentile (>75)"},
      {"249 candles pass without reading outside them", repeat(249, buying), "passed trend=flat"},
      {"no candles", {}, "passed trend=flat"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(vpin_gate(row.candles)), row.expected) << row.name;
}

TEST(VpinGate, PercentileCountsTheNewestItself) {
  // Smallest of the 200: one value at or below it, 0.5th percentile.
  const auto candles = join(repeat(199, buying), repeat(51, balanced));
  EXPECT_TRUE(vpin_gate(candles).passed);
  // A flat candle splits its weight; a missing tick volume weighs 1; a tick
  // volume below 1 is raised to 1. All give a balanced window: VPIN 0.
  std::vector<Candle> odd;
  // The three kinds alternate so that they are mixed within the windows. With all VPIN values
  // equal, the tie rule gives the 100th percentile; a kind that leaned to buying or selling would
  // upset that equality.
  for (int i = 0; i < 250; ++i) {
    odd.push_back(i % 3 == 0 ? bar(1, 1, 1, 1, 0.2) : i % 3 == 1 ? bar(1, 2, 1, 1.5) : bar(1, 2, 1, 1.5, 0.0));
  }
  EXPECT_EQ(describe(vpin_gate(odd)), "blocked trend=flat | VPIN at 100th percentile (>75)");
}

std::vector<Candle> ranges(std::size_t live, std::size_t dead) {
  std::vector<Candle> out;
  // The close stays at 10 throughout, so no gap from the previous close adds to the true range,
  // even where live bars turn into dead ones.
  for (std::size_t i = 0; i < live; ++i) out.push_back(bar(10, 10.5, 9.5, 10));  // true range 1
  for (std::size_t i = 0; i < dead; ++i) out.push_back(bar(10, 10, 10, 10));     // true range 0
  return out;
}

TEST(AtrActivityGate, Table) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    const char* expected;
  };
  // Each dead bar shrinks the ATR to 13/14 of its last value: after 5 it is 0.69036, after 11 it
  // is 0.44256. The threshold behaves as the eleventh smallest ATR. With 5 dead bars that is still
  // a live 1.00000; with 11, ten values lie lower and it is the first dead one, 0.92857. Only an
  // ATR strictly below the threshold blocks, so steady ranges pass.
  const Row rows[] = {
      {"113 candles pass unread", ranges(108, 5), "passed trend=flat"},
      {"a dying market", ranges(115, 5),
       "blocked trend=flat | atr_activity: ATR 0.69036 below 10th pctile 1.00000 — dead market"},
      {"steady ranges: equal to the threshold passes", ranges(150, 0), "passed trend=flat"},
      {"eleven dead bars: the threshold is the first of them", ranges(120, 11),
       "blocked trend=flat | atr_activity: ATR 0.44256 below 10th pctile 0.92857 — dead market"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(atr_activity_gate(row.candles)), row.expected) << row.name;
}

std::vector<Candle> h1(std::size_t n, double first, double step, double wick) {
  std::vector<Candle> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = first + step * static_cast<double>(i);
    out.push_back(bar(c, c + wick, c - wick, c));
  }
  return out;
}

TEST(HtfTrendGate, Table) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    SignalAction action;
    const char* expected;
  };
  // Without wicks or movement the ATR is 0, so the flat band vanishes and the close equals the EMA
  // exactly.
  const auto equal = h1(60, 2000.0, 0.0, 0.0);
  // A steady climb of 5 per bar leaves a 50-period EMA more than 100 behind the close, while the
  // true range is only 5.5, so the trend is clear.
  const auto rising = h1(80, 2000.0, 5.0, 0.5);
  const auto falling = h1(80, 2000.0, -5.0, 0.5);
  // The EMA lags by less than 2.5 at this slope, while each bar spans 100, so the close stays well
  // inside the band.
  const auto wide = h1(80, 2000.0, 0.1, 50.0);
  // The 49-candle row pairs a rising series with a sell on purpose: it would be blocked if the
  // trend were read, so the pass shows that the count decides. Hold gets no exemption and is
  // stopped by an up trend just like a sell.
  const Row rows[] = {
      {"equal closes: band 0, close on the EMA reads down", equal, SignalAction::Buy,
       "blocked trend=down | htf_trend_gate: Buy blocked by H1 down trend (price vs EMA50)"},
      {"equal closes let a sell through", equal, SignalAction::Sell, "passed trend=down"},
      {"49 candles", h1(49, 2000.0, 5.0, 0.5), SignalAction::Sell, "passed trend=flat"},
      {"rising passes a buy", rising, SignalAction::Buy, "passed trend=up"},
      {"rising blocks a sell", rising, SignalAction::Sell,
       "blocked trend=up | htf_trend_gate: Sell blocked by H1 up trend (price vs EMA50)"},
      {"rising blocks a hold", rising, SignalAction::Hold,
       "blocked trend=up | htf_trend_gate: Hold blocked by H1 up trend (price vs EMA50)"},
      {"falling blocks a buy", falling, SignalAction::Buy,
       "blocked trend=down | htf_trend_gate: Buy blocked by H1 down trend (price vs EMA50)"},
      {"inside the ATR band is flat", wide, SignalAction::Sell, "passed trend=flat"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(htf_trend_gate(row.candles, row.action)), row.expected) << row.name;
}

std::vector<Candle> volumes(std::vector<std::optional<double>> ticks) {
  std::vector<Candle> out;
  // An empty tick leaves the candle with no volume of either kind, since bar also defaults the
  // volume field to empty.
  for (auto t : ticks) out.push_back(bar(1, 2, 1, 1.5, t));
  return out;
}

TEST(VolumeGate, Table) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    const char* expected;
  };
  // The newest volume is part of its own average: (19 * 100 + 10) / 20 = 95.5, and 10 is about
  // 10.47% of that, below the 20% limit.
  std::vector<std::optional<double>> thin(19, 100.0);
  thin.push_back(10.0);
  auto newest_missing = thin;
  newest_missing.push_back(std::nullopt);
  std::vector<std::optional<double>> gaps(25, 100.0);
  for (std::size_t i = 0; i < 6; ++i) gaps[i * 4] = std::nullopt;  // 19 volumes left
  // The loop clears indices 0 to 20 in steps of 4, so the last candle, index 24, keeps its volume.
  // Making it 1 would look far too thin if judged, so the pass comes from having only 19 volumes
  // despite 25 candles.
  gaps.back() = 1.0;
  std::vector<Candle> from_volume;
  for (int i = 0; i < 19; ++i) from_volume.push_back(bar(1, 2, 1, 1.5, std::nullopt, 100.0));
  from_volume.push_back(bar(1, 2, 1, 1.5, std::nullopt, 10.0));
  const Row rows[] = {
      {"thin newest", volumes(thin), "blocked trend=flat | volume_gate: vol 10 is 10.471204188481675% of avg 95.5 — too thin"},
      {"newest without volume: the newest that has one", volumes(newest_missing),
       "blocked trend=flat | volume_gate: vol 10 is 10.471204188481675% of avg 95.5 — too thin"},
      {"the volume field stands in for the tick volume", from_volume,
       "blocked trend=flat | volume_gate: vol 10 is 10.471204188481675% of avg 95.5 — too thin"},
      {"a mean of 0 passes", volumes(std::vector<std::optional<double>>(30, 0.0)), "passed trend=flat"},
      {"19 candles", volumes(std::vector<std::optional<double>>(19, 100.0)), "passed trend=flat"},
      {"fewer than 20 volumes", volumes(gaps), "passed trend=flat"},
      {"exactly a fifth passes", volumes([] {
         std::vector<std::optional<double>> v(19, 99.0);  // mean 95, a fifth of it 19
         v.push_back(19.0);
         return v;
       }()),
       "passed trend=flat"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(volume_gate(row.candles)), row.expected) << row.name;
}

}  // namespace
