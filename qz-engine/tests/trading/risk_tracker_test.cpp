/*
 * Checks the tracker that decides whether a bot may take a trade, from money limits, halts and the
 * kill switch to position caps and cooldowns. Time is passed in with each call or through a clock
 * given at creation, so halts, day changes and cooldowns are tested to the nanosecond without
 * waiting. Results, risk and open positions go in through the recording calls, and the tests read
 * the effect from the snapshot and from the approval calls. Where one rule is under test, other
 * limits are often raised so that they cannot cause the same refusal. The held-position tests play
 * a small terminal against the tracker and require both to agree afterwards.
 */
#include "qz_engine/trading/risk_tracker.hpp"

#include "trading/utc_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qz::engine {
namespace {

using namespace std::chrono_literals;
using core::Timestamp;

using test_support::at;

const Timestamp kStart = at("2025-03-04T13:00:00Z");

TEST(RiskTracker, FreshSnapshot) {
  RiskTracker t(kStart);
  // Fields not set here must equal the defaults of the struct, so a new snapshot field with
  // another starting value fails this test.
  RiskSnapshot expected;
  expected.daily_loss_limit = 30.0;
  expected.current_equity = 1000.0;
  expected.peak_equity = 1000.0;
  expected.max_global_positions = 5;
  expected.budget = 1000.0;
  EXPECT_EQ(t.snapshot(kStart), expected);
  EXPECT_FALSE(t.target_hit());
  EXPECT_FALSE(t.is_killed());
  EXPECT_EQ(t.current_risk(), 0.0);
  EXPECT_EQ(t.budget(), 1000.0);
  EXPECT_EQ(t.drawdown_lot_multiplier(), 1.0);
  EXPECT_FALSE(t.is_halted(kStart));
}

TEST(RiskTracker, FiveLossesHaltThirtyMinutesAndTheSixthStartsANewStreak) {
  RiskTracker t(kStart);
  // Keeps the daily loss halt out of the way, so a halt seen here can only come from the streak.
  t.set_daily_loss_limit(1000.0);
  const Timestamp fifth = at("2025-03-04T13:35:00.250Z");
  for (int i = 0; i < 4; ++i) t.record_trade_result(kStart + std::chrono::minutes(i), -1.0);
  EXPECT_EQ(t.snapshot(fifth).consecutive_losses, 4u);
  EXPECT_FALSE(t.is_halted(fifth));
  t.record_trade_result(fifth, -1.0);

  RiskSnapshot s = t.snapshot(fifth);
  EXPECT_EQ(s.halt_until, "2025-03-04T14:05:00.250+00:00");
  // Starting the halt also resets the streak, so the next loss counts as 1 and not as 6.
  EXPECT_EQ(s.consecutive_losses, 0u);
  EXPECT_TRUE(s.is_halted);
  EXPECT_TRUE(t.is_halted(fifth + 29min));
  EXPECT_FALSE(t.approve_trade_risk(fifth + 29min, 1.0));

  // A loss during the halt does not extend it: the end checked below is still 30 minutes after the
  // fifth loss.
  t.record_trade_result(fifth + 1min, -1.0);
  EXPECT_EQ(t.snapshot(fifth).consecutive_losses, 1u);

  // At the halt's end the first look clears it.
  EXPECT_TRUE(t.snapshot(fifth + 30min - 1ns).is_halted);
  EXPECT_FALSE(t.snapshot(fifth + 30min).is_halted);
  EXPECT_TRUE(t.snapshot(fifth + 30min).halt_until.has_value());  // snapshot clears nothing
  // The approval drops the expired halt before it decides. Until then the old end time stays
  // visible in snapshots.
  EXPECT_TRUE(t.approve_trade_risk(fifth + 30min, 1.0));
  EXPECT_EQ(t.snapshot(fifth + 30min).halt_until, std::nullopt);
}

TEST(RiskTracker, IsHaltedClearsAnExpiredHalt) {
  RiskTracker t(kStart);
  t.set_daily_loss_limit(1000.0);
  // Two losses in a row now halt for 10 minutes; the values are the streak length and the minutes.
  t.set_loss_streak_halt(2, 10);
  t.record_trade_result(kStart, -1.0);
  t.record_trade_result(kStart, -1.0);
  EXPECT_EQ(t.snapshot(kStart).halt_until, "2025-03-04T13:10:00+00:00");
  EXPECT_TRUE(t.is_halted(kStart + 10min - 1ns));
  // The end itself no longer belongs to the halt, and this query also clears it, as the next line
  // shows at an earlier time.
  EXPECT_FALSE(t.is_halted(kStart + 10min));
  EXPECT_EQ(t.snapshot(kStart).halt_until, std::nullopt);
}

TEST(RiskTracker, DailyLossAtTheLimitHalts) {
  struct Row {
    std::vector<double> results;
    bool halted;
  };
  const std::vector<Row> rows = {
      {{-29.99}, false},
      {{-30.0}, true},
      {{-10.0, -20.0}, true},
      {{-20.0, 50.0, -9.99}, false},  // wins do not offset the daily loss
      {{-20.0, 50.0, -10.0}, true},
  };
  for (const Row& r : rows) {
    RiskTracker t(kStart);
    // Takes the drawdown kill switch out of play, so only the daily limit of 30 can stop trading.
    t.set_max_drawdown_pct(100.0);
    // Only losses are added up for the day. In the last row 20 + 10 reaches the limit of 30
    // although the net result is +20.
    for (double pnl : r.results) t.record_trade_result(kStart, pnl);
    EXPECT_EQ(t.is_halted(kStart), r.halted) << "results " << ::testing::PrintToString(r.results);
    EXPECT_EQ(t.snapshot(kStart).is_halted, r.halted) << "results " << ::testing::PrintToString(r.results);
    EXPECT_EQ(t.approve_trade_risk(kStart, 1.0), !r.halted) << "results " << ::testing::PrintToString(r.results);
  }
}

TEST(RiskTracker, ApproveTradeRiskSteps) {
  struct Row {
    const char* name;
    double fraction;
    double open_risk;
    double trade_risk;
    bool approved;
  };
  const std::vector<Row> rows = {
      {"at the single-trade cap", 0.015, 0.0, 15.0, true},
      {"above the single-trade cap", 0.015, 0.0, 15.01, false},
      {"no cap with a zero fraction", 0.0, 0.0, 900.0, true},
      {"no cap, beyond the budget", 0.0, 0.0, 1000.01, false},
      {"fills the budget exactly", 0.0, 990.0, 10.0, true},
      {"overfills the budget", 0.0, 990.0, 10.01, false},
      {"within cap and budget", 0.015, 985.0, 15.0, true},
      {"within cap, beyond budget", 0.015, 985.01, 15.0, false},
  };
  // Two checks apply, both with the limit itself allowed. The cap for one trade is fraction *
  // budget, so 0.015 * 1000 = 15. Open risk plus the new trade must also fit the budget: 985 + 15
  // = 1000 passes and 985.01 + 15 does not.
  for (const Row& r : rows) {
    RiskTracker t(kStart);
    t.set_max_trade_risk_fraction(r.fraction);
    t.add_risk(r.open_risk);
    EXPECT_EQ(t.approve_trade_risk(kStart, r.trade_risk), r.approved)
        << r.name << ": fraction " << r.fraction << ", open risk " << r.open_risk << ", trade risk " << r.trade_risk;
  }
}

TEST(RiskTracker, RiskAddedAndReleasedFlooredAtZero) {
  RiskTracker t(kStart);
  t.add_risk(12.5);
  t.add_risk(7.5);
  EXPECT_EQ(t.current_risk(), 20.0);
  t.release_risk(5.0);
  EXPECT_EQ(t.current_risk(), 15.0);
  // Releasing more than is held ends at 0. A negative total would leave room for more risk than
  // the budget allows.
  t.release_risk(100.0);
  EXPECT_EQ(t.current_risk(), 0.0);
}

TEST(RiskTracker, ZeroResultCountsAsAWin) {
  RiskTracker t(kStart);
  t.record_trade_result(kStart, 50.0);
  t.record_trade_result(kStart, -5.0);
  t.record_trade_result(kStart, -5.0);
  EXPECT_EQ(t.snapshot(kStart).consecutive_losses, 2u);
  // A result of exactly 0 ends the losing streak but moves no money.
  t.record_trade_result(kStart, 0.0);
  RiskSnapshot s = t.snapshot(kStart);
  EXPECT_EQ(s.consecutive_losses, 0u);
  // The peak was set by the first win, 1000 + 50. The two losses lower the equity to 1040 and the
  // zero result does not reach the peak again.
  EXPECT_EQ(s.peak_equity, 1050.0);
  EXPECT_EQ(s.current_equity, 1040.0);
  EXPECT_EQ(s.session_pnl, 40.0);
  // The daily loss is kept as a negative sum of losses alone, while the session result above also
  // includes the 50 won.
  EXPECT_EQ(s.daily_loss, -10.0);
  // Only a win or a zero raises the peak.
  t.record_trade_result(kStart, 20.0);
  EXPECT_EQ(t.snapshot(kStart).peak_equity, 1060.0);
}

TEST(RiskTracker, TargetsStopTradingOnceReached) {
  struct Row {
    const char* name;
    std::optional<double> profit_target, loss_target;
    std::vector<double> results;
    bool hit;
  };
  const std::vector<Row> rows = {
      {"loss to exactly the loss target", std::nullopt, 50.0, {-20.0, -30.0}, true},
      {"loss short of the target", std::nullopt, 50.0, {-20.0, -29.99}, false},
      {"profit to exactly the target", 100.0, std::nullopt, {60.0, 40.0}, true},
      {"profit then given back: the flag stays", 100.0, std::nullopt, {100.0, -20.0}, true},
      {"no targets", std::nullopt, std::nullopt, {500.0, -140.0}, false},
  };
  for (const Row& r : rows) {
    RiskTracker t(kStart);
    // The default limit of 30 would halt the row that loses 49.99 and refuse its trade, although
    // its target has not been reached.
    t.set_daily_loss_limit(1000.0);
    if (r.profit_target) t.set_profit_target(*r.profit_target);
    if (r.loss_target) t.set_loss_target(*r.loss_target);
    // Targets are compared with the running sum: -20 - 30 meets a loss target of 50 exactly. The
    // flag is set as results arrive and stays set, so 100 followed by -20 still counts as hit.
    for (double pnl : r.results) t.record_trade_result(kStart, pnl);
    EXPECT_EQ(t.target_hit(), r.hit) << r.name;
    EXPECT_EQ(t.snapshot(kStart).target_hit, r.hit) << r.name;
    EXPECT_EQ(t.approve_trade_risk(kStart, 1.0), !r.hit) << r.name;
    EXPECT_EQ(t.snapshot(kStart).profit_target, r.profit_target) << r.name;
    EXPECT_EQ(t.snapshot(kStart).loss_target, r.loss_target) << r.name;
  }
}

TEST(RiskTracker, DrawdownLotMultiplier) {
  struct Row {
    double loss;
    double multiplier;
  };
  // Budget 1000: a loss of 30 is exactly 3 %.
  const std::vector<Row> rows = {
      {0.0, 1.0},   {29.99, 1.0}, {30.0, 0.75}, {49.99, 0.75}, {50.0, 0.5},
      {79.99, 0.5}, {80.0, 0.25}, {119.99, 0.25}, {120.0, 0.1}, {140.0, 0.1},
  };
  // Drawdown is measured from the peak, and the lower step applies from the boundary on: 3 % gives
  // 0.75, 5 % gives 0.5, 8 % gives 0.25 and 12 % gives 0.1. The largest loss is 14 %, just short
  // of the kill switch.
  for (const Row& r : rows) {
    RiskTracker t(kStart);
    t.set_daily_loss_limit(1000.0);
    // A loss of 0 is not recorded at all, so the first row reads an untouched tracker.
    if (r.loss > 0) t.record_trade_result(kStart, -r.loss);
    EXPECT_FALSE(t.is_killed()) << "loss " << r.loss;
    EXPECT_EQ(t.drawdown_lot_multiplier(), r.multiplier)
        << "loss " << r.loss << ": drawdown " << t.snapshot(kStart).drawdown_pct << " %";
  }
}

TEST(RiskTracker, KillSwitchAtTheDrawdownLimitStaysSet) {
  RiskTracker t(kStart);
  t.set_daily_loss_limit(1000.0);
  t.record_trade_result(kStart, -149.99);
  EXPECT_FALSE(t.is_killed());
  // The two losses add up to 150, which is 15 % of the peak of 1000; reaching the limit is enough.
  t.record_trade_result(kStart, -0.01);
  EXPECT_TRUE(t.is_killed());
  EXPECT_EQ(t.drawdown_lot_multiplier(), 0.0);
  EXPECT_FALSE(t.approve_trade_risk(kStart, 1.0));
  // The win lifts the equity to 1350, well above the old peak, yet the switch stays set.
  t.record_trade_result(kStart, 500.0);
  EXPECT_TRUE(t.is_killed());
  EXPECT_TRUE(t.snapshot(kStart).is_killed);
}

TEST(RiskTracker, BudgetMovesTheEquityCurve) {
  RiskTracker t(kStart);
  // Before any result, a new budget moves equity and peak together and leaves the drawdown at 0.
  t.set_budget(10000.0);
  RiskSnapshot s = t.snapshot(kStart);
  EXPECT_EQ((std::vector<double>{s.budget, s.current_equity, s.peak_equity, s.drawdown_pct}),
            (std::vector<double>{10000.0, 10000.0, 10000.0, 0.0}));
  t.set_daily_loss_limit(100000.0);
  // 150 would be 15 % of the default budget and trip the switch. Against 10000 it is 1.5 %, so the
  // percentage follows the new budget.
  t.record_trade_result(kStart, -150.0);
  EXPECT_FALSE(t.is_killed());
  EXPECT_DOUBLE_EQ(t.snapshot(kStart).drawdown_pct, 1.5);
  // A later re-seed keeps the money drawdown.
  t.set_budget(5000.0);
  s = t.snapshot(kStart);
  EXPECT_EQ((std::vector<double>{s.current_equity, s.peak_equity}), (std::vector<double>{4850.0, 5000.0}));
  t.set_budget(10000.0);
  // Back at 10000 the equity is 9850. This loss brings the drawdown to 1499.99, and the next 0.01
  // makes it 1500, exactly 15 %.
  t.record_trade_result(kStart, -1349.99);
  EXPECT_FALSE(t.is_killed());
  t.record_trade_result(kStart, -0.01);
  EXPECT_TRUE(t.is_killed()) << "drawdown " << t.snapshot(kStart).drawdown_pct;
}

TEST(RiskTracker, CooldownBlocksUntilItEnds) {
  RiskTracker t(kStart);
  t.start_symbol_cooldown("EURUSD", kStart);
  // The cooldown lasts three minutes from the given time and excludes its end: one nanosecond
  // earlier is still blocked.
  EXPECT_FALSE(t.can_open_position("EURUSD", kStart + 3min - 1ns));
  EXPECT_TRUE(t.can_open_position("GBPUSD", kStart));
  EXPECT_TRUE(t.can_open_position("EURUSD", kStart + 3min));
  // A new loss overwrites the expired entry.
  t.start_symbol_cooldown("EURUSD", kStart + 10min);
  EXPECT_FALSE(t.can_open_position("EURUSD", kStart + 12min));
  EXPECT_TRUE(t.can_open_position("EURUSD", kStart + 13min));
  // Keys are the symbol text as given.
  EXPECT_TRUE(t.can_open_position("eurusd", kStart + 12min));
}

TEST(RiskTracker, OpenPositionCaps) {
  struct Row {
    const char* name;
    std::vector<std::string> open;
    std::string next;
    bool allowed;
  };
  // By default a currency leg, a correlation group and a symbol each have room for a third
  // position, and five may be open in total. XPTUSD is refused for its group, since the gold and
  // silver pairs listed before it do not count as USD legs. The US30 row opens a third position on
  // the symbol, which still fits.
  const std::vector<Row> rows = {
      {"fourth USD leg", {"EURUSD", "GBPUSD", "USDJPY"}, "AUDUSD", false},
      {"no shared leg", {"EURUSD", "GBPUSD", "USDJPY"}, "EURGBP", true},
      {"fourth metal", {"XAUUSD", "XAUUSD", "XAGUSD"}, "XPTUSD", false},
      {"fourth XAU leg", {"XAUUSD", "XAUUSD", "XAUEUR"}, "XAUJPY", false},
      {"fourth on the symbol", {"US30", "US30"}, "US30", true},
      {"global cap", {"EURUSD", "GBPJPY", "AUDCAD", "NZDCHF", "XAUUSD"}, "BTCETH", false},
      {"index group", {"US30", "US500", "NAS100"}, "US2000", false},
      {"symbol in no group", {"EURUSD"}, "EURUSD", true},
  };
  for (const Row& r : rows) {
    RiskTracker t(kStart);
    for (const auto& s : r.open) t.register_open(s);
    EXPECT_EQ(t.can_open_position(r.next, kStart), r.allowed) << r.name;
    EXPECT_EQ(t.snapshot(kStart).total_open_positions, r.open.size()) << r.name;
  }
  RiskTracker t(kStart);
  t.set_max_per_symbol(2);
  t.register_open("US30");
  t.register_open("US30");
  EXPECT_FALSE(t.can_open_position("US30", kStart));
  t.set_max_per_currency(10);
  t.register_open("EURUSD");
  t.register_open("GBPUSD");
  t.register_open("AUDUSD");
  t.set_max_global_positions(6);
  // Five positions are open and this would be the fourth USD leg. It passes only because both the
  // currency cap and the global cap were raised.
  EXPECT_TRUE(t.can_open_position("NZDUSD", kStart));
  EXPECT_EQ(t.snapshot(kStart).max_global_positions, 6u);
}

TEST(RiskTracker, CloseFloorsEveryCountAndCreatesNothing) {
  RiskTracker t(kStart);
  t.register_close("EURUSD");  // never opened
  EXPECT_EQ(t.snapshot(kStart).total_open_positions, 0u);
  for (int i = 0; i < 3; ++i) t.register_open("EURUSD");
  EXPECT_FALSE(t.can_open_position("EURUSD", kStart));
  // The total and the counts per symbol are separate. Closing a symbol that was never opened
  // lowers the total to 2 but leaves three EURUSD counted, so EURUSD stays refused.
  t.register_close("US30");  // never opened: only the total moves
  EXPECT_EQ(t.snapshot(kStart).total_open_positions, 2u);
  EXPECT_FALSE(t.can_open_position("EURUSD", kStart));
  t.register_close("EURUSD");
  EXPECT_TRUE(t.can_open_position("EURUSD", kStart));
  for (int i = 0; i < 5; ++i) t.register_close("EURUSD");
  EXPECT_EQ(t.snapshot(kStart).total_open_positions, 0u);
  for (int i = 0; i < 3; ++i) t.register_open("EURUSD");
  // If the surplus closes had pushed the counts below 0, three new opens would not fill the cap
  // and this would be allowed.
  EXPECT_FALSE(t.can_open_position("EURUSD", kStart));
}

// The terminal's positions beside the tracker that must agree with them.
struct Account {
  // Starts at kStart, the time at which the tests below also take their snapshots.
  RiskTracker tracker{kStart};
  std::vector<HeldPosition> terminal;

