// The lot, stop and target a bot starts with, from made-up broker answers.

#include "kavrix_desktop/commands/bot_sizing.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kavrix::desktop {
namespace {

using qz::core::BotConfig;
using qz::core::Candle;
using qz::core::MT5SymbolInfo;
using testing::LogCapture;

// `n` bars whose true range is `range`, closing in the middle.
std::vector<Candle> bars(std::size_t n, double low, double range) {
  // All bars are identical and close at their midpoint, so the gap from the previous close to the
  // next high or low is only range / 2. The true range is therefore high minus low, and the ATR
  // equals `range` however it is averaged.
  std::vector<Candle> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto t = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000 + 60 * static_cast<long>(i)));
    out.push_back(Candle{t, low + range / 2, low + range, low, low + range / 2, std::nullopt, std::nullopt});
  }
  return out;
}

MT5SymbolInfo limits(double min, double max, double step) {
  MT5SymbolInfo info;
  info.volume_min = min;
  info.volume_max = max;
  info.volume_step = step;
  return info;
}

// One row holds the inputs, the broker's two answers and the expected results. Pip values are
// compared with the log, while price distances and the lot are compared with both the log and the
// changed configuration.
struct Case {
  std::string name;
  std::string symbol;
  double lot;
  std::optional<double> max_loss_limit;
  double leverage;
  std::optional<MT5SymbolInfo> info;  // none: the broker cannot answer
  // none: no candles arrive, so no ATR can be formed
  std::optional<std::vector<Candle>> candles;
  // expected
  double sl_pips, tp_pips, sl_price_dist, tp_price_dist, budget_max_sl, final_lot;
  // Empty where the log must carry no atr_pips field at all, as opposed to a zero.
  std::optional<double> atr_pips;
};

