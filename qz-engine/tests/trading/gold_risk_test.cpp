/*
 * Drives the gold entry gate through a day's and a week's events and compares its decisions, as
 * text, with expected lots or rejection reasons. Tests build a gate with an equity and a start
 * time, report opens, closes and equity changes to it, then ask for an entry. The gate carries
 * state between those calls: asking for an entry can itself roll the day and use up the S6 slot,
 * so the order of calls within a test matters. The release calendar, the ISO week and the gold
 * symbol check, which the gate's windows and resets rest on, are tested directly at the end.
 */
#include "qz_engine/trading/gold_risk.hpp"

#include "qz_core/num_format.hpp"

#include "trading/utc_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qz::engine {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using core::num;
using core::Timestamp;

using test_support::at;

// A Tuesday morning with no release within hours: 2026-02-06 (NFP) and
// 2026-02-13 (CPI) are days away.
const Timestamp kQuiet = at("2026-02-03T09:00:00Z");

// Flattens either kind of decision into one line, so that one comparison covers all its parts and
// a mismatch prints the whole decision. The tier appears as its enum number, for example 1 for
// tier B.
std::string describe(const GoldEntryDecision& d) {
  if (const auto* a = std::get_if<GoldApproval>(&d)) {
    std::string levels;
    for (double l : a->tp_levels) levels += (levels.empty() ? "" : ",") + fmt::format("{}", num(l));
    return fmt::format("approved lot {} sl {} tier {} tp [{}]", num(a->lot), num(a->sl), static_cast<int>(a->tier), levels);
  }
  return "rejected: " + std::get<GoldRejection>(d).reason;
}

// Formats the lot through num as describe does, so expected and actual text agree without
// comparing doubles.
std::string approved_lot(double lot) { return fmt::format("approved lot {}", num(lot)); }

// Whole decision text up to the sl, for table rows about sizing.
std::string sizing(const GoldEntryDecision& d) {
  // An approval is cut down to its lot; a rejection keeps its full reason, so one expected string
  // can stand for either outcome.
  if (const auto* a = std::get_if<GoldApproval>(&d)) return approved_lot(a->lot);
  return describe(d);
}

// Entry 2000, stop 1995 and bucket 2 are fixed, which gives 0.04 lots for tier A at 10000 equity;
// tests vary the time, tier and setup. The gate is taken by non-const reference because an
// approved S6 entry uses the day's slot.
GoldEntryDecision entry_at(GoldRisk& g, Timestamp now, GoldTier tier = GoldTier::A, std::string_view setup = "S1") {
  return g.evaluate_entry(now, {2010.0}, tier, 2, setup, 2000.0, 1995.0);
}

bool approved(const GoldEntryDecision& d) { return std::holds_alternative<GoldApproval>(d); }

