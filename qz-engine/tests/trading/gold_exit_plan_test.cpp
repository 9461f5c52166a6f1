/*
 * Checks the gold exit ladder by turning each action and the ladder state into short text and
 * comparing that with tables. The plan holds the fixed prices, while a separate state is passed by
 * reference and changed by update as targets are reached. The current stop and best price are
 * inputs on every call, so a table has to carry a stop moved by one row into the next. Most tests
 * walk several candles in order; the others start from a state built by hand, to reach one rule
 * directly.
 */
#include "qz_engine/trading/gold_risk.hpp"

#include "qz_core/num_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::engine {
namespace {

using core::num;

// Needs one overload for each alternative of the action variant: std::visit does not compile if
// one is uncovered.
struct Describe {
  std::string operator()(const GoldHold&) const { return "hold"; }
  std::string operator()(const GoldMoveStop& a) const { return fmt::format("move stop {}", num(a.new_sl)); }
  std::string operator()(const GoldPartialClose& a) const {
    return fmt::format("partial {} stop {}", num(a.fraction), num(a.new_sl));
  }
  std::string operator()(const GoldClose& a) const { return "close " + a.reason; }
};

std::string describe(const GoldExitAction& a) { return std::visit(Describe{}, a); }

// Two decimals hide the rounding left by repeated subtraction, so 1 - 0.33 - 0.33 compares as
// 0.34.
std::string describe(const GoldLadderState& s) {
  return fmt::format("remaining {:.2}{}{}{}", num(s.remaining), s.tp1_hit ? " tp1" : "", s.tp2_hit ? " tp2" : "",
                     s.finished ? " finished" : "");
}

// One candle of a walk through a ladder: the prices passed in, the action
// expected and the ladder state after it.
struct Bar {
  double high, low, price, stop, best;
  std::string action;
  std::string state;
};

// Takes the state by value: the changes carry from bar to bar inside the walk but do not reach the
// caller.
void walk(const GoldExitPlan& plan, GoldLadderState state, const std::vector<Bar>& bars, std::string_view name) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    // The returned stop is not fed back; the next bar's stop column supplies it.
    const GoldExitAction a = plan.update(state, b.high, b.low, b.price, b.stop, b.best);
    // A mismatch does not end the walk, so one wrong bar may be followed by failures that only
    // result from it.
    EXPECT_EQ(describe(a), b.action) << name << " bar " << i << ": high " << b.high << " low " << b.low << " price "
                                     << b.price << " stop " << b.stop << " best " << b.best;
    EXPECT_EQ(describe(state), b.state) << name << " bar " << i;
  }
}

TEST(GoldExitPlan, RiskUnitAndBuffer) {
  struct Row {
    bool is_buy;
    double entry, sl;
    double r, buffer;
  };
  // The buffer is 5 % of the risk unit, with the unit counted as at least 1.0: 10 gives 0.5, 40
  // gives 2.0, but 0.4 gives 0.05 rather than 0.02.
  const std::vector<Row> rows = {
      {true, 2000.0, 1990.0, 10.0, 0.5},
      {true, 2000.0, 1999.6, 0.4, 0.05},  // the buffer never shrinks below 1.0 x 0.05
      {false, 2000.0, 2010.0, 10.0, 0.5},
      {false, 2000.0, 2040.0, 40.0, 2.0},
  };
  for (const Row& row : rows) {
    const GoldExitPlan p({2010.0}, row.is_buy, row.entry, row.sl);
    EXPECT_NEAR(p.r, row.r, 1e-9) << "entry " << row.entry << " sl " << row.sl;
    EXPECT_NEAR(p.buffer, row.buffer, 1e-9) << "entry " << row.entry << " sl " << row.sl;
    EXPECT_EQ(p.direction, row.is_buy ? 1 : -1);
    EXPECT_EQ(p.initial_sl, row.sl);
    EXPECT_EQ(p.fractions, (std::vector<double>{0.33, 0.33, 0.34}));
    EXPECT_EQ(p.trail_r, 0.5);
    EXPECT_EQ(p.early_exit_r, 0.3);
  }
}

