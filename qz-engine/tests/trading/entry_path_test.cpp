// The entry path, phase by phase: the session gate, the strategy choice and
// confirmation multiplier, the score tiers and market filters, stop, target
// and lot sizing, and placement with its refusals and failures.

#include "qz_engine/trading/entry_filters.hpp"
#include "qz_engine/trading/entry_signal.hpp"
#include "qz_engine/trading/entry_sizing.hpp"
#include "qz_engine/trading/order_placement.hpp"
#include "qz_core/json.hpp"
#include "qz_core/symbol.hpp"

#include "fake_broker.hpp"
#include "utc_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include <fmt/format.h>
#include <functional>

namespace qz::engine {
namespace {

using core::CoreError;
using core::SignalAction;
using core::StrategyType;
using core::Timeframe;
using test_support::at;
using test_support::EventLog;
using test_support::FakeBroker;

// Pairs of times on either side of an edge pin it down: a session's end is exclusive, so 20:59:59
// is open and 21:00:00 closed, while its start is inclusive, as 06:00:00 shows for M6. EURUSD goes
// by different hours on M3 and M5 than on M6, and symbols match in either case.
TEST(LiquidSession, ByBarLengthAndSymbolClass) {
  struct Case {
    std::string_view symbol;
    Timeframe tf;
    std::string_view time;
    bool open;
  };
  const std::vector<Case> cases = {
      {"USDJPY", Timeframe::M15, "2025-03-04T20:59:59Z", true},
      {"USDJPY", Timeframe::M15, "2025-03-04T21:00:00Z", false},
      {"XAUUSD", Timeframe::M15, "2025-03-04T21:59:00Z", true},
      {"XAUUSD", Timeframe::M15, "2025-03-04T22:00:00Z", false},
      {"XAUUSD", Timeframe::M15, "2025-03-04T06:59:00Z", false},
      {"XAUJPY", Timeframe::M15, "2025-03-04T06:59:00Z", true},  // a JPY symbol first
      {"EURUSD", Timeframe::M3, "2025-03-04T11:30:00Z", false},
      {"EURUSD", Timeframe::M3, "2025-03-04T13:00:00Z", true},
      {"EURUSD", Timeframe::M5, "2025-03-04T16:59:59Z", true},
      {"EURUSD", Timeframe::M6, "2025-03-04T06:00:00Z", true},
      {"EURUSD", Timeframe::M6, "2025-03-04T05:59:59Z", false},
      {"xauusd", Timeframe::M1, "2025-03-04T03:00:00Z", true},
      {"eurjpy", Timeframe::M1, "2025-03-04T02:30:00Z", true},
      {"EURJPY", Timeframe::M1, "2025-03-04T03:00:00Z", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_liquid_session(c.symbol, c.tf, at(c.time)), c.open) << c.symbol << " " << c.tf.name() << " " << c.time;
  }
}

// Covers the sources of the primary strategy and its confirmers in turn: the configured list, the
// symbol's own picks on long bars, and the configured strategy alone on short ones.
TEST(ChooseStrategies, ByStrategyKindTopStrategiesAndBarLength) {
  core::BotConfig config;
  config.symbol = "EURUSD";
  config.timeframe = Timeframe::M15;
  config.strategy = StrategyType::Rsi;
  // The list holds the primary itself and Macd twice. The primary must not confirm its own signal
  // and a repeated strategy must not vote twice, so Macd and Adx remain.
  config.top_strategies = {StrategyType::Rsi, StrategyType::Macd, StrategyType::Macd, StrategyType::Adx};
  EXPECT_EQ(choose_strategies(config, MarketRegime::Unknown, 10),
            (StrategyChoice{StrategyType::Rsi, {StrategyType::Macd, StrategyType::Adx}}));

  // For this strategy the list is passed through as it stands, and both Macd entries stay as
  // confirmers.
  config.strategy = StrategyType::CanonicalRsiWave;
  config.top_strategies = {StrategyType::Macd, StrategyType::Macd};
  EXPECT_EQ(choose_strategies(config, MarketRegime::Unknown, 10),
            (StrategyChoice{StrategyType::CanonicalRsiWave, {StrategyType::Macd, StrategyType::Macd}}));

  config.strategy = StrategyType::Rsi;
  config.top_strategies.clear();
  // Long bars without top strategies: the symbol's picks, with the configured
  // strategy as one more confirmer.
  EXPECT_EQ(choose_strategies(config, MarketRegime::Trending, 10),
            (StrategyChoice{StrategyType::CombinedStochRsiMacdEmaPullback,
                            {StrategyType::BreakOfStructure, StrategyType::GoldenRatio, StrategyType::Rsi}}));

  // On five-minute bars the symbol's picks are not used: Rsi stays primary and has no confirmers.
  config.timeframe = Timeframe::M5;
  EXPECT_EQ(choose_strategies(config, MarketRegime::Trending, 10), (StrategyChoice{StrategyType::Rsi, {}}));
  // This strategy is not kept on short bars; another one takes its place as primary, again without
  // confirmers.
  config.strategy = StrategyType::CombinedMacdStochasticBollinger;
  EXPECT_EQ(choose_strategies(config, MarketRegime::Trending, 10),
            (StrategyChoice{StrategyType::SerialAutocorrelation, {}}));
}

TEST(ConfirmMultiplier, AgreementShares) {
  using A = std::optional<SignalAction>;
  struct Case {
    std::vector<A> outcomes;
    double expected;
  };
  const A buy = SignalAction::Buy, sell = SignalAction::Sell, hold = SignalAction::Hold, none = std::nullopt;
  // An empty list is neutral at 1.0, which differs from confirmers that were asked and gave no
  // side (0.75). A Hold and a missing outcome lead to the same value there.
  const std::vector<Case> cases = {
      {{}, 1.0},
      {{buy, buy, sell}, 1.5},
      {{buy, hold, none}, 1.0},
      {{hold, hold}, 0.75},
      {{none, none, none}, 0.75},
      {{sell, hold, none}, 0.5},
      {{sell, sell, buy}, 0.25},
      {{sell, buy}, 1.0},
  };
  for (const auto& c : cases) {
    std::vector<ConfirmerOutcome> outcomes;
    std::string text;
    for (const auto& a : c.outcomes) {
      outcomes.push_back({"x", a});
      text += a ? std::string(core::as_str(*a)) + " " : "none ";
    }
    // Exact comparison works because the expected values are multiples of a quarter, which a
    // double holds without rounding.
    EXPECT_EQ(confirm_multiplier(SignalAction::Buy, outcomes), c.expected) << "outcomes: " << text;
  }
}

// The raw score is a product of factors and picks the lot multiplier. From 0.4 up it trades at
// half size and 0.8 already earns the full size; below 0.4 there is no multiplier at all, so
// callers must handle the empty case.
TEST(EntryScore, TiersFactorsAndQuality) {
  struct Tier {
    double raw;
    std::optional<double> lot_mult;
  };
  for (const Tier& t : std::vector<Tier>{{0.8, 1.0}, {0.4, 0.5}, {0.3999, std::nullopt}, {0.595, 0.5}, {0.92, 1.0},
                                         {0.3825, std::nullopt}}) {
    EXPECT_EQ(tier_lot_multiplier(t.raw), t.lot_mult) << "raw_score " << t.raw;
  }
  // A ranging market contributes 0.7 and a random Hurst regime 0.85, so 1.0 × 0.7 × 0.85 = 0.595,
  // which lands in the half-size tier above.
  EXPECT_NEAR(1.0 * regime_factor(MarketRegime::Ranging) * hurst_factor(nlohmann::json{{"regime", "random"}}), 0.595,
              1e-12);
  EXPECT_EQ(hurst_factor(std::nullopt), 1.0);
  EXPECT_EQ(hurst_factor(nlohmann::json{{"regime", "trending"}}), 1.15);
  EXPECT_EQ(hurst_factor(nlohmann::json{{"regime", "mean_reverting"}}), 1.1);
  // The regime here is a number and in the next check there is no object to look it up in. Both
  // must give 0.85 instead of throwing a JSON type error.
  EXPECT_EQ(hurst_factor(nlohmann::json{{"regime", 1}}), 0.85);
  EXPECT_EQ(hurst_factor(nlohmann::json::array()), 0.85);
  EXPECT_EQ(regime_factor(MarketRegime::Volatile), 0.6);
  EXPECT_EQ(regime_factor(MarketRegime::Unknown), 0.8);
  EXPECT_EQ(regime_factor(MarketRegime::Trending), 1.0);
  // This is the quality that the full cycle further down reports as 72: the missing first input
  // counts as one half and adds 15, then 16.67, 0.8 × 25 = 20 and 20 follow.
  EXPECT_NEAR(entry_quality(std::nullopt, 1.0, 0.8, 1.0), 71.666666666666, 1e-9);
  // Inputs beyond their range must not lift the score over 100.
  EXPECT_NEAR(entry_quality(1.7, 3.0, 1.0, 1.0), 100.0, 1e-9);
  EXPECT_NEAR(entry_quality(0.5, 1.0, 0.7, 0.5), 15 + 16.666666666666 + 17.5 + 10, 1e-9);
}

// Argument order is high, low, close, unlike the candle's own open, high, low, close. The open
// repeats the close and the time stays at the epoch, as the delta needs neither.
core::Candle bar(double high, double low, double close, std::optional<double> tick_volume = std::nullopt) {
  return {std::chrono::sys_seconds{}, close, high, low, close, tick_volume, std::nullopt};
}

// The delta sums volume signed by where each close lies in its candle's range: plus at the high,
// minus at the low, nothing in the middle. Seven candles are required, because five are summed and
// one on each side is left out.
TEST(OrderFlowDelta, FiveCandlesBeforeTheNewest) {
  // A range of zero must count as no flow, not as a division by zero.
  std::vector<core::Candle> flat(7, bar(1.1, 1.1, 1.1));
  EXPECT_EQ(order_flow_delta(flat), 0.0);
  EXPECT_EQ(order_flow_delta(std::span(flat).first(6)), std::nullopt);
  // Closing at the high with volume 3 (candle 2 of 7), one at the low (volume
  // 0 counts 1); the first and the newest candle do not count.
  std::vector<core::Candle> c = {bar(2, 1, 1, 100), bar(2, 1, 2, 3), bar(2, 1, 1, 0), bar(2, 1, 1.5),
                                 bar(1, 1, 1),      bar(2, 1, 1.5),  bar(2, 1, 1, 100)};
  // The result is 3 - 1 = 2. Volumes of 100 on the two excluded candles make any shift of the
  // window show at once.
  EXPECT_NEAR(*order_flow_delta(c), 3.0 - 1.0, 1e-12);
}

// Only a high-impact event that is already out and recent enough is considered, and the search
// ends at the first such event whether or not its surprise is large enough.
TEST(NewsSurprise, FirstReleasedHighImpactEventDecides) {
  auto event = [](std::string currency, double actual, double forecast, std::int64_t minutes,
                  std::string impact = "high") {
    // The title is fixed because no case depends on it. The minutes are relative to now: -5 is
    // five minutes ago, and 0 does not yet count as released.
    return NewsEvent{"CPI", std::move(currency), std::move(impact), actual, forecast, std::nullopt, minutes};
  };
  struct Case {
    std::string_view name;
    std::vector<NewsEvent> events;
    std::optional<SignalAction> favoured;
  };
  // Worked through for EURUSD: USD at 0.7 against 1.0 misses by 30 %, which weakens the quote
  // currency and favours Buy. USD at 1.25 beats by 25 % and favours Sell.
  const std::vector<Case> cases = {
      {"exactly 20 % changes nothing", {event("EUR", 1.2, 1.0, -5)}, std::nullopt},
      {"base currency beats", {event("EUR", 1.25, 1.0, -5)}, SignalAction::Buy},
      {"quote currency beats", {event("USD", 1.25, 1.0, -5)}, SignalAction::Sell},
      {"quote currency misses", {event("USD", 0.7, 1.0, -1)}, SignalAction::Buy},
      {"16 minutes ago", {event("EUR", 2.0, 1.0, -16)}, std::nullopt},
      {"in the future", {event("EUR", 2.0, 1.0, 0)}, std::nullopt},
      {"medium impact", {event("EUR", 2.0, 1.0, -5, "medium")}, std::nullopt},
      {"first one decides", {event("EUR", 1.1, 1.0, -3), event("EUR", 2.0, 1.0, -3)}, std::nullopt},
      {"tiny forecast", {event("EUR", 5.0, 0.0005, -3)}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = news_surprise("eurusd", c.events);
    // Reduces the result to its side, so that "no surprise" and "wrong side" fail through the same
    // comparison.
    EXPECT_EQ(s ? std::optional(s->favoured) : std::nullopt, c.favoured) << c.name;
  }
}

// The target is 1.5 times the stop except where the price cap applies. On M1 an ATR of zero and
// one of 10 pips both end at the minimum stop of 6.5 pips, so a quiet market can't shrink the stop
// to nothing.
TEST(StopTarget, AtrDistancesWithTheFallbackSpread) {
  struct Case {
    std::string_view symbol;
    Timeframe tf;
    double atr, close;
    double sl_pips, tp_pips;
  };
  // In the capped case 0.5 % of 1.1 is 0.0055, or 55 pips, and 2.5 times that is 137.5. For USDJPY
  // a pip is 0.01, so its ATR of 0.10 is 10 pips just as 0.0010 is for EURUSD.
  const std::vector<Case> cases = {
      {"EURUSD", Timeframe::M15, 0.0010, 1.1, 13.5, 20.25},
      {"EURUSD", Timeframe::M1, 0.0010, 1.1, 6.5, 9.75},
      {"EURUSD", Timeframe::M1, 0.0, 1.1, 6.5, 9.75},        // the minimum stop and 1.5 of it
      {"EURUSD", Timeframe::M15, 0.0100, 1.1, 55.0, 137.5},  // capped at 0.5 % and 2.5 × 0.5 % of the price
      {"USDJPY", Timeframe::M15, 0.10, 150.0, 14.0, 21.0},  // class 1.1, spread 2 pips
  };
  for (const auto& c : cases) {
    // Distances come back in price units; dividing by the symbol's pip lets one table serve pairs
    // with different pip sizes.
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

// An amount is a price distance and a percentage is a fraction of the price, so 0.01 means 1 %:
// 1.1 × 0.01 = 0.011, and the Buy target is 1.111. Stop and target swap sides for a Sell.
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
  // Hold has no side to move to, so the price comes back unchanged.
  EXPECT_EQ(stop_loss_price(c, SignalAction::Hold, 1.1), 1.1);
  // A stop of zero and an unset target both give 0.0, not the entry price, so callers must read
  // 0.0 as no level.
  c.stop_loss = 0.0;
  EXPECT_EQ(stop_loss_price(c, SignalAction::Buy, 1.1), 0.0);
  c.take_profit.reset();
  EXPECT_EQ(take_profit_price(c, SignalAction::Sell, 1.1), 0.0);
}

// Below twenty results the fraction is a fixed 1 %. From then on it is a quarter of the Kelly
// value, held between 0.1 % and 2 %.
TEST(RiskFraction, QuarterKellyAfterTwentyResults) {
  // Losses are passed as positive sizes and recorded as negative results, after all the wins. A
  // window shorter than the number of results would therefore drop wins first.
  auto stats = [](int wins, double win, int losses, double loss) {
    RollingStats s;
    for (int i = 0; i < wins; ++i) s.record_result(win);
    for (int i = 0; i < losses; ++i) s.record_result(-loss);
    return s;
  };
  EXPECT_EQ(risk_fraction(stats(19, 10, 0, 0)), 0.01);
  // Twelve wins in twenty at a ratio of 1.5 give (1.5 × 0.6 - 0.4) / 1.5 = 0.333, and a quarter of
  // that is 0.0833.
  EXPECT_EQ(risk_fraction(stats(12, 15, 8, 10)), 0.02);  // 0.0833 limited
  // This one lies between the bounds: 0.05 / 1.5 × 0.25 is about 0.0083. It holds only if all
  // fifty results are still in the statistics.
  EXPECT_NEAR(risk_fraction(stats(21, 15, 29, 10)), (1.5 * 0.42 - 0.58) / 1.5 * 0.25, 1e-12);
  // Small wins and large losses make the Kelly value negative; the lower bound keeps the fraction
  // positive.
  EXPECT_EQ(risk_fraction(stats(2, 1, 18, 10)), 0.001);
  EXPECT_EQ(risk_fraction(stats(20, 10, 0, 0)), 0.01);  // no loss: no ratio
}

// Sizing happens in two steps: risk_sized_lot turns the money at risk into a lot, then
// fit_lot_to_margin reduces it to what the free margin carries. Both round to hundredths.
TEST(LotSizing, RiskLotBoundsAndMargin) {
  // 10000 × 1 % over 6.5 pips at 10 a pip is 1.538, capped at ten lots of 0.1.
  EXPECT_EQ(risk_sized_lot(10000, 0.01, 6.5, 10, 0.1, 1.0, 1.0, 1.0), 1.0);
  // 1000 × 1 % is 10, and 10 / (6.5 × 10) is 0.1538, which becomes 0.15.
  EXPECT_EQ(risk_sized_lot(1000, 0.01, 6.5, 10, 0.1, 1.0, 1.0, 1.0), 0.15);
  EXPECT_EQ(risk_sized_lot(1000, 0.01, 6.5, 10, 0.1, 1.0, 0.1, 0.5), 0.1);  // never below lot_size
  // A stop distance of zero can't be divided by, so the configured lot is used as it is.
  EXPECT_EQ(risk_sized_lot(1000, 0.01, 0.0, 10, 0.3, 1.0, 1.0, 1.0), 0.3);
  // Doubling the sixth argument also lifts the cap of ten lots: the result goes from 1.0 to 2.0.
  EXPECT_EQ(risk_sized_lot(10000, 0.01, 6.5, 10, 0.1, 2.0, 1.0, 1.0), 2.0);

  // One lot is 100000 units, so at 1.1 and a leverage of 100 it needs 110000 / 100 = 1100, well
  // within 10000 free.
  const MarginFit fits = fit_lot_to_margin("EURUSD", 1.0, 1.1, 10000, 100, 1.0, 6.5, 10, 10000);
  EXPECT_EQ(fits.lot, 1.0);
  EXPECT_NEAR(fits.required, 1100.0, 1e-9);
  // 500 free at 1:100 carries floor(500 × 100 / (1.1 × 110000) × 100) / 100 = 0.41 lots.
  EXPECT_EQ(fit_lot_to_margin("EURUSD", 1.0, 1.1, 500, 100, 1.0, 6.5, 10, 10000).lot, 0.41);
  // ... then the 5 % risk cap when the reduced lot risks more: floor(0.05 × 1000 / 650 × 100) / 100.
  EXPECT_EQ(fit_lot_to_margin("EURUSD", 1.0, 1.1, 500, 100, 1.0, 6.5, 10, 1000).lot, 0.41);
  // At 65 pips the reduced 0.41 lots would risk 266.5, over the 50 allowed, so the lot drops to 50
  // / 650 = 0.0769, floored to 0.07. At 6.5 pips the same lot risks only 26.65 and stays.
  EXPECT_EQ(fit_lot_to_margin("EURUSD", 1.0, 1.1, 500, 100, 1.0, 65.0, 10, 1000).lot, 0.07);
  // Ten free carries 0.008 lots, which floors to zero. The lot is then empty, not 0, so no order
  // can be built from it.
  EXPECT_EQ(fit_lot_to_margin("EURUSD", 1.0, 1.1, 10, 100, 1.0, 6.5, 10, 10000).lot, std::nullopt);
}

// The text is compared as a whole, so key order and number format are part of what is checked. NaN
// and infinity have no form in JSON and must become null, or the stored text could not be parsed.
TEST(TradeMetadata, SortedKeysAndNullForNonFinite) {
  const std::vector<std::string> voters = {"rsi", "macd"};
  EXPECT_EQ(trade_metadata(1.09935, "auto", "rsi", "15m", 1.100975, voters),
            R"({"sl":1.09935,"source":"auto","strategy":"rsi","timeframe":"15m","tp":1.100975,)"
            R"("voting_strategies":["rsi","macd"]})");
  EXPECT_EQ(trade_metadata(std::numeric_limits<double>::quiet_NaN(), "replay", "rsi", "1m",
                           std::numeric_limits<double>::infinity(), std::span(voters).first(1)),
            R"({"sl":null,"source":"replay","strategy":"rsi","timeframe":"1m","tp":null,"voting_strategies":["rsi"]})");
}

// The pattern fixes the two places a version 4 UUID prescribes: the third group starts with 4 and
// the fourth with 8, 9, a or b.
TEST(TradeId, RandomVersionFourUuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_trade_id().value();
  const std::string b = new_trade_id().value();
  // A random source that fails must lead to an error; an id built from an unfilled buffer could
  // repeat.
  auto failed = new_trade_id([](std::span<unsigned char>) { return false; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "IO error: random source failed: no trade id");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
  // Known labels pass through, while others become "?". The match is case-sensitive, as "s1"
  // shows.
  EXPECT_EQ(gold_setup_label("S6"), "S6");
  EXPECT_EQ(gold_setup_label("S4"), "?");
  EXPECT_EQ(gold_setup_label("s1"), "?");
}

}  // namespace
}  // namespace qz::engine

namespace qz::engine {
namespace {

// 200 one-minute EURUSD bars from 2025-03-04 13:00 UTC, closes falling from
// 1.1199 by 0.0001 a bar to 1.1000 (newest 16:19), each opening at the
// previous close, wicks of 0.00045: every true range is 0.0010.
std::vector<core::Candle> falling_series() {
  std::vector<core::Candle> out;
  double open = 1.12;
  for (int i = 0; i < 200; ++i) {
    // Each close is computed from integers instead of subtracting 0.0001 repeatedly, so no
    // rounding error builds up. The last is 110000 / 100000.0, exactly the double 1.1 that the
    // tests compare with by equality.
    const double close = (111990 - 10 * i) / 100000.0;
    out.push_back({core::from_unix(1741093200 + 60 * i), open, open + 0.00045, close - 0.00045, close, std::nullopt,
                   std::nullopt});
    open = close;
  }
  return out;
}

// One fake stands in for every role, so its call list shows the order of calls across all of them.
// The log is declared first and is therefore destroyed last, after the broker and the runtime.
class EntryCycle : public ::testing::Test {
protected:
  // Runs before each test, and again inside tests that loop over cases. It fills in the broker and
  // the runtime but doesn't clear them, so such loops assign fresh objects first.
  void SetUp() override {
    broker->candles = falling_series();
    rt.config.symbol = "EURUSD";
    rt.config.lot_size = 0.1;
    rt.config.time_interval = 1;
    rt.config.timeframe = Timeframe::M1;
    rt.config.strategy = StrategyType::Rsi;
    rt.config.source = "replay";
    rt.registry = std::make_shared<const StrategyRegistry>(StrategyRegistry::create());
    // Both clocks stand at the time of the newest bar, which keeps day-based limits and timestamps
    // independent of when the test runs.
    rt.risk = RiskTracker::create([] { return at("2025-03-04T16:19:00Z"); });
    rt.gold = GoldRisk::create(10000.0, [] { return at("2025-03-04T16:19:00Z"); });
    // The runtime keeps its own pointer to the broker, so it must be set again whenever the broker
    // is replaced.
    rt.marker_sink = broker;
    rt.running->store(true);
  }
  // Reads the broker member on each call, so a replaced broker is used from the next cycle on.
  core::Result<void> cycle() { return run_bot_cycle(rt, {broker, broker, broker, broker, broker}); }

  EventLog log;
  std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
  BotRuntime rt;
};

// Follows one trade through all phases. The stop lies 6.5 pips under 1.1 at 1.09935 and the target
// 9.75 pips above at 1.100975; the volume is the cap of ten times the configured 0.1.
TEST_F(EntryCycle, FallingSeriesBuysOneSizedAndRegisteredPosition) {
  ASSERT_TRUE(cycle().has_value());
  ASSERT_EQ(broker->orders.size(), 1u);
  const auto& order = broker->orders[0];
  EXPECT_EQ(order.action, SignalAction::Buy);
  EXPECT_EQ(order.volume, 1.0);
  EXPECT_NEAR(order.stop_loss, 1.09935, 1e-9);
  EXPECT_NEAR(order.take_profit, 1.100975, 1e-9);

  ASSERT_EQ(broker->inserted.size(), 1u);
  const OpenedTrade& t = broker->inserted[0];
  // The closes only fall, so the RSI is 0. Q:72 is the quality of 71.67, rounded.
  EXPECT_EQ(t.reason, "RSI 0.00 is below oversold level 30 (primary: rsi, confirmers: 0/0, Q:72, lot:1.00×)");
  // The expected text is built from the order's own prices, because the computed doubles may
  // differ from the short decimals in their last digits.
  EXPECT_EQ(t.metadata, fmt::format(R"({{"sl":{},"source":"replay","strategy":"rsi","timeframe":"1m","tp":{},)"
                                    R"("voting_strategies":["rsi"]}})",
                                    core::json::number_text(order.stop_loss),
                                    core::json::number_text(order.take_profit)));
  EXPECT_EQ(t.bot_id, "EURUSD:rsi");
  EXPECT_EQ(t.ticket, 1001);
  EXPECT_EQ(t.entry_price, 1.1);

  // 1.0 lot × 6.5 pips × 10 a pip: the tracker has to carry the risk of the placed volume.
  EXPECT_NEAR(rt.risk->current_risk(), 65.0, 1e-9);
  ASSERT_EQ(rt.positions.positions.size(), 1u);
  EXPECT_EQ(rt.positions.positions[0].opened_at, at("2025-03-04T16:19:00Z"));
  EXPECT_EQ(rt.positions.positions[0].opened_cycle, 1u);
  ASSERT_EQ(broker->drawn.size(), 1u);
  ASSERT_EQ(broker->drawn[0].markers.size(), 1u);
  EXPECT_EQ(broker->drawn[0].markers[0].time, "2025.03.04 16:19:00");
  EXPECT_EQ(broker->drawn[0].markers[0].marker_type, "entry");

  auto generated = log.find("[REPLAY] signal generated");
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->field("confirmers"), "0/0");
  EXPECT_EQ(generated->field("quality"), "72");
  EXPECT_EQ(generated->field("lot_mult"), "1.00");
  EXPECT_EQ(generated->field("regime"), "unknown");
  auto sized = log.find("[REPLAY] SL/TP calculated");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->field("atr"), "0.00100");
  EXPECT_EQ(sized->field("sl_dist_pips"), "6.5");
  EXPECT_EQ(sized->field("tp_dist_pips"), "9.7");  // 9.7499999…
  auto opened = log.find("[REPLAY] new position opened");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->field("price"), "1.10000");
  EXPECT_EQ(opened->field("sl"), "1.09935");
  EXPECT_EQ(opened->field("action"), "buy");

  // The bot now holds its one position (the terminal lists it): the next
  // cycle stops at the limit.
  broker->terminal_tickets = {1001};
  ASSERT_TRUE(cycle().has_value());
  EXPECT_EQ(broker->orders.size(), 1u);
  // Either limit may be the one that stops the cycle, so the two messages are counted together.
  EXPECT_EQ(log.count("global position limit or per-symbol limit reached, skipping") +
                log.count("position limit reached, waiting for existing trade to close via SL/TP"),
            1u);
}

// The limit is inclusive: 150.0 may trade and 149.9 may not. A level of 0.0 is let through instead
// of being taken as the lowest possible.
TEST_F(EntryCycle, MarginLevelBelowOneHundredFiftyRefuses) {
  struct Case {
    double margin_level;
    bool ordered;
  };
  for (const Case& c : std::vector<Case>{{150.0, true}, {149.9, false}, {0.0, true}}) {
    SetUp();
    broker->account->margin_level = c.margin_level;
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(broker->orders.size(), c.ordered ? 1u : 0u) << "margin level " << c.margin_level;
    broker = std::make_shared<FakeBroker>();
    rt = BotRuntime{};
  }
  // The fixture's log spans all three cases, so this finds the event of the one refused case.
  auto refused = log.find("margin level too low (<150%), skipping trade");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field("margin_level"), "149.9");
}

// A refusal for lack of money sets a countdown of six cycles that send nothing; the seventh tries
// again.
TEST_F(EntryCycle, MarginRefusalSkipsTheNextSixEntries) {
  // The bridge reads the terminal's text; the cycle goes by the reason alone.
  for (std::string_view text : {"Order failed: margin", "anything"}) {
    SetUp();
    EventLog local;
    // The second text says nothing about margin, yet it must have the same effect because the
    // reason is set.
    broker->order_error = CoreError::mt5(std::string(text)).with_reason(CoreError::Reason::NotEnoughMoney);
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(rt.skip_cycles, 6u) << text;
    EXPECT_EQ(local.count("insufficient margin — skipping trade"), 1u) << text;
    // With the error gone, only the countdown can explain why the next six cycles send no order.
    broker->order_error.reset();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(cycle().has_value());
    // The refused attempt counts as a call too, so the number stays at one until the countdown is
    // over.
    EXPECT_EQ(broker->count("send_order"), 1u) << text;
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(broker->count("send_order"), 2u) << text;
    EXPECT_EQ(rt.skip_cycles, 0u) << text;
    broker = std::make_shared<FakeBroker>();
    rt = BotRuntime{};
  }
}

// The counterpart of the test above: the first text speaks of missing money but carries no reason,
// so it must not start the countdown. The cases share one broker and runtime, since a refused
// order registers nothing.
TEST_F(EntryCycle, OtherRefusalsAreLoggedAndSkipNothing) {
  for (std::string_view text : {"Order failed: Not enough money", "Order failed: Requote (code: 10004)"}) {
    broker->order_error = CoreError::mt5(std::string(text));
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(rt.skip_cycles, 0u) << text;
  }
  const auto failed = log.find("order placement failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field("error"), "MT5 error: Order failed: Not enough money");
  EXPECT_EQ(log.count("order placement failed"), 2u);
  EXPECT_TRUE(rt.positions.positions.empty());
}

// An order that can't be recorded must not stay open unnoticed. It is closed again, the database
// error is returned, and risk, position and marker are left untouched because they are registered
// only after the insert.
TEST_F(EntryCycle, UnrecordedOrderIsClosedAgainAndNothingRegistered) {
  broker->insert_error = CoreError::database("refused");
  auto result = cycle();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Database error: refused");
  // The last three calls prove the order: send, failed insert, then close of the very ticket just
  // opened.
  const std::vector<std::string> tail(broker->calls.end() - 3, broker->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"send_order", "insert_trade", "close_position 1001"}));
  EXPECT_EQ(rt.risk->current_risk(), 0.0);
  EXPECT_TRUE(rt.positions.positions.empty());
  EXPECT_TRUE(rt.markers.empty());