// The risk is 0.25 % of equity for tier A and half that for tier B, cut to the bucket's cap (4, 7,
// 23 or 37). It is divided by the stop distance times the contract size of 100, rounded down to
// 0.01 and held between 0.01 and 10 lots. Rejection compares the cap, not the risk, with what the
// minimum lot would lose: at equity 1000 a 30.0 stop loses 30 on 0.01 lots, more than the 2.5 of
// risk but under the cap of 37, so it passes.
TEST(GoldRisk, LotSizing) {
  struct Row {
    GoldTier tier;
    double equity;
    std::uint32_t bucket;
    double entry, sl;
    std::string expected;
  };
  const std::vector<Row> rows = {
      // risk 25.0 capped to 23.0: 23 / 500 = 0.046, rounded down
      {GoldTier::A, 10000.0, 2, 2000.00, 1995.00, approved_lot(0.04)},
      // risk 12.5: 0.025 rounded down
      {GoldTier::B, 10000.0, 2, 2000.00, 1995.00, approved_lot(0.02)},
      // a sell sizes on the same distance
      {GoldTier::A, 10000.0, 2, 1995.00, 2000.00, approved_lot(0.04)},
      // bucket 0 caps at 4.0, below the 5.0 that the minimum lot risks
      {GoldTier::A, 10000.0, 0, 2000.00, 1995.00,
       "rejected: Gold: structural SL $5.00 exceeds TF cap $4.00 at min lot 0.01"},
      {GoldTier::B, 10000.0, 1, 2000.00, 1992.50,
       "rejected: Gold: structural SL $7.50 exceeds TF cap $7.00 at min lot 0.01"},
      // the minimum lot exactly at the cap is allowed
      {GoldTier::A, 10000.0, 0, 2000.00, 1996.00, approved_lot(0.01)},
      // bucket 1 caps 25.0 to 7.0: 7 / 200 = 0.035
      {GoldTier::A, 10000.0, 1, 2000.00, 1998.00, approved_lot(0.03)},
      // a very wide stop: 2.5 / 3000 is far below the minimum lot
      {GoldTier::A, 1000.0, 3, 2000.00, 1970.00, approved_lot(0.01)},
      // bucket 3 caps 250.0 to 37.0: 37 / 500 = 0.074
      {GoldTier::A, 100000.0, 3, 2000.00, 1995.00, approved_lot(0.07)},
      // a bucket past 3 counts as 3
      {GoldTier::A, 100000.0, 9, 2000.00, 1995.00, approved_lot(0.07)},
      // 37 / 1.0 = 37 lots held at the largest lot
      {GoldTier::A, 1.0e9, 3, 2000.00, 1999.99, approved_lot(10.0)},
      {GoldTier::A, 10000.0, 2, 2000.00, 2000.00, "rejected: Gold: SL distance is zero"},
      {GoldTier::A, 10000.0, 2, 2000.00, 2000.0000001, "rejected: Gold: SL distance is zero"},
      {GoldTier::C, 10000.0, 2, 2000.00, 1995.00, "rejected: Gold: Tier-C signals are not traded"},
  };
  for (const Row& r : rows) {
    // A new gate for each row keeps the rows independent of one another.
    GoldRisk g(r.equity, kQuiet);
    const auto d = g.evaluate_entry(kQuiet, {2010.0}, r.tier, r.bucket, "S1", r.entry, r.sl);
    EXPECT_EQ(sizing(d), r.expected) << "tier " << static_cast<int>(r.tier) << " equity " << r.equity << " bucket "
                                     << r.bucket << " entry " << r.entry << " sl " << r.sl;
  }
}

TEST(GoldRisk, ApprovalHandsBackLevelsStopAndTier) {
  GoldRisk g(10000.0, kQuiet);
  // The stop distance alone sets the lot, so three target levels give the same 0.02 as one would,
  // and they come back in the order given.
  const auto d = g.evaluate_entry(kQuiet, {2010.0, 2020.0, 2030.0}, GoldTier::B, 2, "S2", 2000.0, 1995.0);
  EXPECT_EQ(describe(d), "approved lot 0.02 sl 1995 tier 1 tp [2010,2020,2030]");
  // Approval is not an open position.
  EXPECT_EQ(g.state().open_gold, 0u);
}

TEST(GoldRisk, LotFollowsTheLatestEquityAndThePeakOnlyRises) {
  GoldRisk g(10000.0, kQuiet);
  // The rise to 12000 followed by a fall to 8000 separates the two figures: equity follows the
  // last value, the peak keeps the highest.
  g.update_equity(12000.0);
  g.update_equity(8000.0);
  EXPECT_EQ(g.state().equity, 8000.0);
  EXPECT_EQ(g.state().peak_equity, 12000.0);
  // 0.0025 x 8000 = 20 under the cap of 37: 20 / 500
  EXPECT_EQ(sizing(g.evaluate_entry(kQuiet, {}, GoldTier::A, 3, "", 2000.0, 1995.0)), approved_lot(0.04));
  // 0.0025 x 16000 = 40 is cut to the cap of 37, and 37 / 500 = 0.074 rounds down to 0.07.
  g.update_equity(16000.0);
  EXPECT_EQ(sizing(g.evaluate_entry(kQuiet, {}, GoldTier::A, 3, "", 2000.0, 1995.0)), approved_lot(0.07));
}

