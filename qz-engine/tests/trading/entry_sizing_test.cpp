// The sizing phase: stop and target from the ATR or the configuration, the
// risk fraction, the lot and what the margin carries.

#include "qz_engine/trading/entry_sizing.hpp"
#include "qz_core/symbol.hpp"
#include "entry_cycle.hpp"
#include "fake_broker.hpp"
#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

namespace qz::engine {
namespace {

using core::SignalAction;
using core::Timeframe;
using test_support::EntryCycle;
using test_support::EventLog;
using test_support::FakeBroker;

TEST(StopTarget, AtrDistancesWithTheFallbackSpread) {
  struct Case {
    std::string_view symbol;
    Timeframe tf;
    double atr, close;
    double sl_pips, tp_pips;
  };
  // The target is 1.5 times the stop in all rows but the capped one, for example 13.5 × 1.5 =
  // 20.25. In the capped row 0.5 % of 1.1 is 0.0055, or 55 pips, and 2.5 times that is 137.5. On
  // M1 an ATR of 0.0010 gives the same 6.5 pips as an ATR of zero, so the minimum decides both.
  const std::vector<Case> cases = {
      {"EURUSD", Timeframe::M15, 0.0010, 1.1, 13.5, 20.25},
      {"EURUSD", Timeframe::M1, 0.0010, 1.1, 6.5, 9.75},
      {"EURUSD", Timeframe::M1, 0.0, 1.1, 6.5, 9.75},        // the minimum stop and 1.5 of it
      {"EURUSD", Timeframe::M15, 0.0100, 1.1, 55.0, 137.5},  // capped at 0.5 % and 2.5 × 0.5 % of the price
      {"USDJPY", Timeframe::M15, 0.10, 150.0, 14.0, 21.0},  // class 1.1, spread 2 pips
  };
  for (const auto& c : cases) {
    // The distances come back in price units; dividing by the symbol's pip lets one table serve
    // JPY and other pairs.
    const double pip = core::pip_size(c.symbol);
    const StopTargetDistances d =
        stop_target_distances(c.symbol, c.tf, c.atr, fallback_spread_pips(c.symbol), c.close);
    EXPECT_NEAR(d.sl / pip, c.sl_pips, 1e-9) << c.symbol << " " << c.tf.name() << " atr " << c.atr;
    EXPECT_NEAR(d.tp / pip, c.tp_pips, 1e-9) << c.symbol << " " << c.tf.name() << " atr " << c.atr;
  }
  EXPECT_EQ(fallback_spread_pips("xauusd"), 3.0);
  EXPECT_EQ(fallback_spread_pips("USDJPY"), 2.0);
  EXPECT_EQ(fallback_spread_pips("USDNOK"), 3.0);
  EXPECT_EQ(fallback_spread_pips("GBPUSD"), 1.5);
}

// An Amount is a price distance, a Percentage a fraction of the entry: 0.01 of 1.1 is 0.011, so
// the Buy target is 1.111 and the Sell target 1.089.
TEST(StopTarget, ConfiguredPrices) {
  core::BotConfig c;
  c.stop_loss = 0.002;
  c.stop_loss_type = core::AmountKind::Amount;
  c.take_profit = 0.01;
  c.take_profit_type = core::AmountKind::Percentage;
  EXPECT_NEAR(stop_loss_price(c, SignalAction::Buy, 1.1), 1.098, 1e-12);
  EXPECT_NEAR(stop_loss_price(c, SignalAction::Sell, 1.1), 1.102, 1e-12);
  EXPECT_NEAR(take_profit_price(c, SignalAction::Buy, 1.1), 1.111, 1e-12);
  EXPECT_NEAR(take_profit_price(c, SignalAction::Sell, 1.1), 1.089, 1e-12);
  // Hold has no side to offset towards, so the entry price comes back unchanged.
  EXPECT_EQ(stop_loss_price(c, SignalAction::Hold, 1.1), 1.1);
  // A zero or unset distance yields the price 0.0, not the entry price.
  c.stop_loss = 0.0;
  EXPECT_EQ(stop_loss_price(c, SignalAction::Buy, 1.1), 0.0);
  c.take_profit.reset();
  EXPECT_EQ(take_profit_price(c, SignalAction::Sell, 1.1), 0.0);
}

TEST(RiskFraction, QuarterKellyAfterTwentyResults) {
  // Losses are passed as positive sizes and negated here; all wins are recorded before the first
  // loss.
  auto stats = [](int wins, double win, int losses, double loss) {
    RollingStats s;
    for (int i = 0; i < wins; ++i) s.record_result(win);
    for (int i = 0; i < losses; ++i) s.record_result(-loss);
    return s;
  };
  // Nineteen results are one short of the twenty needed, so the default of 1 % applies however
  // good they are.
  EXPECT_EQ(risk_fraction(stats(19, 10, 0, 0)), 0.01);
  EXPECT_EQ(risk_fraction(stats(12, 15, 8, 10)), 0.02);  // 0.0833 limited
  EXPECT_NEAR(risk_fraction(stats(21, 15, 29, 10)), (1.5 * 0.42 - 0.58) / 1.5 * 0.25, 1e-12);
  // Ten percent wins at a win/loss ratio of 0.1 make Kelly strongly negative, (0.01 - 0.9) / 0.1 =
  // -8.9, and the result is held at the floor of 0.001.
  EXPECT_EQ(risk_fraction(stats(2, 1, 18, 10)), 0.001);
  EXPECT_EQ(risk_fraction(stats(20, 10, 0, 0)), 0.01);  // no loss: no ratio
}

TEST(LotSizing, RiskLotBoundsAndMargin) {
  // 10000 × 1 % over 6.5 pips at 10 a pip is 1.538, capped at ten lots of 0.1.
  EXPECT_EQ(risk_sized_lot(10000, 0.01, 6.5, 10, 0.1, 1.0, 1.0, 1.0), 1.0);
  // 10 of risk over 65 a lot is 0.1538, which becomes 0.15 at two decimals.
  EXPECT_EQ(risk_sized_lot(1000, 0.01, 6.5, 10, 0.1, 1.0, 1.0, 1.0), 0.15);
  EXPECT_EQ(risk_sized_lot(1000, 0.01, 6.5, 10, 0.1, 1.0, 0.1, 0.5), 0.1);  // never below lot_size
  // A stop distance of zero cannot be divided by, so lot_size is returned.
  EXPECT_EQ(risk_sized_lot(1000, 0.01, 0.0, 10, 0.3, 1.0, 1.0, 1.0), 0.3);
  // Doubling the sixth argument lifts the first case's 1.0 to 2.0, so the limit of ten lots of 0.1
  // scales with it.
  EXPECT_EQ(risk_sized_lot(10000, 0.01, 6.5, 10, 0.1, 2.0, 1.0, 1.0), 2.0);

  const MarginFit fits = fit_lot_to_margin("EURUSD", 1.0, 1.1, 10000, 100, 1.0, 6.5, 10, 10000);
  EXPECT_EQ(fits.lot, 1.0);
  EXPECT_NEAR(fits.required, 1100.0, 1e-9);
  // 500 free at 1:100 carries floor(500 × 100 / (1.1 × 110000) × 100) / 100 = 0.41 lots.
  EXPECT_EQ(fit_lot_to_margin("EURUSD", 1.0, 1.1, 500, 100, 1.0, 6.5, 10, 10000).lot, 0.41);
  // ... then the 5 % risk cap when the reduced lot risks more: floor(0.05 × 1000 / 650 × 100) / 100.
  EXPECT_EQ(fit_lot_to_margin("EURUSD", 1.0, 1.1, 500, 100, 1.0, 6.5, 10, 1000).lot, 0.41);
  // A 65 pip stop risks 650 a lot, so 50 of allowed risk carries 0.0769, cut to 0.07. In the case
  // above 0.41 lots risk only 26.65, and the cap does not bite.
  EXPECT_EQ(fit_lot_to_margin("EURUSD", 1.0, 1.1, 500, 100, 1.0, 65.0, 10, 1000).lot, 0.07);
  // 10 free carries about 0.008 lots, which floors to zero: no lot at all rather than a lot of 0.
  EXPECT_EQ(fit_lot_to_margin("EURUSD", 1.0, 1.1, 10, 100, 1.0, 6.5, 10, 10000).lot, std::nullopt);
}

TEST_F(EntryCycle, MarginLevelBelowOneHundredFiftyRefuses) {
  struct Case {
    double margin_level;
    bool ordered;
  };
  // The limit itself passes, and a margin level of exactly zero is not treated as being below it.
  for (const Case& c : std::vector<Case>{{150.0, true}, {149.9, false}, {0.0, true}}) {
    // The fixture is set up again by hand for each row; the broker and runtime replaced at the end
    // of the loop keep orders and state from leaking into the next one.
    SetUp();
    broker->account->margin_level = c.margin_level;
    // A refused trade is still a successful cycle, so the missing order is what tells the rows
    // apart.
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(broker->orders.size(), c.ordered ? 1u : 0u) << "margin level " << c.margin_level;
    broker = std::make_shared<FakeBroker>();
    rt = BotRuntime{};
  }
  auto refused = log.find("margin level too low (<150%), skipping trade");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field("margin_level"), "149.9");
}

TEST_F(EntryCycle, NineteenCandlesUseTheConfiguredStopAndTarget) {
  // Keeps the newest 19 candles by erasing from the front; the fixture must supply at least that
  // many.
  broker->candles.erase(broker->candles.begin(), broker->candles.end() - 19);
  rt.config.stop_loss = 0.001;
  rt.config.stop_loss_type = core::AmountKind::Amount;
  rt.config.take_profit = 0.2;
  rt.config.take_profit_type = core::AmountKind::Percentage;
  ASSERT_TRUE(cycle().has_value());
  ASSERT_EQ(broker->orders.size(), 1u);
  // From an entry of 1.1 the stop is 1.1 - 0.001 and the target 1.1 × 1.2.
  EXPECT_NEAR(broker->orders[0].stop_loss, 1.099, 1e-12);
  EXPECT_NEAR(broker->orders[0].take_profit, 1.32, 1e-12);
  // The absent event shows that the calculated stop and target were not used.
  EXPECT_EQ(log.count("[REPLAY] SL/TP calculated"), 0u);
}

}  // namespace
}  // namespace qz::engine
