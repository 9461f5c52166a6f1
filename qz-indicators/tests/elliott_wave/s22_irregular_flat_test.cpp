/*
 * Checks the reversal trade that s22_irregular_flat takes when wave B of a correction runs beyond
 * the end of the impulse. A single synthetic market of six candles, a wave count and an RSI series
 * feeds the tests; arguments move WB, the RSI or the pattern, or reflect the picture to reach the
 * buy side. The inputs point into that fixture, so it has to outlive the call. Firing rows compare
 * stop, ladder, confidence and reason, while the others expect no signal.
 */
#include "qz_indicators/elliott_wave/s21_s22.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline s22_rows {

using core::Candle;
using core::SignalAction;

// Bullish impulse ending at W5 2020, then WA 2010 and WB 2022 at bar 3.
struct S22Fixture {
  std::vector<Candle> candles;
  WaveCount count;
  // One entry per candle, of which the fixture fills only the newest, so the RSI in the reason has
  // to come from the last bar.
  std::vector<std::optional<double>> rsi;
};

// `mirror` reflects every price through 2021 so the same geometry reads as
// a bearish count.
S22Fixture s22_fixture(double rsi, double wb = 2022, bool mirror = false,
                       CorrectivePattern pattern = CorrectivePattern::IrregularExpanded) {
  // 2021, the last close, maps to itself, so the entry price is the same on both sides, while W5
  // 2020 becomes 2022 and WB 2022 becomes 2020.
  const auto p = [mirror](double x) { return mirror ? 4042 - x : x; };
  // Bar 4 is the sweep: its high 2022.8 passes WB at 2022 and it closes back below, at 2021.6.
  const std::array<std::array<double, 4>, 6> ohlc{{{2012, 2013, 2011, 2012.5},
                                                   {2012.5, 2016, 2012, 2015.5},
                                                   {2015.5, 2021, 2015, 2020.5},
                                                   {2020.5, 2022, 2019.5, 2021.5},
                                                   {2021.5, 2022.8, 2021.2, 2021.6},
                                                   {2021.6, 2021.9, 2020.8, 2021}}};
  S22Fixture f;
  for (std::size_t i = 0; i < ohlc.size(); ++i) {
    const auto& [o, h, l, c] = ohlc[i];
    // Reflection turns the order of prices round, so high and low must swap. The sweep high 2022.8
    // becomes the low 2019.2 that the mirrored row reports.
    f.candles.push_back(Candle{.time = std::chrono::sys_seconds{std::chrono::minutes{i}},
                               .open = p(o),
                               .high = mirror ? p(l) : h,
                               .low = mirror ? p(h) : l,
                               .close = p(c),
                               .tick_volume = std::nullopt,
                               .volume = std::nullopt});
  }
  ImpulseValidation impulse;
  const std::array<double, 6> prices{1990, 2005, 1998, 2015, 2008, 2020};
  // The cast relies on the six impulse labels being numbered 0 to 5 in wave order.
  for (std::size_t i = 0; i < 6; ++i)
    impulse.points[i] = WavePivot{.price = p(prices[i]), .index = 0, .label = static_cast<ElliottLabel>(i)};
  impulse.direction = mirror ? WaveDirection::Bearish : WaveDirection::Bullish;
  impulse.valid = true;
  f.count.impulse = impulse;
  f.count.trend = impulse.direction;
  f.count.correction = CorrectionCount{
      .points = {WavePivot{.price = p(2010), .index = 1, .label = ElliottLabel::WA},
                 WavePivot{.price = p(wb), .index = 3, .label = ElliottLabel::WB}},
      .valid = true,
      .pattern = pattern,
  };
  f.rsi.assign(6, std::nullopt);
  f.rsi.back() = rsi;
  return f;
}

// Holds a pointer to f.count, so pass a named fixture: a temporary would be gone by the time the
// inputs are used.
S22Inputs s22_inputs(const S22Fixture& f, bool require_sweep = true) {
  return S22Inputs{.candles = f.candles,
                   .count = &f.count,
                   .rsi = RsiSeries(f.rsi),
                   .atr = 3,
                   .require_sweep = require_sweep};
}

}  // namespace qz::indicators::testing::inline s22_rows