  // The insert still fails, and now the close does as well. The position stays open at the broker,
  // so the ticket is logged at error level; 1002 is the second order of this test.
  broker->close_error = CoreError::mt5("Close failed: Market closed");
  ASSERT_FALSE(cycle().has_value());
  auto unclosed = log.find("failed to close unrecorded order");
  ASSERT_TRUE(unclosed);
  EXPECT_EQ(unclosed->level, core::log::Level::Error);
  EXPECT_EQ(unclosed->field("ticket"), "1002");
  EXPECT_EQ(unclosed->field("error"), "MT5 error: Close failed: Market closed");
}

// Each case starts from a setup that buys at 1.1 and changes what one filter sees. An empty
// message marks the cases in which the trade must still pass.
TEST_F(EntryCycle, FiltersThatEndTheCycle) {
  struct Case {
    std::string_view name;
    std::function<void(BotRuntime&, FakeBroker&)> arrange;
    std::string_view message;  // empty: the order goes out
  };
  // The weak weight of 0.4 times 0.8 for the unknown regime gives 0.32, under the 0.40 needed.
  const std::vector<Case> cases = {
      {"lower limit at the price", [](BotRuntime& r, FakeBroker&) { r.config.lower_limit = 1.1; }, ""},
      {"lower limit above", [](BotRuntime& r, FakeBroker&) { r.config.lower_limit = 1.1001; },
       "price below lower limit, skipping"},
      {"upper limit below", [](BotRuntime& r, FakeBroker&) { r.config.upper_limit = 1.0999; },
       "price above upper limit, skipping"},
      {"news blocks",
       [](BotRuntime& r, FakeBroker& b) {
         r.config.news_filter_enabled = true;
         b.news_allows = false;
       },
       "skipping trade — high-impact news event within buffer window"},
      {"news surprise against",
       [](BotRuntime& r, FakeBroker& b) {
         r.config.news_filter_enabled = true;
         // The source still allows trading here, so the buffer check passes and the 50 % USD beat
         // alone opposes the Buy.
         b.events = {{"CPI", "USD", "high", 3.0, 2.0, std::nullopt, -5}};
       },
       "signal conflicts with news surprise — skipping trade"},
      {"news off ignores the source",
       [](BotRuntime&, FakeBroker& b) {
         // Both the block and the opposing surprise are present, but the filter is off by default,
         // so neither may matter.
         b.news_allows = false;
         b.events = {{"CPI", "USD", "high", 3.0, 2.0, std::nullopt, -5}};
       },
       ""},
      {"max loss limit", [](BotRuntime& r, FakeBroker&) { r.config.max_loss_limit = 6.0; },
       "single trade risk exceeds max loss limit, skipping"},
      {"strict confirm not aligned",
       [](BotRuntime& r, FakeBroker&) { r.config.confirm_strategy = StrategyType::HurstExponent; },
       "strict confirm gate skipped trade (confirm not aligned)"},
      {"tier C from a weak weight", [](BotRuntime& r, FakeBroker&) { r.weights = {{"rsi", 0.4}}; },
       "[REPLAY] Tier C signal blocked: raw_score < 0.40"},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange(rt, *broker);
    // A log per case keeps messages of earlier cases out of the count.
    EventLog local;
    ASSERT_TRUE(cycle().has_value()) << c.name;
    EXPECT_EQ(broker->orders.size(), c.message.empty() ? 1u : 0u) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(local.count(c.message), 1u) << c.name;
    }
    broker = std::make_shared<FakeBroker>();
    rt = BotRuntime{};
  }
}