  // A bot's entry: the terminal opens it, the tracker holds it.
  void open(const HeldPosition& p) {
    terminal.push_back(p);
    tracker.hold(p);
  }
  // Gone from the terminal; the tracker hears nothing of it here.
  HeldPosition close(std::int64_t ticket) {
    // Compares as optionals, so a position without a ticket matches no number. The ticket must be
    // present, because the result is dereferenced without a check.
    auto it = std::ranges::find(terminal, std::optional(ticket), &HeldPosition::ticket);
    // Copied before the erase, which invalidates the iterator.
    HeldPosition p = *it;
    terminal.erase(it);
    return p;
  }
  std::vector<std::int64_t> tickets() const {
    std::vector<std::int64_t> out;
    // Every position in this terminal needs a ticket, since the optional is dereferenced directly.
    for (const auto& p : terminal) out.push_back(*p.ticket);
    return out;
  }
  double terminal_risk() const {
    double sum = 0.0;
    for (const auto& p : terminal) sum += p.risk;
    return sum;
  }
};

// The fixtures share no currency leg or group with each other, or with the NZDCHF probe below. A
// refusal therefore points to the global cap or to the symbol itself. The first two together carry
// a risk of 80.
const HeldPosition kEurusd{.trade_id = "T1", .ticket = 101, .symbol = "EURUSD", .risk = 50.0};
const HeldPosition kGbpjpy{.trade_id = "T2", .ticket = 102, .symbol = "GBPJPY", .risk = 30.0};
const HeldPosition kGold{.trade_id = "T3", .ticket = 103, .symbol = "XAUUSD", .risk = 65.39};

// However a position leaves the terminal, or comes back into view at a bot
// start, the tracker's count and risk end as the terminal's positions say.
TEST(RiskTracker, HeldPositionsFollowTheTerminal) {
  struct Row {
    std::string_view name;
    std::function<void(Account&)> steps;
  };
  const std::vector<Row> rows = {
      {"close-all of every recorded trade",
       [](Account& a) {
         // tickets() returns its own vector, so closing positions inside the loop does not disturb
         // it.
         for (std::int64_t t : a.tickets()) {
           const HeldPosition p = a.close(t);
           EXPECT_TRUE(a.tracker.release(p.trade_id, p.ticket));
         }
       }},
      {"a mode switch closes the symbol it drops",
       [](Account& a) {
         a.close(102);
         a.tracker.release("T2", 102);
       }},
      {"close-all of a terminal position with no trade row, by ticket",
       [](Account& a) {
         a.close(102);
         a.tracker.release("", 102);
       }},
      {"a recorded trade without a ticket, by trade id",
       [](Account& a) {
         a.close(102);
         a.tracker.release("T2", std::nullopt);
       }},
      {"close-all, then the owning bot finalises the same position",
       [](Account& a) {
         a.close(102);
         EXPECT_TRUE(a.tracker.release("T2", 102));
         // The first release took the position out, so later ones report false and must not lower
         // count or risk again.
         EXPECT_FALSE(a.tracker.release("T2", 102));
         EXPECT_FALSE(a.tracker.release("", 102));
       }},
      {"a position no bot owns vanishes from the terminal",
       [](Account& a) {
         // The mark is taken before the terminal is asked. Only positions held before it can be
         // judged missing from the answer.
         const std::uint64_t mark = a.tracker.mark();
         a.close(102);
         EXPECT_EQ(a.tracker.release_vanished(a.tickets(), mark), 1u);
         EXPECT_EQ(a.tracker.release_vanished(a.tickets(), mark), 0u);
       }},
      {"a position opened after the terminal was asked is not taken for vanished",
       [](Account& a) {
         const std::vector<std::int64_t> before = a.tickets();
         const std::uint64_t mark = a.tracker.mark();
         // The ticket list was read before this entry and cannot contain ticket 103. Without the
         // mark, the new position would be released while it is open.
         a.open(kGold);
         EXPECT_EQ(a.tracker.release_vanished(before, mark), 0u);
       }},
      {"restarting bots over an open position counts its risk once",
       [](Account& a) {
         a.open(kGold);
         for (int restart = 0; restart < 3; ++restart) {
           const std::uint64_t mark = a.tracker.mark();
           // Holding a known position again returns false and adds nothing, so the risk stays
           // 145.39 instead of growing by 65.39 at each restart.
           EXPECT_FALSE(a.tracker.hold(kGold));
           a.tracker.reconcile(a.terminal, mark);
         }
       }},
      {"the restored position closes and releases what it was held with",
       [](Account& a) {
         a.open(kGold);
         // The second hold names another risk for the same trade. The release must take back the
         // 65.39 first booked; subtracting 99 would leave 46.39 instead of 80.
         a.tracker.hold(HeldPosition{.trade_id = "T3", .ticket = 103, .symbol = "XAUUSD", .risk = 99.0});
         a.close(103);
         a.tracker.release("T3", 103);
       }},
      {"a bot start finds the terminal's positions the tracker never held",
       [](Account& a) {
         const HeldPosition unknown{.trade_id = "", .ticket = 104, .symbol = "AUDCAD", .risk = 12.0};
         // Put into the terminal directly and not through open(), so the tracker first learns of
         // it in reconcile and has to adopt it with its risk of 12.
         a.terminal.push_back(unknown);
         const std::uint64_t mark = a.tracker.mark();
         a.tracker.reconcile(a.terminal, mark);
       }},
      {"a bot start finds a held position gone",
       [](Account& a) {
         a.close(101);
         const std::uint64_t mark = a.tracker.mark();
         // Reconcile works in both directions: the held position absent from the list is released,
         // which leaves only GBPJPY with its risk of 30.
         a.tracker.reconcile(a.terminal, mark);
       }},
      {"a position closed while the terminal's answer was on its way is not counted again",
       [](Account& a) {
         const std::uint64_t mark = a.tracker.mark();
         // A copy from before the close, so it still lists ticket 102. The release came after the
         // mark, and that tells reconcile not to bring the position back from the older answer.
         const std::vector<HeldPosition> answer = a.terminal;
         a.close(102);
         a.tracker.release("T2", 102);
         a.tracker.reconcile(answer, mark);
       }},
      {"a restored trade and the terminal's view of it are one position",
       [](Account& a) {
         const std::uint64_t mark = a.tracker.mark();
         a.terminal.push_back(kGold);
         a.tracker.hold(kGold);
         // The terminal lists ticket 103 with a risk of 1 and without the trade id. It has to be
         // matched to the held T3 by ticket; otherwise gold would be counted twice.
         a.tracker.reconcile(std::vector{HeldPosition{.trade_id = "", .ticket = 103, .symbol = "XAUUSD", .risk = 1.0},
                                         kEurusd, kGbpjpy},
                             mark);
         // Releasing by trade id alone shows that reconcile kept the id T3 on the held position.
         a.tracker.release("T3", std::nullopt);
         a.close(103);
       }},
  };
  for (const Row& r : rows) {
    Account a;
    a.open(kEurusd);
    a.open(kGbpjpy);
    // Each row starts with EURUSD and GBPJPY open on both sides. Whatever the steps do, the
    // tracker is then compared with the terminal they leave behind, so a row needs no expected
    // numbers of its own.
    r.steps(a);
    const RiskSnapshot s = a.tracker.snapshot(kStart);
    EXPECT_EQ(s.total_open_positions, a.terminal.size()) << r.name;
    EXPECT_NEAR(s.current_risk, a.terminal_risk(), 1e-9) << r.name;
    // The per-symbol counts agree too: with room for exactly what the
    // terminal holds, nothing more opens, and one place more admits one.
    a.tracker.set_max_global_positions(static_cast<std::uint32_t>(a.terminal.size()));
    EXPECT_FALSE(a.tracker.can_open_position("NZDCHF", kStart)) << r.name;
    // With one position allowed per symbol and one free global place, a symbol is admitted exactly
    // when it is not held. A count left behind or lost by the steps shows up here even if the
    // total is right.
    a.tracker.set_max_per_symbol(1);
    for (std::string_view symbol : {"EURUSD", "GBPJPY", "XAUUSD"}) {
      const bool held = std::ranges::any_of(a.terminal, [&](const HeldPosition& p) { return p.symbol == symbol; });
      a.tracker.set_max_global_positions(static_cast<std::uint32_t>(a.terminal.size()) + 1);
      EXPECT_EQ(a.tracker.can_open_position(symbol, kStart), !held) << r.name << ": " << symbol;
    }
  }
}

TEST(RiskTracker, AClosedPositionFreesTheGlobalPlace) {
  RiskTracker t(kStart);
  t.set_max_global_positions(1);
  t.hold(kGbpjpy);
  EXPECT_FALSE(t.can_open_position("EURUSD", kStart));
  // Released by the id and ticket it was held with; the cap of 1 is free again at once, without a
  // new day or a reset.
  t.release("T2", 102);
  EXPECT_TRUE(t.can_open_position("EURUSD", kStart));
}

// In the zone the process was started with: ctest runs this test again in
// zones far east and west of UTC (see CMakeLists.txt).
TEST(RiskTracker, DayIsTheUtcDate) {
  // getenv returns null when the variable is not set, and a std::string must not be built from
  // null.
  const std::string zone = std::getenv("TZ") ? std::getenv("TZ") : "";
  if (!zone.empty() && zone != "UTC") {
    const std::time_t when = std::chrono::floor<std::chrono::seconds>(kStart).time_since_epoch().count();
    std::tm local{};
    ASSERT_NE(::localtime_r(&when, &local), nullptr);
    // A zone name the system does not know is commonly treated as UTC, and the test would then
    // pass without testing anything. Zones chosen for this test must therefore have an offset
    // other than 0 on the start date.
    ASSERT_NE(local.tm_gmtoff, 0) << "the zone " << zone << " is not installed";
  }
  auto t = RiskTracker::create([] { return at("2025-03-04T10:00:00Z"); });
  // The loss reaches the default daily limit of 30 one second before midnight UTC, so the halt
  // lasts only until the date changes.
  t->record_trade_result(at("2025-03-04T23:59:59Z"), -30.0);
  EXPECT_TRUE(t->is_halted(at("2025-03-04T23:59:59.999Z"))) << zone;
  // A snapshot alone rolls nothing over.
  EXPECT_EQ(t->snapshot(at("2025-03-05T00:00:00Z")).daily_loss, -30.0) << zone;
  EXPECT_TRUE(t->snapshot(at("2025-03-05T00:00:00Z")).is_halted) << zone;
  // Unlike the snapshot, this query moves the tracker to the new day, which clears the daily loss
  // and the halt that came from it.
  EXPECT_FALSE(t->is_halted(at("2025-03-05T00:00:00Z"))) << zone;
  EXPECT_EQ(t->snapshot(at("2025-03-05T00:00:00Z")).daily_loss, 0.0) << zone;
  // An earlier date changes nothing.
  t->record_trade_result(at("2025-03-04T23:00:00Z"), -10.0);
  // The loss stamped on the previous day is booked to the current one. The day never moves back,
  // so late results cannot reopen an old day or reset today's figures.
  EXPECT_EQ(t->snapshot(at("2025-03-05T00:00:00Z")).daily_loss, -10.0) << zone;
}

TEST(RiskTracker, TodayComesFromTheClock) {
  // Made on the 5th: a loss stamped the 4th belongs to the 5th's figures.
  auto t = RiskTracker::create([] { return at("2025-03-05T00:00:00Z"); });
  t->record_trade_result(at("2025-03-04T22:00:00Z"), -30.0);
  EXPECT_TRUE(t->is_halted(at("2025-03-05T12:00:00Z")));
  EXPECT_TRUE(t->approve_trade_risk(at("2025-03-06T00:00:00Z"), 1.0));
  EXPECT_EQ(t->snapshot(at("2025-03-06T00:00:00Z")).daily_loss, 0.0);
}

TEST(RiskTracker, RollOverByApproveAndRecord) {
  RiskTracker t(kStart);
  t.record_trade_result(kStart, -30.0);
  EXPECT_FALSE(t.approve_trade_risk(kStart, 1.0));
  // A day later the approval itself performs the change of day, without a call to is_halted before
  // it.
  EXPECT_TRUE(t.approve_trade_risk(kStart + 24h, 1.0));

  RiskTracker u(kStart);
  u.record_trade_result(kStart, -20.0);
  // The day changes before the result is booked, so only the second loss counts for the new day.
  // The session result runs on across days and reaches -40.
  u.record_trade_result(kStart + 24h, -20.0);
  EXPECT_EQ(u.snapshot(kStart + 24h).daily_loss, -20.0);
  EXPECT_EQ(u.snapshot(kStart + 24h).session_pnl, -40.0);
}

TEST(RiskTracker, HugeDurationsHoldAtTheEndOfTime) {
  RiskTracker t(kStart);
  // Adding this many minutes would overflow the timestamp. The halt end is held at the largest
  // time that 64-bit nanoseconds since 1970 can express, which falls in April 2262.
  t.set_loss_streak_halt(1, std::numeric_limits<std::int64_t>::max());
  t.set_daily_loss_limit(1000.0);
  t.record_trade_result(kStart, -1.0);
  EXPECT_TRUE(t.is_halted(at("2200-01-01T00:00:00Z")));
  EXPECT_TRUE(t.snapshot(kStart).halt_until.value_or("").starts_with("2262-04-11T")) << *t.snapshot(kStart).halt_until;
  // The opposite extreme puts the end of the halt far in the past. With a streak length of 1 the
  // next loss replaces the running halt, which is then already over.
  t.set_loss_streak_halt(1, std::numeric_limits<std::int64_t>::min());
  t.record_trade_result(kStart, -1.0);
  EXPECT_FALSE(t.is_halted(kStart));
  EXPECT_FALSE(t.snapshot(kStart).is_halted);
}

TEST(RiskTracker, OperationsFromManyThreads) {
  RiskTracker t(kStart);
  t.set_max_global_positions(1000000);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread changes risk, position counts and results of the one shared tracker. An
    // unguarded update would lose increments and leave the sums below 8 * 2000 = 16000.
    threads.emplace_back([&t] {
      for (int k = 0; k < 2000; ++k) {
        t.add_risk(1.0);
        t.register_open("EURUSD");
        t.record_trade_result(kStart, 1.0);
      }
    });
  }
  // Destroying a jthread joins it, so all threads have finished before the snapshot is taken.
  threads.clear();
  RiskSnapshot s = t.snapshot(kStart);
  // Exact comparison works because whole numbers of this size are exact in a double, whatever
  // order the threads add them in.
  EXPECT_EQ(s.current_risk, 16000.0);
  EXPECT_EQ(s.total_open_positions, 16000u);
  EXPECT_EQ(s.session_pnl, 16000.0);
}