// The cap is 1 % of the 10000 peak, so a loss of 99 leaves trading open while exactly 100 halts
// it. The halt lasts through the last millisecond of the UTC day and is gone at midnight itself.
TEST(GoldRisk, DailyLossCapHaltsUntilTheNextUtcDay) {
  const Timestamp morning = at("2026-02-03T09:00:00Z");
  for (double loss : {99.0, 100.0}) {
    GoldRisk g(10000.0, morning);
    // The open is paired with the close below, so a later rejection cannot come from the
    // one-position limit.
    g.register_open();
    g.record_close(-loss, morning + 1h);
    const auto later = entry_at(g, morning + 3h);
    if (loss < 100.0) {
      EXPECT_TRUE(approved(later)) << loss << ": " << describe(later);
      continue;
    }
    EXPECT_EQ(describe(later), "rejected: Gold: daily loss cap hit; trading halted until UTC midnight");
    EXPECT_EQ(describe(entry_at(g, at("2026-02-03T23:59:59.999Z"))),
              "rejected: Gold: daily loss cap hit; trading halted until UTC midnight");
    EXPECT_TRUE(approved(entry_at(g, at("2026-02-04T00:00:00Z"))));
    // No call but the entry check came after midnight, so that check itself rolled the day and
    // cleared its result.
    EXPECT_EQ(g.state().day_pnl, 0.0);
  }
}

// The running result goes -60, -30, -99 and then -100. It is the net of the day that is measured,
// not the sum of the losses, which would already be 129 at the third close.
TEST(GoldRisk, SmallLossesAddUpWithinOneDay) {
  GoldRisk g(10000.0, kQuiet);
  g.record_close(-60.0, kQuiet);
  g.record_close(30.0, kQuiet);  // a win offsets the day's result
  g.record_close(-69.0, kQuiet);
  EXPECT_TRUE(approved(entry_at(g, kQuiet)));
  g.record_close(-1.0, kQuiet);
  EXPECT_FALSE(approved(entry_at(g, kQuiet)));
}

// The week's limit is 3 % of the 10000 peak. Four losses of 75 reach exactly 300 while each stays
// under the daily cap of 100, so the weekly rule shows on its own.
TEST(GoldRisk, WeeklyDrawdownLeavesOnlyTierAUntilMonday) {
  // Monday 2026-02-09 to Thursday: 75.0 lost each day, 300.0 in the week.
  GoldRisk g(10000.0, at("2026-02-09T08:00:00Z"));
  for (int d = 0; d < 4; ++d) {
    g.register_open();
    g.record_close(-75.0, at("2026-02-09T10:00:00Z") + days{d});
  }
  EXPECT_FALSE(g.state().daily_halt);
  EXPECT_TRUE(g.state().weekly_a_only);
  const std::string weekly = "rejected: Gold: weekly 3% drawdown hit; Tier-A-only until next Monday";
  EXPECT_EQ(describe(entry_at(g, at("2026-02-12T11:00:00Z"), GoldTier::B)), weekly);
  // The last second of Sunday still belongs to the ISO week that began on the 9th.
  EXPECT_EQ(describe(entry_at(g, at("2026-02-15T23:59:59Z"), GoldTier::B)), weekly);
  EXPECT_TRUE(approved(entry_at(g, at("2026-02-15T23:59:59Z"), GoldTier::A)));
  // A tier-C signal meets the weekly limit before its own refusal.
  EXPECT_EQ(describe(entry_at(g, at("2026-02-14T09:00:00Z"), GoldTier::C)), weekly);
  EXPECT_TRUE(approved(entry_at(g, at("2026-02-16T00:00:00Z"), GoldTier::B)));
  // The entry check on Monday moved the state to the new week and cleared its result, which is why
  // tier B passed just above.
  EXPECT_EQ(g.state().week, (IsoWeek{2026, 8}));
  EXPECT_EQ(g.state().week_pnl, 0.0);
}