TEST_F(EntryCycle, NineteenCandlesUseTheConfiguredStopAndTarget) {
  // Drops the oldest bars, so the newest close is still 1.1.
  broker->candles.erase(broker->candles.begin(), broker->candles.end() - 19);
  rt.config.stop_loss = 0.001;
  rt.config.stop_loss_type = core::AmountKind::Amount;
  rt.config.take_profit = 0.2;
  rt.config.take_profit_type = core::AmountKind::Percentage;
  ASSERT_TRUE(cycle().has_value());
  ASSERT_EQ(broker->orders.size(), 1u);
  EXPECT_NEAR(broker->orders[0].stop_loss, 1.099, 1e-12);
  EXPECT_NEAR(broker->orders[0].take_profit, 1.32, 1e-12);
  EXPECT_EQ(log.count("[REPLAY] SL/TP calculated"), 0u);
}

// Zero flow supports neither side, so the comparison must be strict in both directions. The
// candidate is filled by hand because flat prices would not provide a signal for each side.
TEST_F(EntryCycle, ZeroOrderFlowDeltaBlocksBothSides) {
  rt.config.timeframe = Timeframe::M15;
  const std::vector<core::Candle> flat(7, core::Candle{core::from_unix(1741105140), 1.1, 1.1, 1.1, 1.1, 5.0,
                                                       std::nullopt});
  broker->candles = flat;
  const CycleValues values{"", false, at("2025-03-04T16:19:00Z"), 1.1, 1.1, 1.1, flat, 1};
  for (SignalAction action : {SignalAction::Buy, SignalAction::Sell}) {
    EntryCandidate e;
    e.primary_name = "rsi";
    e.voters = {"rsi"};
    e.bar_minutes = 15;
    e.signal.action = action;
    EventLog local;
    EXPECT_FALSE(entry_filters(rt, {broker, broker, broker, broker, broker}, values, e)) << core::as_str(action);
    auto blocked = local.find("signal blocked by volume delta filter (OFI proxy)");
    // Stops the test before the next line would read from an empty result.
    ASSERT_TRUE(blocked) << core::as_str(action);
    EXPECT_EQ(blocked->field("delta"), "0.0");
  }
}

