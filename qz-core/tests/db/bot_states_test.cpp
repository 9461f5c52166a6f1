/*
 * Checks how bot states are saved, listed and marked as stopped in a database supplied by the
 * fixture. A bot is identified by its bot_id: saving under a known id overwrites the row, and
 * several ids may share a symbol. Tests go through the Database methods, and use direct SQL to
 * backdate timestamps, plant a value the reader must refuse, or inspect what was stored.
 */
#include "db_fixture.hpp"

namespace qz::core {
namespace {

using testing::exec;
using testing::rows_of;

using BotStatesTest = testing::DbTest;

constexpr const char* kConfig = R"({"symbol":"EURUSD","strategy":"rsi","lot_size":0.1})";

TEST_F(BotStatesTest, SavingAgainUpdatesTheRowAndKeepsItsIdentity) {
  ASSERT_TRUE(db.save_bot_state("EURUSD", "EURUSD:rsi", 1, kConfig, "2026-01-05T09:00:00+00:00", std::nullopt,
                                std::nullopt, std::nullopt));
  // Backdating makes the timestamps distinguishable at once; two saves within the same second
  // could otherwise look alike.
  exec(db.connection(), "UPDATE bot_states SET created_at = '2000-01-01 00:00:00', "
                        "updated_at = '2000-01-01 00:00:00'");
  // Changes the columns the caller supplies except bot_id, so a column left out of the update
  // would show its old value below.
  ASSERT_TRUE(db.save_bot_state("EURUSD.m", "EURUSD:rsi", 0, "{}", "2026-01-06T09:00:00+00:00", "check", "buy",
                                "oops"));

  auto rows = db.list_bot_states();
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 1u);
  const BotStateRow& r = (*rows)[0];
  // The old id and created_at prove that the row was updated in place; deleting and inserting it
  // again would have lost the creation time.
  EXPECT_EQ(r.id, 1);
  EXPECT_EQ(r.created_at, "2000-01-01 00:00:00");
  EXPECT_NE(r.updated_at, "2000-01-01 00:00:00");
  EXPECT_EQ(r.symbol, "EURUSD.m");
  EXPECT_EQ(r.bot_id, "EURUSD:rsi");
  EXPECT_EQ(r.running, 0);
  EXPECT_EQ(r.config_json, "{}");
  EXPECT_EQ(r.started_at, "2026-01-06T09:00:00+00:00");
  EXPECT_EQ(r.last_check_at, "check");
  EXPECT_EQ(r.last_signal, "buy");
  EXPECT_EQ(r.last_error, "oops");
}

TEST_F(BotStatesTest, SeveralBotsPerSymbolListedByBotId) {
  // Inserted out of order so that insertion order can't pass for sorting. "EURUSD:rsi" precedes
  // "EURUSD:rsi:b" because a prefix sorts first.
  for (const char* bot : {"EURUSD:rsi:b", "EURUSD:macd", "EURUSD:rsi"}) {
    ASSERT_TRUE(db.save_bot_state("EURUSD", bot, 1, kConfig, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt));
  }
  auto rows = db.list_bot_states();
  ASSERT_TRUE(rows);
  std::vector<std::string> bots;
  for (const auto& r : *rows) bots.push_back(r.bot_id);
  EXPECT_EQ(bots, (std::vector<std::string>{"EURUSD:macd", "EURUSD:rsi", "EURUSD:rsi:b"}));
  EXPECT_FALSE((*rows)[0].started_at);
  EXPECT_FALSE((*rows)[0].last_error);
}

TEST_F(BotStatesTest, MarkStoppedClearsRunningAndRefreshesUpdatedAt) {
  ASSERT_TRUE(db.save_bot_state("EURUSD", "EURUSD:rsi", 1, kConfig, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt));
  ASSERT_TRUE(db.mark_bot_stopped("EURUSD:rsi"));
  EXPECT_EQ(rows_of(db.connection(), "SELECT running FROM bot_states"), std::vector<std::string>{"0"});

  // Stopping a stopped bot still finds its row.
  exec(db.connection(), "UPDATE bot_states SET updated_at = '2000-01-01 00:00:00'");
  // The call must succeed although running is already 0: SQLite counts a row matched by an UPDATE
  // as changed even if its values stay the same.
  ASSERT_TRUE(db.mark_bot_stopped("EURUSD:rsi"));
  EXPECT_NE(rows_of(db.connection(), "SELECT updated_at FROM bot_states"),
            std::vector<std::string>{"2000-01-01 00:00:00"});
}

TEST_F(BotStatesTest, MarkStoppedOnAnUnknownBotFailsAndChangesNothing) {
  ASSERT_TRUE(db.save_bot_state("EURUSD", "EURUSD:rsi", 1, kConfig, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt));
  // A snapshot of the full row, so a changed timestamp would be noticed as well as a changed
  // running flag.
  auto before = rows_of(db.connection(), "SELECT * FROM bot_states");
  auto r = db.mark_bot_stopped("EURUSD:macd");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Database error: Bot state not found for bot_id: EURUSD:macd");
  EXPECT_EQ(rows_of(db.connection(), "SELECT * FROM bot_states"), before);
}

// SQLite integers hold 64 bits, so the column accepts 4294967296, which is 2^32. Cut down to 32
// bits it would become 0 and the bot would seem stopped; the read fails instead. The index in the
// message counts columns from zero.
TEST_F(BotStatesTest, RunningOutsideThirtyTwoBitsFailsTheRead) {
  exec(db.connection(), "INSERT INTO bot_states (symbol, bot_id, running, config_json) "
                        "VALUES ('EURUSD', 'EURUSD:rsi', 4294967296, '{}')");
  auto rows = db.list_bot_states();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().detail(), "Integer 4294967296 out of range at index 3");
}

}  // namespace
}  // namespace qz::core