TEST(GoldExitPlan, BuyThroughTheWholeLadder) {
  // The risk unit is 10, so the trail distance is 0.5 × 10 = 5 and the break-even floor is 2000 +
  // 0.5. Touching a target is enough: a high of 2009.9 holds, 2010.0 takes the first part. After
  // TP1 alone the stop does not trail, which is why the best of 2015 still gives a hold.
  const GoldExitPlan plan({2010.0, 2020.0, 2050.0}, true, 2000.0, 1990.0);
  walk(plan, {},
       {
           {2009.9, 2001.0, 2005.0, 1990.0, 2009.9, "hold", "remaining 1.00"},
           {2010.0, 2002.0, 2008.0, 1990.0, 2010.0, "partial 0.33 stop 2000.5", "remaining 0.67 tp1"},
           {2015.0, 2005.0, 2012.0, 2000.5, 2015.0, "hold", "remaining 0.67 tp1"},
           // TP2 with best 2024: trail 2024 - 5 = 2019 beats the floor 2000.5
           {2024.0, 2012.0, 2020.0, 2000.5, 2024.0, "partial 0.33 stop 2019", "remaining 0.34 tp1 tp2"},
           // a new best of 2030 trails the stop to 2025
           {2030.0, 2026.0, 2029.0, 2019.0, 2030.0, "move stop 2025", "remaining 0.34 tp1 tp2"},
           // best 2028 would trail to 2023: never backwards
           {2028.0, 2026.0, 2027.0, 2025.0, 2028.0, "hold", "remaining 0.34 tp1 tp2"},
           {2050.0, 2040.0, 2049.0, 2025.0, 2050.0, "close gold_tp3", "remaining 0.34 tp1 tp2 finished"},
           {2060.0, 2055.0, 2058.0, 2025.0, 2060.0, "hold", "remaining 0.34 tp1 tp2 finished"},
           // the stop ends the trade in every state
           {2060.0, 2025.0, 2030.0, 2025.0, 2060.0, "close gold_sl", "remaining 0.34 tp1 tp2 finished"},
       },
       "buy");
}

TEST(GoldExitPlan, SellTrailsFromTheLowestPrice) {
  // The mirror of the buy: lows reach the targets and highs hit the stop. On the last bar the
  // price has also given back 9 of the 25 gained, more than the 30 % limit, yet the result is
  // gold_sl because the stop takes precedence.
  const GoldExitPlan plan({1990.0, 1980.0, 1950.0}, false, 2000.0, 2010.0);
  walk(plan, {},
       {
           {1999.0, 1990.0, 1992.0, 2010.0, 1990.0, "partial 0.33 stop 1999.5", "remaining 0.67 tp1"},
           // trail 1980 + 5 = 1985 against the floor 1999.5 and the stop 1999.5
           {1985.0, 1980.0, 1982.0, 1999.5, 1980.0, "partial 0.33 stop 1985", "remaining 0.34 tp1 tp2"},
           {1979.0, 1975.0, 1976.0, 1985.0, 1975.0, "move stop 1980", "remaining 0.34 tp1 tp2"},
           {1990.0, 1977.0, 1984.0, 1980.0, 1975.0, "close gold_sl", "remaining 0.34 tp1 tp2"},
       },
       "sell");
}

TEST(GoldExitPlan, TrailNeverLoosensTheStopAtTp2) {
  // Best only just past TP2: the trail (2016) is below the current stop.
  const GoldExitPlan plan({2010.0, 2020.0, 2050.0}, true, 2000.0, 1990.0);
  GoldLadderState s{0.67, true, false, false};
  EXPECT_EQ(describe(plan.update(s, 2021.0, 2018.0, 2020.0, 2017.0, 2021.0)), "partial 0.33 stop 2017");
  // ...and below the break-even floor when the best is low.
  const GoldExitPlan wide({2001.0, 2002.0}, true, 2000.0, 1980.0);
  // The risk unit here is 20, so the buffer is 1 and the trail is 2002 - 10 = 1992. The floor of
  // 2001 is higher than both that and the current stop of 1999, so it wins.
  GoldLadderState t{0.67, true, false, false};
  EXPECT_EQ(describe(wide.update(t, 2002.0, 2000.5, 2001.5, 1999.0, 2002.0)), "partial 0.33 stop 2001");
}

TEST(GoldExitPlan, EarlyExitOnAThirtyPercentGiveback) {
  // After TP2 with entry 2000 and best 2030: 2021.0 gives back 9.0 of 30.0.
  const GoldExitPlan plan({2010.0, 2020.0, 2050.0}, true, 2000.0, 1990.0);
  const GoldLadderState after_tp2{0.34, true, true, false};
  struct Row {
    double price;
    std::string action;
  };
  // 9 of 30 is exactly 30 % and already closes; 2021.5 gives back 8.5, about 28 %, and only trails
  // the stop to 2030 - 5.
  const std::vector<Row> rows = {
      {2021.0, "close gold_early_exit"},
      {2021.5, "move stop 2025"},
      {2010.0, "close gold_early_exit"},
  };
  for (const Row& r : rows) {
    GoldLadderState s = after_tp2;
    // Half a point either side of the price keeps the candle clear of both TP3 and the stop, so
    // only the giveback can close it.
    EXPECT_EQ(describe(plan.update(s, r.price + 0.5, r.price - 0.5, r.price, 2000.5, 2030.0)), r.action)
        << "price " << r.price;
    // An early exit does not mark the ladder finished; the state comes back unchanged.
    EXPECT_EQ(s, after_tp2) << "price " << r.price;
  }
  // The giveback wins over TP3 on the same candle.
  GoldLadderState s = after_tp2;
  EXPECT_EQ(describe(plan.update(s, 2050.0, 2000.9, 2001.0, 2000.5, 2050.0)), "close gold_early_exit");
  EXPECT_FALSE(s.finished);
  // No excursion, no early exit: a sell whose best is still the entry.
  const GoldExitPlan sell({1990.0, 1980.0}, false, 2000.0, 2010.0);
  GoldLadderState t = after_tp2;
  // The best equals the entry, so there is no gain to measure a giveback against. The trail would
  // be 2005, but for a sell the lower floor of 1999.5 is the tighter stop.
  EXPECT_EQ(describe(sell.update(t, 2001.0, 1999.0, 2000.0, 2009.0, 2000.0)), "move stop 1999.5");
}

