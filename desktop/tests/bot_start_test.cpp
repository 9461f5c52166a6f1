// The parts of bot start that need no running application: the strategy ids
// of the page's configuration, and which stored trades a bot restores.

#include "kavrix_desktop/commands/bot_start.hpp"

#include <gtest/gtest.h>

namespace kavrix::desktop {
namespace {

namespace json = qz::core::json;
using qz::core::TradeRecord;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// A `strategy` that is no known id passes through unchanged, whether it is a name, an unrecognised
// id or a number. The list is stricter: in the first row only the resolved "macd" survives, while
// "rsi" and 5 are dropped. A `top_strategies` that is not an array, or a root that is not an
// object, is left alone.
TEST(BotStartIntake, OpaqueIdsBecomeNamesAndEverythingElseStays) {
  struct Case {
    std::string_view raw;
    std::string_view normalized;
  };
  const Case cases[] = {
      {R"({"strategy":"s_5ce506592de996e2","top_strategies":["s_2d8e535fa375f455","rsi",5]})",
       R"({"strategy":"rsi","top_strategies":["macd"]})"},
      {R"({"strategy":"rsi","top_strategies":["rsi"]})", R"({"strategy":"rsi","top_strategies":[]})"},
      {R"({"strategy":"s_0000000000000000","top_strategies":"macd"})",
       R"({"strategy":"s_0000000000000000","top_strategies":"macd"})"},
      {R"({"strategy":7,"lot_size":0.01})", R"({"strategy":7,"lot_size":0.01})"},
      {R"("s_5ce506592de996e2")", R"("s_5ce506592de996e2")"},
  };
  for (const auto& c : cases) {
    // Comparing the serialised text also pins key order and spacing.
    EXPECT_EQ(json::to_string(normalize_bot_config(parse(c.raw))), c.normalized) << c.raw;
  }
  EXPECT_EQ(strategy_name_from_id(json::Value(qz::core::StrategyType(qz::core::StrategyType::ElliottWave).strategy_id())),
            json::Value("elliott_wave"));
  // A plain name is not an id, so the lookup gives an empty result instead of echoing it.
  EXPECT_FALSE(strategy_name_from_id(json::Value("elliott_wave")));
}

// Entry price 1.1 and ticket 7 are fixed here, and the expected levels and checks below build on
// them.
TradeRecord trade(std::optional<std::string> bot_id, std::string symbol, std::string order_type,
                  std::optional<std::string> comment) {
  TradeRecord t;
  t.trade_id = "t1";
  t.symbol = std::move(symbol);
  t.bot_id = std::move(bot_id);
  t.order_type = std::move(order_type);
  t.entry_price = 1.1;
  t.lot_size = 0.1;
  t.entry_time = "2026-01-05T09:00:00+00:00";
  t.strategy = "rsi";
  t.comment = std::move(comment);
  t.mt5_order_id = 7;
  return t;
}

TEST(BotStartRestore, WhichTradesABotTakesBackAndTheirStops) {
  qz::core::BotConfig config;
  config.symbol = "EURUSD";
  config.stop_loss = 0.0004;
  config.stop_loss_type = qz::core::AmountKind::Amount;
  config.take_profit = 0.02;
  config.take_profit_type = qz::core::AmountKind::Percentage;
  // A day after the trades' entry time, so an opening time taken from the clock cannot pass for
  // the stored one.
  const auto now = qz::core::parse_rfc3339("2026-01-06T00:00:00Z").value();
  struct Case {
    std::string name;
    TradeRecord t;
    std::string bot_id;
    bool restored;
    // Read only when `restored` is true; the zeros in the other rows are fillers.
    double stop, target;
  };
  // A stored id must match in full, and a trade without one goes only to the untagged bot of its
  // symbol and strategy. Levels come from the comment when usable; a missing, zero or non-numeric
  // one falls back to the configuration. For a buy at 1.1 that is a stop of 1.1 - 0.0004 = 1.0996
  // and a target of 1.1 * 1.02 = 1.122; a sell mirrors both.
  const std::vector<Case> cases = {
      {"own id, levels from the comment", trade("EURUSD:rsi", "EURUSD", "sell", R"({"sl":1.105,"tp":1})"),
       "EURUSD:rsi", true, 1.105, 1.0},
      {"another bot's trade", trade("EURUSD:rsi:m5", "EURUSD", "sell", std::nullopt), "EURUSD:rsi", false, 0, 0},
      {"no id: by symbol and strategy", trade(std::nullopt, "EURUSD", "buy", "not json"), "EURUSD:rsi", true,
       1.1 - 0.0004, 1.1 * 1.02},
      {"no id: not for a tagged bot", trade(std::nullopt, "EURUSD", "buy", std::nullopt), "EURUSD:rsi:m5", false, 0,
       0},
      {"a buy without sl in its comment", trade("b", "EURUSD", "buy", R"({"tp":"x"})"), "b", true, 1.1 - 0.0004,
       1.1 * 1.02},
      {"a sell from the configuration", trade("b", "EURUSD", "sell", R"({"sl":0})"), "b", true, 1.1 + 0.0004,
       1.1 * 0.98},
      {"unknown order type", trade("b", "EURUSD", "hold", std::nullopt), "b", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto p = match_bot_position(c.t, c.bot_id, "EURUSD", config, now);
    ASSERT_EQ(p.has_value(), c.restored) << c.name;
    if (!p) continue;
    EXPECT_DOUBLE_EQ(p->stop_loss, c.stop) << c.name;
    EXPECT_DOUBLE_EQ(p->take_profit, c.target) << c.name;
    EXPECT_EQ(p->ticket, 7) << c.name;
    // The best price restarts at the entry price.
    EXPECT_EQ(p->best_price, 1.1) << c.name;
    EXPECT_EQ(p->opened_at, qz::core::parse_rfc3339("2026-01-05T09:00:00Z").value()) << c.name;
  }
  // An entry time that cannot be parsed does not lose the trade: it is restored with `now` as its
  // opening time.
  auto unreadable = trade("b", "EURUSD", "buy", std::nullopt);
  unreadable.entry_time = "yesterday";
  EXPECT_EQ(match_bot_position(unreadable, "b", "EURUSD", config, now)->opened_at, now);
}

}  // namespace
}  // namespace kavrix::desktop
