/*
 * Checks how open positions are admitted, found, partly closed, removed and matched against the
 * terminal's tickets, and how the gold tables keep their data per trade id. The tests build
 * positions with one helper and reduce results to trade ids with another, so a failed comparison
 * prints ids in order. Each test makes its own manager, list or tables, so no state passes from
 * one test to the next.
 */
#include "qz_engine/trading/position_manager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::engine {
namespace {

// The ticket stays empty unless given, which is different from a ticket of 0. Price and lot are
// fixed filler; tests that depend on the lot set it themselves.
OpenPosition position(std::string trade_id, std::string symbol, std::optional<std::int64_t> ticket = std::nullopt) {
  OpenPosition p;
  p.trade_id = std::move(trade_id);
  p.symbol = std::move(symbol);
  p.ticket = ticket;
  p.entry_price = 2000.0;
  p.lot = 0.04;
  return p;
}

template <typename List>
std::vector<std::string> ids_of(const List& list) {
  std::vector<std::string> out;
  for (const auto& p : list) {
    // Works for lists of positions and lists of pointers to them. The branch must be if constexpr,
    // since p->trade_id does not compile for a plain position and p.trade_id does not for a
    // pointer.
    if constexpr (std::is_pointer_v<std::decay_t<decltype(p)>>) {
      out.push_back(p->trade_id);
    } else {
      out.push_back(p.trade_id);
    }
  }
  return out;
}

using Ids = std::vector<std::string>;

TEST(PositionManager, LimitsFromTheConfiguration) {
  core::BotConfig config;
  PositionManager defaults(config);
  EXPECT_EQ(defaults.max_positions, 1u);
  EXPECT_FALSE(defaults.parallel);

  config.max_open_positions = 3;
  config.trading_mode = core::TradingMode::Parallel;
  PositionManager parallel(config);
  EXPECT_EQ(parallel.max_positions, 3u);
  EXPECT_TRUE(parallel.parallel);

  // The maximum is still 3 here, so the flag follows the mode alone and not the number of allowed
  // positions.
  config.trading_mode = core::TradingMode::Sequential;
  EXPECT_FALSE(PositionManager(config).parallel);
}

// In parallel mode a position is admitted while open < maximum: 2 of 3 passes, 3 of 3 does not,
// and a maximum of 0 admits none. In sequential mode the only question is whether something is
// open, so even a maximum of 0 admits the first.
TEST(PositionManager, Admission) {
  struct Row {
    bool parallel;
    std::uint32_t max_positions;
    int open;
    bool admits;
  };
  const std::vector<Row> rows = {
      {false, 1, 0, true},  {false, 1, 1, false}, {false, 5, 1, false},  // sequential ignores the maximum
      {false, 0, 0, true},  {true, 3, 2, true},   {true, 3, 3, false},
      {true, 3, 4, false},  {true, 0, 0, false},  {true, 1, 0, true},
  };
  for (const Row& r : rows) {
    PositionManager m;
    m.parallel = r.parallel;
    m.max_positions = r.max_positions;
    for (int i = 0; i < r.open; ++i) m.add(position("t" + std::to_string(i), "XAUUSD"));
    EXPECT_EQ(m.admits_new_position(), r.admits)
        << "parallel " << r.parallel << " max " << r.max_positions << " open " << r.open;
  }
}

TEST(PositionManager, RemovalByTradeId) {
  PositionManager m;
  for (const char* id : {"a", "b", "c", "b"}) m.add(position(id, "XAUUSD"));
  EXPECT_TRUE(m.remove("b"));
  EXPECT_EQ(ids_of(m.positions), (Ids{"a", "c", "b"}));  // the first only, order kept
  EXPECT_TRUE(m.remove("b"));
  EXPECT_FALSE(m.remove("b"));
  EXPECT_FALSE(m.remove("zz"));
  EXPECT_EQ(ids_of(m.positions), (Ids{"a", "c"}));
}

TEST(PositionManager, SnapshotSurvivesRemovalsDuringTheWalk) {
  PositionManager m;
  for (const char* id : {"a", "b", "c"}) m.add(position(id, "EURUSD"));
  // The walk goes over copied ids, not over the positions, because removing from the vector shifts
  // its elements and would break iterators and pointers into it.
  const std::vector<std::string> snapshot = m.trade_ids();
  Ids visited;
  for (const std::string& id : snapshot) {
    OpenPosition* p = find_position(m.positions, id);
    // Visiting a removes b, so the lookup of b gives null and is skipped, while c is still found
    // at its new place.
    if (!p) continue;
    visited.push_back(id);
    if (id == "a") m.remove("b");
  }
  EXPECT_EQ(visited, (Ids{"a", "c"}));
  EXPECT_EQ(snapshot, (Ids{"a", "b", "c"}));
}

TEST(Positions, SymbolMatchIsExact) {
  std::vector<OpenPosition> list = {position("1", "XAUUSD"), position("2", "EURUSD"), position("3", "XAUUSD"),
                                    position("4", "XAUUSD.m")};
  EXPECT_EQ(ids_of(positions_for_symbol(list, "XAUUSD")), (Ids{"1", "3"}));
  EXPECT_TRUE(positions_for_symbol(list, "xauusd").empty());
  EXPECT_TRUE(positions_for_symbol(list, "XAU").empty());
  // The const reference selects the read-only form of the lookup; the calls above go through the
  // mutable list.
  const std::vector<OpenPosition>& view = list;
  EXPECT_EQ(ids_of(positions_for_symbol(view, "XAUUSD.m")), (Ids{"4"}));
}

TEST(Positions, FindGivesTheFirstAndChangesInPlace) {
  std::vector<OpenPosition> empty;
  EXPECT_EQ(find_position(empty, "a"), nullptr);

  std::vector<OpenPosition> list = {position("a", "XAUUSD", 1), position("b", "XAUUSD", 2),
                                    position("b", "XAUUSD", 3)};
  // Two entries share the id b, with tickets 2 and 3. The pointer leads to the first one inside
  // the vector, so the writes below show up in list[1] and leave list[2] alone.
  OpenPosition* b = find_position(list, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ticket, 2);
  b->stop_loss = 2000.5;
  b->lot = 0.03;
  EXPECT_EQ(list[1].stop_loss, 2000.5);
  EXPECT_EQ(list[1].lot, 0.03);
  EXPECT_EQ(list[2].stop_loss, 0.0);
  EXPECT_EQ(find_position(list, "B"), nullptr);
}

TEST(Positions, APartialCloseKeepsWhatTheTerminalHoldsAndAddsUpWhatItRealised) {
  OpenPosition p = position("a", "XAUUSD", 1);
  p.lot = 0.05;
  // The second argument is the volume that remains, not the volume closed. Going from 0.05 to 0.04
  // books 0.01 as closed, and going on to 0.02 brings the closed total to 0.03.
  p.book_partial(30.0, 0.04);
  EXPECT_NEAR(p.lot, 0.04, 1e-12);
  EXPECT_NEAR(p.closed_lot, 0.01, 1e-12);
  p.book_partial(-5.5, 0.02);
  EXPECT_NEAR(p.lot, 0.02, 1e-12);
  EXPECT_NEAR(p.closed_lot, 0.03, 1e-12);
  EXPECT_DOUBLE_EQ(p.realised_pnl, 24.5);
  // A remaining volume below 0 (the terminal raised the close to its minimum) leaves nothing.
  p.book_partial(1.0, -0.01);
  EXPECT_EQ(p.lot, 0.0);
  // Only the 0.02 that was still open is added to the closed volume, so it ends at the original
  // 0.05 and not at 0.06.
  EXPECT_NEAR(p.closed_lot, 0.05, 1e-12);
}

TEST(Positions, UntrackedAreTheTicketsTheTerminalNoLongerLists) {
  // Position b has no ticket and e has ticket 0. The rows treat 0 as a real ticket: e is reported
  // when the terminal does not list 0.
  const std::vector<OpenPosition> list = {position("a", "XAUUSD", 11), position("b", "XAUUSD"),
                                          position("c", "EURUSD", 12), position("d", "XAUUSD", 13),
                                          position("e", "XAUUSD", 0)};
  struct Row {
    std::vector<std::int64_t> terminal;
    Ids untracked;
  };
  const std::vector<Row> rows = {
      {{11, 12, 13, 0}, {}},
      {{12, 0}, {"a", "d"}},
      {{}, {"a", "c", "d", "e"}},  // the one without a ticket never
      {{13, 99, 11}, {"c", "e"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ids_of(untracked_positions(list, r.terminal)), r.untracked)
        << "terminal " << ::testing::PrintToString(r.terminal);
  }
  // Only ticket 11 is absent from this list, so a alone comes back, equal to the original in full
  // and not just by id.
  const auto copies = untracked_positions(list, std::vector<std::int64_t>{12, 13, 0});
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], list[0]);
}