TEST(GoldExitPlan, StopBeatsTp1OnTheSameCandle) {
  const GoldExitPlan plan({2010.0, 2020.0, 2050.0}, true, 2000.0, 1990.0);
  GoldLadderState s;
  // This candle touches both TP1 and the stop. Taking the stop first assumes the worse order of
  // prices within the bar.
  EXPECT_EQ(describe(plan.update(s, 2011.0, 1990.0, 2000.0, 1990.0, 2011.0)), "close gold_sl");
  // The stop leaves the state untouched, which also lets the sell below reuse it.
  EXPECT_EQ(s, GoldLadderState{});
  const GoldExitPlan sell({1990.0}, false, 2000.0, 2010.0);
  EXPECT_EQ(describe(sell.update(s, 2010.0, 1989.0, 2000.0, 2010.0, 1989.0)), "close gold_sl");
}

TEST(GoldExitPlan, ShortLaddersSwitchLaterStepsOff) {
  const GoldExitPlan one({2010.0}, true, 2000.0, 1990.0);
  // With no second target the state cannot get past TP1, so neither the trail nor the early exit
  // starts: falling from 2100 to 2060 gives back 40 of 100 and is still a hold.
  walk(one, {},
       {
           {2010.0, 2005.0, 2009.0, 1990.0, 2010.0, "partial 0.33 stop 2000.5", "remaining 0.67 tp1"},
           {2100.0, 2050.0, 2060.0, 2000.5, 2100.0, "hold", "remaining 0.67 tp1"},
           {2060.0, 2000.5, 2001.0, 2000.5, 2100.0, "close gold_sl", "remaining 0.67 tp1"},
       },
       "one target");

  // Two targets: after TP2 it trails and may exit early, but has no TP3.
  const GoldExitPlan two({2010.0, 2020.0}, true, 2000.0, 1990.0);
  GoldLadderState s{0.34, true, true, false};
  // A high of 2500 closes nothing without a third target; the stop just follows at 2500 - 5.
  EXPECT_EQ(describe(two.update(s, 2500.0, 2495.0, 2499.0, 2015.0, 2500.0)), "move stop 2495");

  // An empty ladder takes no profit at any price, but its stop still ends the trade.
  const GoldExitPlan none({}, true, 2000.0, 1990.0);
  walk(none, {},
       {
           {2500.0, 2001.0, 2400.0, 1990.0, 2500.0, "hold", "remaining 1.00"},
           {2500.0, 1989.0, 2400.0, 1990.0, 2500.0, "close gold_sl", "remaining 1.00"},
       },
       "no target");
}

TEST(GoldExitPlan, MissingFractionsCountAsAThird) {
  GoldExitPlan plan({2010.0, 2020.0}, true, 2000.0, 1990.0);
  // Only the first step has its own share; the second falls back to 0.33, leaving 1 - 0.5 - 0.33 =
  // 0.17.
  plan.fractions = {0.5};
  walk(plan, {},
       {
           {2010.0, 2005.0, 2009.0, 1990.0, 2010.0, "partial 0.5 stop 2000.5", "remaining 0.50 tp1"},
           {2020.0, 2015.0, 2019.0, 2000.5, 2020.0, "partial 0.33 stop 2015", "remaining 0.17 tp1 tp2"},
       },
       "fractions {0.5}");
  // The remaining share never goes below zero.
  GoldLadderState s{0.2, false, false, false};
  const GoldExitPlan big({2010.0}, true, 2000.0, 1990.0);
  // The action still reports the full 0.33 although only 0.2 was left; only the state is held at
  // zero.
  EXPECT_EQ(describe(big.update(s, 2010.0, 2005.0, 2009.0, 1990.0, 2010.0)), "partial 0.33 stop 2000.5");
  EXPECT_EQ(s.remaining, 0.0);
}

}  // namespace
}  // namespace qz::engine