namespace qz::indicators::testing {
namespace {

struct Expected {
  const char* name;
  S22Fixture fixture;
  bool require_sweep;
  SignalAction action;
  double stop;
  // The first rung lies as far from the entry as the stop does. The others are measured from WB by
  // the W5 to WA leg of 10: 2022 - 10 = 2012 and 2022 - 1.618 x 10 = 2005.82.
  std::array<double, 3> ladder;
  // Two confirmations give 0.72 and tier B, three give 0.82 and tier A. The trigger counts as one,
  // the sweep and an extreme RSI as one more each.
  double confidence;
  const char* tier;
  const char* reason;
};

TEST(S22IrregularFlat, Fires) {
  // With a sweep the stop is the swept high 2022.80 plus 0.12 % of 2021, which is 2.4252, giving
  // 2025.2252; 0.3 x ATR would be just 0.9. Without one it starts at WB: 2022 + 2.4252 leaves a
  // risk of 3.4252, below the floor of 0.2 % of price, 4.042, so the stop moves out to 2025.042.
  const Expected rows[] = {
      {"RSI extreme with sweep", s22_fixture(72), true, SignalAction::Sell, 2025.2252, {2016.7748, 2012, 2005.82},
       0.82, "A", "S22 IrregularExpanded reversal: Bearish — W5 2020.00 WA 2010.00 WB 2022.00, RSI 72.0, sweep@2022.80"},
      {"RSI 60 with sweep", s22_fixture(60), true, SignalAction::Sell, 2025.2252, {2016.7748, 2012, 2005.82}, 0.72,
       "B", "S22 IrregularExpanded reversal: Bearish — W5 2020.00 WA 2010.00 WB 2022.00, RSI 60.0, sweep@2022.80"},
      {"no sweep required: risk floor", s22_fixture(72), false, SignalAction::Sell, 2025.042,
       {2016.958, 2012, 2005.82}, 0.72, "B",
       "S22 IrregularExpanded reversal: Bearish — W5 2020.00 WA 2010.00 WB 2022.00, RSI 72.0"},
      {"bearish count mirrored", s22_fixture(28, 2022, true), true, SignalAction::Buy, 2016.7748,
       {2025.2252, 2030, 2036.18}, 0.82, "A",
       "S22 IrregularExpanded reversal: Bullish — W5 2022.00 WA 2032.00 WB 2020.00, RSI 28.0, sweep@2019.20"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto out = s22_irregular_flat(s22_inputs(row.fixture, row.require_sweep));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->action, row.action);
    // Holds for the mirrored row too, because the reflection keeps the last close in place.
    EXPECT_EQ(out->price, 2021);
    ASSERT_TRUE(out->stop_loss);
    EXPECT_NEAR(*out->stop_loss, row.stop, 1e-9);
    ASSERT_TRUE(out->tp_ladder);
    ASSERT_EQ(out->tp_ladder->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*out->tp_ladder)[i], row.ladder[i], 1e-9) << i;
    EXPECT_EQ(out->take_profit, out->tp_ladder->front());
    ASSERT_TRUE(out->confidence);
    EXPECT_NEAR(*out->confidence, row.confidence, 1e-12);
    EXPECT_EQ(out->tier, row.tier);
    EXPECT_EQ(out->setup, "S22");
    EXPECT_FALSE(out->level);
    EXPECT_EQ(out->reason, row.reason);
  }
}

TEST(S22IrregularFlat, DoesNotFire) {
  const auto base = s22_fixture(72);
  auto without_rsi = s22_inputs(base);
  without_rsi.rsi.reset();
  auto without_count = s22_inputs(base);
  without_count.count = nullptr;
  // The stop would be 2022.8 + 9 = 2031.8, a risk of 10.8 against a limit of 0.5 % x 2021 =
  // 10.105.
  auto wide_risk = s22_inputs(base);
  wide_risk.atr = 30;  // buffer 9 puts the structural stop beyond 0.5 % of price
  // WB has to pass W5 at 2020 strictly: 2019 falls short and an equal 2020 is not enough either.
  const auto b_inside = s22_fixture(72, 2019);
  const auto b_equal = s22_fixture(72, 2020);
  const auto flat = s22_fixture(72, 2022, false, CorrectivePattern::Flat);
  const auto zigzag = s22_fixture(72, 2022, false, CorrectivePattern::SimpleZigzag);
  const auto mild = s22_fixture(54.9);
  // A series that is present but has no value on its bars must be refused just like a series that
  // is absent.
  const auto no_rsi_value = s22_fixture(72);
  auto rsi_missing = s22_inputs(no_rsi_value);
  std::vector<std::optional<double>> holes(6, std::nullopt);
  rsi_missing.rsi = RsiSeries(holes);
  // The mirrored count asks for a buy, so an RSI of 60, enough for a sell, is on the wrong side.
  const auto bearish_count_rsi_high = s22_fixture(60, 2022, true);
  // Without the sweep, and with 60 not being extreme, only the trigger is left, and one
  // confirmation does not fire.
  const auto moderate = s22_fixture(60);
  const std::pair<const char*, S22Inputs> rows[] = {
      {"trigger alone is one confirmation", s22_inputs(moderate, false)},
      {"RSI off", without_rsi},
      {"no count", without_count},
      {"risk beyond 0.5 %", wide_risk},
      {"WB inside W5", s22_inputs(b_inside)},
      {"WB level with W5", s22_inputs(b_equal)},
      {"flat", s22_inputs(flat)},
      {"simple zigzag", s22_inputs(zigzag)},
      {"RSI 54.9", s22_inputs(mild)},
      {"no RSI value", rsi_missing},
      {"buy needs RSI at most 45", s22_inputs(bearish_count_rsi_high)},
  };
  for (const auto& [name, in] : rows) EXPECT_FALSE(s22_irregular_flat(in)) << name;
}

}  // namespace
}  // namespace qz::indicators::testing