// The gate counts positions from register_open and record_close; an approval alone does not occupy
// the slot.
TEST(GoldRisk, OneGoldPositionAtATime) {
  GoldRisk g(10000.0, kQuiet);
  g.register_open();
  EXPECT_EQ(describe(entry_at(g, kQuiet)), "rejected: Gold: max_concurrent_gold=1; a gold position is already open");
  g.record_close(5.0, kQuiet);
  EXPECT_TRUE(approved(entry_at(g, kQuiet)));
  // Closing more than was opened never goes below zero.
  g.record_close(5.0, kQuiet);
  EXPECT_EQ(g.state().open_gold, 0u);
  // Had the extra close left the count below zero, this open would only bring it back to zero and
  // the next entry would pass.
  g.register_open();
  EXPECT_FALSE(approved(entry_at(g, kQuiet)));
}

// The S6 slot is taken by the approval itself: no register_open comes between the first and second
// request. The slot follows the UTC date, not a span of 24 hours.
TEST(GoldRisk, OneS6EntryPerUtcDay) {
  GoldRisk g(10000.0, kQuiet);
  EXPECT_TRUE(approved(entry_at(g, kQuiet, GoldTier::A, "S6")));
  EXPECT_EQ(describe(entry_at(g, kQuiet + 1h, GoldTier::A, "S6")),
            "rejected: Gold: S6 daily cap reached (1/1 for UTC day); next slot resets at UTC midnight");
  // Other setups, and texts that are not exactly "S6", are not counted.
  EXPECT_TRUE(approved(entry_at(g, kQuiet + 1h, GoldTier::A, "S5")));
  EXPECT_TRUE(approved(entry_at(g, kQuiet + 1h, GoldTier::A, "s6")));
  EXPECT_TRUE(approved(entry_at(g, at("2026-02-04T00:00:00Z"), GoldTier::A, "S6")));
  // One, not two: the count restarted at midnight before the new day's entry was added.
  EXPECT_EQ(g.state().s6_today, 1u);
}

// Tier C is refused after the S6 cap has been checked, so the count must rise on approval alone,
// or this refusal would use up the day's slot.
TEST(GoldRisk, RefusedS6EntriesAreNotCounted) {
  GoldRisk g(10000.0, kQuiet);
  EXPECT_FALSE(approved(entry_at(g, kQuiet, GoldTier::C, "S6")));
  EXPECT_EQ(g.state().s6_today, 0u);
  EXPECT_TRUE(approved(entry_at(g, kQuiet, GoldTier::A, "S6")));
}

// The distance to a release is cut to whole seconds and blocks up to 1800 inclusive, before and
// after. From 11:59:59 to 12:30:00 is 1801 s, so the entry passes; 1800.999 s after the release
// still counts as 1800 and blocks. The tier C row gets the news reason, so that check comes before
// the tier's own refusal.
TEST(GoldRisk, NewsWindows) {
  struct Row {
    std::string_view now;
    GoldTier tier;
    std::string expected;
  };
  const std::string cpi = "rejected: Gold: news window blocks entry (US CPI, ±30 min)";
  const std::vector<Row> rows = {
      {"2026-02-13T11:59:59Z", GoldTier::A, approved_lot(0.04)},
      {"2026-02-13T11:59:59.500Z", GoldTier::A, cpi},  // 1800.5 s: whole seconds 1800
      {"2026-02-13T12:00:00Z", GoldTier::A, cpi},
      {"2026-02-13T12:30:00Z", GoldTier::A, cpi},
      {"2026-02-13T13:00:00Z", GoldTier::A, cpi},
      {"2026-02-13T13:00:00.999Z", GoldTier::A, cpi},
      {"2026-02-13T13:00:01Z", GoldTier::A, approved_lot(0.04)},
      {"2026-02-13T12:10:00Z", GoldTier::C, cpi},
      {"2026-02-06T12:45:00Z", GoldTier::B, "rejected: Gold: news window blocks entry (US NFP, ±30 min)"},
      // 2026-03-13 is a Friday but not among the first seven days
      {"2026-03-06T12:30:00Z", GoldTier::A, "rejected: Gold: news window blocks entry (US NFP, ±30 min)"},
      {"2026-03-18T18:55:00Z", GoldTier::A, "rejected: Gold: news window blocks entry (US FOMC, ±30 min)"},
      {"2026-03-18T12:30:00Z", GoldTier::A, approved_lot(0.04)},
  };
  for (const Row& r : rows) {
    // The gate is created days or weeks ahead of the tested times, so the releases have to be
    // known well before they are due.
    GoldRisk g(10000.0, kQuiet);
    EXPECT_EQ(sizing(entry_at(g, at(r.now), r.tier)), r.expected) << r.now;
  }
}