TEST(SymbolLegs, Table) {
  struct Row {
    std::string symbol;
    std::vector<std::string> legs;
    std::optional<std::string_view> group;
  };
  const std::vector<Row> rows = {
      {"EURUSD.pro", {"EUR", "USD"}, std::nullopt},
      {"XAUUSD", {"XAU"}, "METALS"},
      {"xagusd.m", {"XAG"}, "METALS"},
      {"US30", {"US30"}, "US_INDICES"},
      {"BTCUSD", {"BTC", "USD"}, "CRYPTO"},
      {"GER40.cash", {"GER", "40C"}, "EU_INDICES"},
      {"JPN225", {"JPN", "225"}, "ASIA_INDICES"},
      {"USOIL", {"USOIL"}, "ENERGY"},
      {"XPTUSD", {"XPT", "USD"}, "METALS"},
      {"EUR/USD", {"EUR", "USD"}, std::nullopt},
      {"", {""}, std::nullopt},
      {"..", {""}, std::nullopt},
  };
  // Punctuation is dropped and letters are raised to upper case before the split into 3 + 3
  // characters. GER40.cash becomes GER40CASH and yields GER and 40C, while the five characters of
  // USOIL stay one leg. Gold and silver count only as the metal, but XPTUSD keeps its USD leg.
  for (const Row& r : rows) {
    EXPECT_EQ(currency_legs(r.symbol), r.legs) << r.symbol;
    EXPECT_EQ(correlation_group(r.symbol), r.group) << r.symbol;
  }
  // The text looked for comes first and the text searched second. The match is case-sensitive, as
  // the last line shows.
  EXPECT_TRUE(contains_str("USD", "EURUSD"));
  EXPECT_TRUE(contains_str("", "EURUSD"));
  EXPECT_FALSE(contains_str("usd", "EURUSD"));
}

}  // namespace
}  // namespace qz::engine
