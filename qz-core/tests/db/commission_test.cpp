/*
 * Checks that commission totals sum over the ledger rows, while the history lists the same rows by
 * creation time, newest first.
 */
#include "db_fixture.hpp"

namespace qz::core {
namespace {

using testing::exec;

using CommissionTest = testing::DbTest;

TEST_F(CommissionTest, EmptyLedgerTotalsZero) {
  auto totals = db.commission_totals();
  ASSERT_TRUE(totals) << totals.error().to_string();
  EXPECT_EQ(*totals, std::pair(0.0, 0.0));
  EXPECT_TRUE(db.commission_history().value().empty());
}

TEST_F(CommissionTest, ResetsAddUpAndListNewestFirst) {
  auto first = db.record_history_reset(12, 250.5, 25.05);
  auto second = db.record_history_reset(3, -40.0, 0.0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 2);
  // An older row written later still lists after the newer ones.
  exec(db.connection(), "INSERT INTO commission_ledger (reason, net_profit, commission, trades_cleared, created_at) "
                        "VALUES ('trade_history_reset', 10.0, 1.0, 1, '2000-01-01 00:00:00')");

  auto totals = db.commission_totals();
  ASSERT_TRUE(totals);
  // The hand-written row counts as well: 250.5 - 40.0 + 10.0 = 220.5 profit, and 25.05 + 0.0 + 1.0
  // = 26.05 commission.
  EXPECT_DOUBLE_EQ(totals->first, 220.5);
  EXPECT_DOUBLE_EQ(totals->second, 26.05);

  auto history = db.commission_history();
  ASSERT_TRUE(history) << history.error().to_string();
  ASSERT_EQ(history->size(), 3u);
  // created_at holds whole seconds, so the two resets will often share one time. Expecting id 2
  // before id 1 therefore needs a tie-break beyond the time, while id 3 goes last through its date
  // in 2000.
  EXPECT_EQ((*history)[0].id, 2);
  EXPECT_EQ((*history)[1].id, 1);
  EXPECT_EQ((*history)[2].id, 3);
  const CommissionEntry& e = (*history)[1];
  EXPECT_EQ(e.reason, "trade_history_reset");
  EXPECT_EQ(e.net_profit, 250.5);
  EXPECT_EQ(e.commission, 25.05);
  EXPECT_EQ(e.trades_cleared, 12);
  EXPECT_EQ(e.created_at.size(), 19u);  // SQLite's "YYYY-MM-DD HH:MM:SS"
}

}  // namespace
}  // namespace qz::core