namespace qz::indicators::testing {
namespace {

TEST(S22IrregularFlat, DeltaBonusCountsAsConfirmation) {
  struct Row {
    const char* name;
    double rsi;
    bool require_sweep;
    DeltaPoint newest;
    // Empty when no signal is expected; the tier is not looked at then.
    std::optional<double> confidence;
    const char* tier;
  };
  // The signal here is a sell, so a negative delta agrees with it. It adds 0.04, and matching
  // absorption another 0.03: 0.82 becomes 0.86, then 0.89. It also counts as a confirmation, which
  // lifts the trigger at RSI 60 from no signal to 0.72 + 0.04 = 0.76. A delta of +0.8 does
  // neither.
  const Row rows[] = {
      {"four confirmations", 72, true, DeltaPoint{.normalized = -0.8}, 0.86, "A"},
      {"delta with absorption", 72, true, DeltaPoint{.normalized = -0.8, .absorption = Absorption::Bearish},
       0.89, "A"},
      {"trigger and delta", 60, false, DeltaPoint{.normalized = -0.8}, 0.76, "B"},
      {"delta the wrong way", 60, false, DeltaPoint{.normalized = 0.8}, std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto f = s22_fixture(row.rsi);
    std::vector<std::optional<DeltaPoint>> points(f.candles.size(), std::nullopt);
    points.back() = row.newest;
    auto in = s22_inputs(f, row.require_sweep);
    in.delta = DeltaSeries{.points = std::span<const std::optional<DeltaPoint>>(points)};
    const auto out = s22_irregular_flat(in);
    if (!row.confidence) {
      EXPECT_FALSE(out);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_NEAR(out->confidence.value_or(0), *row.confidence, 1e-12);
    EXPECT_EQ(out->tier, row.tier);
  }
}

}  // namespace
}  // namespace qz::indicators::testing