TEST(BotSizing, ReferenceTable) {
  // The first row traced: a range of 0.0002 is 2 pips, the stop is twice that, 4 pips or 0.0004,
  // and the target 1.5 times the stop, 6 pips. A risk of 100 at 10 per pip and lot gives 100 / (4
  // * 10) = 2.5 lots. Without an ATR the budget sets the stop: 100 / (0.01 * 10) = 1000 pips.
  // Fourteen candles count as none, since fourteen true ranges with a previous close need fifteen.
  // With a loss limit of 1 the budget allows 0.2 pips, the 3 pip minimum wins, and the lot ends at
  // the broker minimum.
  const std::vector<Case> cases = {
      {"EURUSD ATR 2 pips", "EURUSD", 0.01, std::nullopt, 1.0, std::nullopt, bars(50, 1.1, 0.0002),
       4.0, 6.0, 0.0004, 0.0006, 1000.0, 2.5, 2.0},
      {"EURUSD without candles", "EURUSD", 0.01, std::nullopt, 1.0, std::nullopt, std::nullopt,
       1000.0, 1200.0, 0.1, 0.12, 1000.0, 0.01, std::nullopt},
      {"USDJPY ATR 1 pip", "USDJPY", 0.01, std::nullopt, 1.0, std::nullopt, bars(50, 150.0, 0.01),
       5.0, 7.5, 0.05, 0.075, 1515.2, 3.03, 1.0},
      {"XAUUSD ATR 2.0", "XAUUSD", 0.01, std::nullopt, 1.0, std::nullopt, bars(50, 1999.0, 2.0),
       50.0, 100.0, 5.0, 10.0, 1000.0, 0.2, 20.0},
      {"14 candles: no ATR", "EURUSD", 0.01, std::nullopt, 1.0, std::nullopt, bars(14, 1.1, 0.0002),
       1000.0, 1200.0, 0.1, 0.12, 1000.0, 0.01, std::nullopt},
      {"loss limit 1: the minimum stop prevails", "EURUSD", 0.05, 1.0, 1.0, limits(0.01, 100, 0.01), std::nullopt,
       3.0, 4.5, 0.0003, 0.00045, 0.2, 0.01, std::nullopt},
      {"leverage 2 doubles the lot", "EURUSD", 0.01, 100.0, 2.0, limits(0.01, 100, 0.01), bars(50, 1.1, 0.0002),
       4.0, 6.0, 0.0004, 0.0006, 100.0, 0.5, 2.0},
      {"leverage 0 counts as 1", "EURUSD", 0.01, 100.0, 0.0, limits(0.01, 100, 0.01), bars(50, 1.1, 0.0002),
       4.0, 6.0, 0.0004, 0.0006, 100.0, 0.25, 2.0},
      {"a maximum below the minimum gives the minimum", "EURUSD", 0.01, std::nullopt, 1.0, limits(0.1, 0.05, 0.01),
       bars(50, 1.1, 0.0002), 4.0, 6.0, 0.0004, 0.0006, 100.0, 0.1, 2.0},
  };
  for (const auto& c : cases) {
    // A new capture for each row, because the checks below expect exact line counts.
    LogCapture log;
    BotConfig config;
    config.symbol = c.symbol;
    config.lot_size = c.lot;
    config.max_loss_limit = c.max_loss_limit;
    config.leverage = c.leverage;
    config.strategy = qz::core::StrategyType::Rsi;
    int info_asked = 0;
    size_bot(
        config,
        [&] {
          ++info_asked;
          return c.info;
        },
        [&] { return c.candles; });
    const std::string where = c.name;
    // The symbol limits are asked for twice per start, even when the first answer is empty.
    // Caching the answer or returning early would change this count.
    EXPECT_EQ(info_asked, 2) << where;
    // Both levels must be filled in by now, as they are dereferenced unchecked. They are distances
    // in price, not pips, which is why their kind must be Amount.
    EXPECT_NEAR(*config.stop_loss, c.sl_price_dist, 1e-12) << where;
    EXPECT_NEAR(*config.take_profit, c.tp_price_dist, 1e-12) << where;
    EXPECT_EQ(config.stop_loss_type, qz::core::AmountKind::Amount) << where;
    EXPECT_EQ(config.take_profit_type, qz::core::AmountKind::Amount) << where;
    EXPECT_NEAR(config.lot_size, c.final_lot, 1e-12) << where;

    auto line = log.events("SL/TP calculated (ATR + learning + budget)");
    // ASSERT leaves the whole test here, later rows included, so that line[0] is never read from
    // an empty list.
    ASSERT_EQ(line.size(), 1u) << where;
    const auto& f = line[0];
    // Log fields are text. std::stod throws on "<absent>", so atr_pips goes through it only in
    // rows that expect a value.
    auto num = [&](std::string_view k) { return std::stod(f.field(k)); };
    // Exact equality works because both sides come from short decimals: the log has to print the
    // rounded figure, such as 1515.2, and further digits would fail.
    EXPECT_EQ(num("sl_pips"), c.sl_pips) << where << " " << f.field("sl_pips");
    EXPECT_EQ(num("tp_pips"), c.tp_pips) << where << " " << f.field("tp_pips");
    EXPECT_EQ(num("sl_price_dist"), c.sl_price_dist) << where;
    EXPECT_EQ(num("tp_price_dist"), c.tp_price_dist) << where;
    EXPECT_EQ(num("budget_max_sl"), c.budget_max_sl) << where;
    EXPECT_EQ(num("lot_size"), c.final_lot) << where;
    EXPECT_EQ(f.field("win_rate"), "50") << where;
    EXPECT_EQ(f.field("backtest_sl"), "<absent>") << where;
    if (c.atr_pips) {
      EXPECT_EQ(num("atr_pips"), *c.atr_pips) << where;
      EXPECT_EQ(log.count("ATR(14) calculated from live candles"), 1u) << where;
    } else {
      EXPECT_EQ(f.field("atr_pips"), "<absent>") << where;
      EXPECT_EQ(log.count("ATR(14) calculated from live candles"), 0u) << where;
    }
    auto config_line = log.events("bot_start config");
    ASSERT_EQ(config_line.size(), 1u) << where;
    // The id joins symbol and strategy name with a colon, the form by which stored trades are
    // matched to a bot.
    EXPECT_EQ(config_line[0].field("bot_id"), c.symbol + ":rsi") << where;
  }
}

// The order matters: the raised lot, not the received one, must enter the sizing. With 0.001 the
// budget stop would come out ten times wider than with 0.01.
TEST(BotSizing, ALotBelowTheBrokerMinimumIsRaisedFirst) {
  LogCapture log;
  BotConfig config;
  config.symbol = "EURUSD";
  config.lot_size = 0.001;
  config.strategy = qz::core::StrategyType::Rsi;
  size_bot(config, [] { return std::optional<MT5SymbolInfo>(limits(0.01, 100, 0.01)); },
           [] { return std::optional<std::vector<Candle>>(); });
  auto warned = log.events("lot_size below broker minimum, clamping");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("received_lot_size"), "0.001");
  EXPECT_EQ(warned[0].field("broker_min"), "0.01");
  auto lot_line = log.events("dynamic lot sizing");
  ASSERT_EQ(lot_line.size(), 1u);
  EXPECT_EQ(lot_line[0].field("user_lot"), "0.01");
  // With no loss limit configured the risk is 100, compared here as text with its two decimals.
  EXPECT_EQ(lot_line[0].field("max_risk"), "100.00");
}

}  // namespace
}  // namespace kavrix::desktop
