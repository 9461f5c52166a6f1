/*
 * Pins down how s21_confluence merges up to three member signals, from S9, S12 and S20 in that
 * order, into one trade. Tables of members go through the function, and the result is compared
 * field by field down to the exact reason text. The agreeing members set the outcome: stop and
 * target are means, confidence is the lowest usable one, and the tier follows how many agree. A
 * second set of inputs must give no signal, because members oppose each other, none of them votes,
 * or a stop or target is lacking.
 */
#include "qz_indicators/elliott_wave/s21_s22.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline s21_rows {

using core::SignalAction;
using core::TradeSignal;

// The price is fixed at 2000 while Fires passes 2001.25 to the function, so a result that took its
// price from a member would be noticed.
TradeSignal member(SignalAction action, std::optional<double> stop, std::optional<double> target,
                   std::optional<std::string> tier, std::optional<double> confidence) {
  return TradeSignal{.action = action,
                     .price = 2000,
                     .reason = "member",
                     .stop_loss = stop,
                     .take_profit = target,
                     .confidence = confidence,
                     .tier = std::move(tier)};
}

// One call and the signal it must give. A nullopt slot in members means that this member gave no
// signal.
struct FiringRow {
  const char* name;
  S21Members members;
  bool allow_sells;
  SignalAction action;
  // Stop and target are averaged separately, each over the agreeing members that have one: 1990
  // and 1996 give 1993 even though the S12 buy between them has no stop.
  double stop, target, confidence;
  const char* tier;
  const char* reason;
};

}  // namespace qz::indicators::testing::inline s21_rows