TEST(GoldSideTables, EntryStepsAndRemoval) {
  GoldSideTables t;
  t.register_entry("g1", GoldExitPlan({2010.0, 2020.0}, true, 2000.0, 1995.0), 2000.0);
  // The last argument, 2001.0, differs from the 2000.0 inside the plan, which shows that the
  // starting extreme is taken from the argument.
  t.register_entry("g2", GoldExitPlan({1990.0}, false, 2000.0, 2005.0), 2001.0);
  EXPECT_EQ(t.gold_plans.at("g1").tp_levels, (std::vector<double>{2010.0, 2020.0}));
  EXPECT_EQ(t.gold_extremes.at("g2"), 2001.0);
  EXPECT_EQ(t.gold_ladder_states.at("g1"), GoldLadderState{});

  // A ladder step takes the state out and puts it back before acting.
  GoldLadderState s = t.take_ladder_state("g1");
  EXPECT_FALSE(t.gold_ladder_states.contains("g1"));
  s.tp1_hit = true;
  s.remaining = 0.67;
  t.put_ladder_state("g1", s);
  EXPECT_EQ(t.take_ladder_state("g1"), s);
  // A missing state is the starting one.
  EXPECT_EQ(t.take_ladder_state("g1"), GoldLadderState{});
  EXPECT_EQ(t.take_ladder_state("nope"), GoldLadderState{});

  t.remove("g1");
  // Removing an id a second time must do nothing and must leave g2 in all three tables.
  t.remove("g1");
  EXPECT_FALSE(t.gold_plans.contains("g1"));
  EXPECT_FALSE(t.gold_extremes.contains("g1"));
  EXPECT_EQ(t.gold_plans.size(), 1u);
  EXPECT_EQ(t.gold_extremes.size(), 1u);
  // Taking a missing state must not insert one: an entry left behind for nope would make this 2.
  EXPECT_EQ(t.gold_ladder_states.size(), 1u);
}

TEST(GoldSideTables, TakeProfitLevels) {
  core::TradeSignal signal;
  EXPECT_EQ(tp_levels_or_single(signal, 2010.0), (std::vector<double>{2010.0}));
  // Once the signal carries a ladder, its levels replace the single price; 2010.0 is not merged
  // in.
  signal.tp_ladder = std::vector<double>{2005.0, 2015.0, 2030.0};
  EXPECT_EQ(tp_levels_or_single(signal, 2010.0), (std::vector<double>{2005.0, 2015.0, 2030.0}));
}

}  // namespace
}  // namespace qz::engine