// Several reasons to refuse hold at once, and each step removes the one reported before it so that
// the next shows: daily halt, open position, S6 cap, then news.
TEST(GoldRisk, ChecksRunInOrder) {
  GoldRisk g(10000.0, kQuiet);
  g.register_open();
  g.record_close(-100.0, kQuiet);  // halts the day and frees the position
  g.register_open();
  EXPECT_EQ(describe(entry_at(g, at("2026-02-03T12:00:00Z"), GoldTier::C, "S6")),
            "rejected: Gold: daily loss cap hit; trading halted until UTC midnight");
  // Ten days later the halt is gone, but the open position is carried over: a new day does not
  // reset that count.
  const Timestamp cpi_day = at("2026-02-13T12:20:00Z");
  EXPECT_EQ(describe(entry_at(g, cpi_day, GoldTier::C, "S6")),
            "rejected: Gold: max_concurrent_gold=1; a gold position is already open");
  // A close with no profit or loss frees the slot without touching the loss limits.
  g.record_close(0.0, cpi_day);
  // Three hours before the release is outside the news window, so this approval takes the S6 slot
  // that the next check needs.
  EXPECT_TRUE(approved(entry_at(g, at("2026-02-13T09:00:00Z"), GoldTier::A, "S6")));
  EXPECT_EQ(describe(entry_at(g, cpi_day, GoldTier::C, "S6")),
            "rejected: Gold: S6 daily cap reached (1/1 for UTC day); next slot resets at UTC midnight");
  EXPECT_EQ(describe(entry_at(g, cpi_day, GoldTier::C, "S1")),
            "rejected: Gold: news window blocks entry (US CPI, ±30 min)");
}

// A loss of 300 passes the daily 100 and meets the weekly 300, and both flags must be set by the
// same close.
TEST(GoldRisk, OneLossCanTripBothLimits) {
  GoldRisk g(10000.0, kQuiet);
  g.record_close(-300.0, kQuiet);
  EXPECT_TRUE(g.state().daily_halt);
  EXPECT_TRUE(g.state().weekly_a_only);
  // The limits are measured on the peak, not on the equity the loss left.
  GoldRisk h(10000.0, kQuiet);
  // 1 % of the remaining 9900.5 would be 99.005, which a loss of 99.5 exceeds; measured on the
  // peak of 10000 the cap is 100 and trading stays open.
  h.record_close(-99.5, kQuiet);
  EXPECT_FALSE(h.state().daily_halt);
  EXPECT_EQ(h.state().equity, 9900.5);
  EXPECT_EQ(h.state().peak_equity, 10000.0);
  // A win raises the peak, and the next day's cap with it: 1 % of 11000.
  GoldRisk w(10000.0, kQuiet);
  w.record_close(1000.0, kQuiet);
  // The losses fall on the next day because on the same day the win of 1000 would offset them.
  // With a cap of 110, a loss of 109 passes and one more reaches it.
  w.record_close(-109.0, kQuiet + 24h);
  EXPECT_EQ(w.state().peak_equity, 11000.0);
  EXPECT_FALSE(w.state().daily_halt);
  w.record_close(-1.0, kQuiet + 24h);
  EXPECT_TRUE(w.state().daily_halt);
}