// Builds a candidate as the earlier phases would leave it, already sized and priced, so
// place_entry can be tested alone. With a pip of 0.1 the stop is 20 pips under the 2900 entry and
// the target 100 above.
EntryCandidate gold_candidate(std::string setup, std::string tier) {
  EntryCandidate e;
  e.primary = StrategyType::Rsi;
  e.primary_name = "rsi";
  e.voters = {"rsi"};
  e.bar_minutes = 15;
  e.signal.action = SignalAction::Buy;
  e.signal.reason = "gold";
  e.signal.setup = std::move(setup);
  e.signal.tier = std::move(tier);
  e.pip = 0.1;
  e.pip_value = 10.0;
  e.stop_price = 2898.0;
  e.target_price = 2910.0;
  e.lot = 0.5;
  return e;
}

// Tier "AB" goes out with the sized lot, without an account query or an exit plan. Tier "A" first
// passes the gold risk check, which reads the account, replaces the lot and registers a plan.
// Counts carry over from the first entry to the second.
TEST_F(EntryCycle, GoldSignalsByTierAndSetup) {
  rt.config.symbol = "XAUUSD";
  std::vector<core::Candle> candles = falling_series();
  CycleValues values{"[REPLAY] ", true, at("2025-03-04T16:19:00Z"), 2900.0, 2901.0, 2899.0, candles, 1};

  EntryCandidate ab = gold_candidate("S1", "AB");
  ASSERT_TRUE(place_entry(rt, {broker, broker, broker, broker, broker}, values, ab).has_value());
  EXPECT_EQ(broker->count("get_account"), 0u);
  ASSERT_EQ(broker->orders.size(), 1u);
  EXPECT_EQ(broker->orders[0].volume, 0.5);
  EXPECT_TRUE(rt.gold_tables.gold_plans.empty());

  EntryCandidate s4 = gold_candidate("S4", "A");
  ASSERT_TRUE(place_entry(rt, {broker, broker, broker, broker, broker}, values, s4).has_value());
  EXPECT_EQ(broker->count("get_account"), 1u);
  auto approved = log.find("[REPLAY] gold_risk approved entry");
  auto rejected = log.find("[REPLAY] gold_risk rejected entry");
  // On failure the rejection reason is printed, since a missing approval alone would not tell why.
  ASSERT_TRUE(approved) << (rejected ? rejected->field("reason") : "neither approved nor rejected");
  EXPECT_EQ(approved->field("setup"), "?");
  EXPECT_EQ(approved->field("tier"), "A");
  EXPECT_EQ(rt.gold_tables.gold_plans.size(), 1u);
  EXPECT_EQ(log.find("[REPLAY] gold exit plan registered")->field("setup"), "?");
  ASSERT_EQ(broker->orders.size(), 2u);
  // The ladder's lot and stop go out in place of the sized ones.
  EXPECT_EQ(fmt::format("{:.2f}", broker->orders[1].volume), approved->field("lot"));
  EXPECT_NE(broker->orders[1].volume, 0.5);
  EXPECT_EQ(approved->field("sl"), "2898.00");
}

// The earlier S6 entry was at 01:00 on the same UTC day; only the date is kept, so the 16:19 entry
// is refused. That check comes before any broker call and ends in success, not in an error.
TEST_F(EntryCycle, SecondS6EntryOfTheDayStopsBeforeTheAccount) {
  rt.config.symbol = "XAUUSD";
  std::vector<core::Candle> candles = falling_series();
  CycleValues values{"", false, at("2025-03-04T16:19:00Z"), 2900.0, 2901.0, 2899.0, candles, 1};
  rt.s6_last_entry_date = std::chrono::floor<std::chrono::days>(at("2025-03-04T01:00:00Z"));
  EntryCandidate s6 = gold_candidate("S6", "A");
  ASSERT_TRUE(place_entry(rt, {broker, broker, broker, broker, broker}, values, s6).has_value());
  EXPECT_TRUE(broker->calls.empty());
  EXPECT_EQ(log.count("S6 daily cap reached — already took one S6 entry today"), 1u);
}

}  // namespace
}  // namespace qz::engine