namespace qz::indicators::testing {
namespace {

// Used for absent optionals in the checks: NaN equals nothing, so value_or(kNaN) makes a missing
// field fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(S21Confluence, Fires) {
  const auto s9_buy = member(SignalAction::Buy, 1990, 2020, "A", 0.82);
  const auto s20_buy = member(SignalAction::Buy, 1994, 2030, "B", 0.7);
  // Stop 1, target 2 and confidence 0.1 would pull the means and the minimum far off if a hold
  // were counted.
  const auto hold = member(SignalAction::Hold, 1, 2, "A", 0.1);
  // In the first row stops 1990 and 1994 average to 1992, targets 2020 and 2030 to 2025, and the
  // lower confidence 0.70 wins. One agreeing member gives tier B, two or three give A, whatever
  // tiers they carry. An absent confidence counts as 0 but a NaN one is skipped, and 0.99 is cut
  // to 0.95.
  const FiringRow rows[] = {
      {"S9 and S20 buy", {s9_buy, hold, s20_buy}, false, SignalAction::Buy, 1992, 2025, 0.7, "A",
       "S21 confluence (2-of-3 → Buy): S9=Buy (tier A conf 0.82), S20=Buy (tier B conf 0.70)"},
      {"S12 sell alone", {std::nullopt, member(SignalAction::Sell, 2010, 1980, "A", 0.66), std::nullopt}, false,
       SignalAction::Sell, 2010, 1980, 0.66, "B", "S21 confluence (1-of-3 → Sell): S12=Sell (tier A conf 0.66)"},
      {"S9 sell dropped without allow_sells",
       {member(SignalAction::Sell, 2012, 1990, "A", 0.9), member(SignalAction::Buy, 1990, 2020, "B", 0.6), hold},
       false, SignalAction::Buy, 1990, 2020, 0.6, "B", "S21 confluence (1-of-3 → Buy): S12=Buy (tier B conf 0.60)"},
      {"S9 sell counts with allow_sells",
       {member(SignalAction::Sell, 2012, 1990, "A", 0.9), hold, member(SignalAction::Sell, 2016, 1980, "B", 0.8)},
       true, SignalAction::Sell, 2014, 1985, 0.8, "A",
       "S21 confluence (2-of-3 → Sell): S9=Sell (tier A conf 0.90), S20=Sell (tier B conf 0.80)"},
      {"member without confidence or tier", {member(SignalAction::Buy, 1990, 2020, std::nullopt, std::nullopt),
                                             std::nullopt, s20_buy},
       false, SignalAction::Buy, 1992, 2025, 0.0, "A",
       "S21 confluence (2-of-3 → Buy): S9=Buy (tier ? conf 0.00), S20=Buy (tier B conf 0.70)"},
      {"NaN confidence ignored", {member(SignalAction::Buy, 1990, 2020, "A", kNaN), std::nullopt, s20_buy}, false,
       SignalAction::Buy, 1992, 2025, 0.7, "A",
       "S21 confluence (2-of-3 → Buy): S9=Buy (tier A conf NaN), S20=Buy (tier B conf 0.70)"},
      {"only NaN confidences give 0", {member(SignalAction::Buy, 1990, 2020, "A", kNaN), std::nullopt, std::nullopt},
       false, SignalAction::Buy, 1990, 2020, 0.0, "B", "S21 confluence (1-of-3 → Buy): S9=Buy (tier A conf NaN)"},
      {"confidence capped", {member(SignalAction::Buy, 1990, 2020, "A", 0.99), std::nullopt, std::nullopt}, false,
       SignalAction::Buy, 1990, 2020, 0.95, "B", "S21 confluence (1-of-3 → Buy): S9=Buy (tier A conf 0.99)"},
      {"stops and targets from different members",
       {member(SignalAction::Buy, 1990, std::nullopt, "A", 0.8), member(SignalAction::Buy, std::nullopt, 2030, "A", 0.9),
        member(SignalAction::Buy, 1996, 2024, "A", 0.85)},
       false, SignalAction::Buy, 1993, 2027, 0.8, "A",
       "S21 confluence (3-of-3 → Buy): S9=Buy (tier A conf 0.80), S12=Buy (tier A conf 0.90), "
       "S20=Buy (tier A conf 0.85)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto out = s21_confluence(2001.25, row.members, row.allow_sells);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->action, row.action);
    EXPECT_EQ(out->price, 2001.25);
    EXPECT_DOUBLE_EQ(out->stop_loss.value_or(kNaN), row.stop);
    EXPECT_DOUBLE_EQ(out->take_profit.value_or(kNaN), row.target);
    ASSERT_TRUE(out->tp_ladder);
    ASSERT_EQ(out->tp_ladder->size(), 1u);
    EXPECT_DOUBLE_EQ(out->tp_ladder->front(), row.target);
    EXPECT_DOUBLE_EQ(out->confidence.value_or(kNaN), row.confidence);
    EXPECT_EQ(out->tier, row.tier);
    EXPECT_EQ(out->setup, "S21");
    EXPECT_FALSE(out->level);
    EXPECT_EQ(out->reason, row.reason);
  }
}

TEST(S21Confluence, DoesNotFire) {
  const auto buy = member(SignalAction::Buy, 1990, 2020, "A", 0.8);
  const auto sell = member(SignalAction::Sell, 2010, 1980, "A", 0.8);
  const auto hold = member(SignalAction::Hold, 1990, 2020, "A", 0.8);
  // allow_sells is off here, yet the S20 sell still cancels a buy: the switch drops sells from S9
  // only.
  const std::pair<const char*, S21Members> rows[] = {
      {"nothing", {}},
      {"holds only", {hold, hold, hold}},
      {"S9 buy against S20 sell", {buy, std::nullopt, sell}},
      {"S12 buy against S20 sell", {hold, buy, sell}},
      {"dropped S9 sell alone", {sell, hold, std::nullopt}},
      {"targets without a stop", {member(SignalAction::Buy, std::nullopt, 2020, "A", 0.8), std::nullopt, std::nullopt}},
      {"stops without a target", {member(SignalAction::Buy, 1990, std::nullopt, "A", 0.8), std::nullopt, std::nullopt}},
  };
  for (const auto& [name, members] : rows) EXPECT_FALSE(s21_confluence(2000, members, false)) << name;
  // With sells allowed the S9 sell stays in and cancels the S12 buy. With false it would be
  // dropped and the buy would fire alone, as a row in Fires shows.
  EXPECT_FALSE(s21_confluence(2000, {sell, buy, std::nullopt}, true));
}

}  // namespace
}  // namespace qz::indicators::testing