// A clock that steps back must not free the S6 slot again, so the state keeps the latest day it
// has seen.
TEST(GoldRisk, DayNeverRollsBack) {
  GoldRisk g(10000.0, at("2026-02-04T09:00:00Z"));
  EXPECT_TRUE(approved(entry_at(g, at("2026-02-04T09:00:00Z"), GoldTier::A, "S6")));
  // An earlier day does not start a new S6 count.
  EXPECT_FALSE(approved(entry_at(g, at("2026-02-03T09:00:00Z"), GoldTier::A, "S6")));
  EXPECT_EQ(g.state().day, sys_days{2026y / February / 4});
}

TEST(GoldRisk, CreationReadsTheClock) {
  // The fixed clock gives a Sunday late in the evening, so day and week are known: one hour later
  // it would be week 8.
  auto g = GoldRisk::create(5000.0, [] { return at("2026-02-15T23:00:00Z"); });
  const GoldRiskState s = g->state();
  EXPECT_EQ(s.day, sys_days{2026y / February / 15});
  EXPECT_EQ(s.week, (IsoWeek{2026, 7}));
  EXPECT_EQ(s.equity, 5000.0);
  EXPECT_EQ(s.peak_equity, 5000.0);
  EXPECT_EQ(s.events, gold_calendar(at("2026-02-15T23:00:00Z")));
  EXPECT_EQ(s.daily_loss_cap_pct, 0.01);
  EXPECT_EQ(s.weekly_drawdown_pct, 0.03);
  EXPECT_EQ(s.news_window_minutes, 30);
  EXPECT_EQ(s.contract_size, 100.0);
  EXPECT_EQ(s.min_lot, 0.01);
  EXPECT_EQ(s.max_lot, 10.0);
  EXPECT_EQ(s.s6_daily_cap, 1u);
  EXPECT_EQ(s.open_gold + s.s6_today, 0u);
  EXPECT_FALSE(s.daily_halt || s.weekly_a_only);
}

// Keeps the given order, so the comparisons below check the order of the events as well as their
// names and times.
std::vector<std::string> listed(const std::vector<GoldEvent>& events) {
  std::vector<std::string> out;
  for (const GoldEvent& e : events) out.push_back(e.name + " " + core::format_rfc3339(e.time));
  return out;
}

TEST(GoldCalendar, HundredTwentyDaysOfReleasesThenFomcNotBeforeNow) {
  // From 2026-01-13 at 20:00: the day's CPI is listed although past; the
  // 120th day is 2026-05-12, so May's CPI is not.
  const std::vector<std::string> expected = {
      "US CPI 2026-01-13T12:30:00Z",  "US NFP 2026-02-06T12:30:00Z",  "US CPI 2026-02-13T12:30:00Z",
      "US NFP 2026-03-06T12:30:00Z",  "US CPI 2026-03-13T12:30:00Z",  "US NFP 2026-04-03T12:30:00Z",
      "US CPI 2026-04-13T12:30:00Z",  "US NFP 2026-05-01T12:30:00Z",  "US FOMC 2026-01-28T18:30:00Z",
      "US FOMC 2026-03-18T18:30:00Z", "US FOMC 2026-04-29T18:30:00Z", "US FOMC 2026-06-17T18:30:00Z",
      "US FOMC 2026-07-29T18:30:00Z", "US FOMC 2026-09-16T18:30:00Z", "US FOMC 2026-10-28T18:30:00Z",
      "US FOMC 2026-12-09T18:30:00Z", "US FOMC 2027-01-27T18:30:00Z", "US FOMC 2027-03-17T18:30:00Z",
      "US FOMC 2027-04-28T18:30:00Z", "US FOMC 2027-06-16T18:30:00Z", "US FOMC 2027-07-28T18:30:00Z",
      "US FOMC 2027-09-15T18:30:00Z", "US FOMC 2027-10-27T18:30:00Z", "US FOMC 2027-12-08T18:30:00Z",
  };
  // The list is in date order within its two parts, not as a whole: January's FOMC meeting follows
  // May's payroll release.
  EXPECT_EQ(listed(gold_calendar(at("2026-01-13T20:00:00Z"))), expected);

  // One day later the window reaches 2026-05-13.
  const auto next = listed(gold_calendar(at("2026-01-14T00:00:00Z")));
  // January's CPI has dropped out at the front and May's has come in at the end, so the last
  // release before the FOMC entries is still at index 7.
  EXPECT_EQ(next[7], "US CPI 2026-05-13T12:30:00Z");
  EXPECT_EQ(next[0], "US NFP 2026-02-06T12:30:00Z");
}

TEST(GoldCalendar, FomcAtTheCurrentInstantStaysAndPastOnesGo) {
  // Payroll and CPI releases also fall in the window from these dates, so they are filtered out
  // before the FOMC entries are judged.
  auto fomc = [](const std::vector<GoldEvent>& events) {
    std::vector<std::string> out;
    for (const auto& line : listed(events)) {
      if (line.starts_with("US FOMC")) out.push_back(line);
    }
    return out;
  };
  const auto at_decision = fomc(gold_calendar(at("2027-12-08T18:30:00Z")));
  EXPECT_EQ(at_decision, std::vector<std::string>{"US FOMC 2027-12-08T18:30:00Z"});
  // FOMC times are compared to the nanosecond, unlike the day's CPI, which stays listed after its
  // hour.
  EXPECT_TRUE(fomc(gold_calendar(at("2027-12-08T18:30:00.000000001Z"))).empty());
  EXPECT_TRUE(fomc(gold_calendar(at("2027-12-09T00:00:00Z"))).empty());
  // The 120-day limit does not hold for FOMC entries: from mid-2025 the eight of 2026 and the
  // eight of 2027 are all listed.
  EXPECT_EQ(fomc(gold_calendar(at("2025-06-01T00:00:00Z"))).size(), 16u);
}

// The year can differ from the calendar year at either end: 2024-12-30 belongs to week 1 of 2025,
// and 2021-01-03, a Sunday, to week 53 of 2020. The weekly reset relies on the pair, since the
// week number alone repeats.
TEST(IsoWeek, MondayStartsTheWeekAndThursdayNamesTheYear) {
  struct Row {
    year_month_day date;
    IsoWeek expected;
  };
  const std::vector<Row> rows = {
      {2026y / January / 1, {2026, 1}},     // a Thursday
      {2027y / January / 1, {2026, 53}},    // a Friday: 2026 has 53 weeks
      {2027y / January / 4, {2027, 1}},     // Monday
      {2024y / December / 30, {2025, 1}},   // Monday of a week mostly in 2025
      {2026y / February / 15, {2026, 7}},   // Sunday
      {2026y / February / 16, {2026, 8}},   // Monday
      {2021y / January / 3, {2020, 53}},
  };
  for (const Row& r : rows) {
    const IsoWeek w = iso_week(sys_days{r.date});
    EXPECT_EQ(w, r.expected) << core::format_rfc3339(sys_days{r.date}) << ": computed " << w.year << "-W" << w.week;
  }
}

// The first three characters decide, in any letter case, and what follows is free for broker
// suffixes. XAU further back, as in EURXAU, does not count, and texts shorter than three
// characters are simply not gold.
TEST(GoldRisk, GoldSymbols) {
  struct Row {
    std::string_view symbol;
    bool gold;
  };
  const std::vector<Row> rows = {
      {"XAUUSD", true}, {"xauusd", true}, {"XAUUSDm", true}, {"XAU", true},   {"xAu.pro", true},
      {"XA", false},    {"", false},      {"GOLD", false},   {"EURXAU", false}, {"XAGUSD", false},
  };
  for (const Row& r : rows) EXPECT_EQ(GoldRisk::is_gold_symbol(r.symbol), r.gold) << r.symbol;
}

}  // namespace
}  // namespace qz::engine
