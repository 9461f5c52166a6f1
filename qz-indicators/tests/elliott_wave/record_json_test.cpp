/*
 * Fixes the exact text and JSON forms of the Elliott wave records. The first test walks the
 * enumerations by numeric code, the second serializes whole records through to_json, and the third
 * uses the writers that add one named key to an existing object. Strings are compared literally:
 * keys are sorted, whole-number prices keep a decimal point, and an absent optional or a NaN price
 * becomes null instead of vanishing.
 */
#include "qz_indicators/elliott_wave/record_json.hpp"

#include "elliott_wave/elliott_rows.hpp"

#include "qz_core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::json::to_string;

namespace {

TEST(ElliottRecords, Texts) {
  std::string labels;
  // Casting from the code ties the order of the enumerators to the texts. Each label has three
  // forms, for code 3 W3, 3 and (iii); the sub-wave form uses lower-case Roman numerals or
  // letters, but W0 keeps its digit.
  for (int code = 0; code <= 9; ++code) {
    const auto l = static_cast<ElliottLabel>(code);
    labels += fmt::format("{}/{}/{} ", label_text(l), short_label(l), sub_wave_label(l));
  }
  EXPECT_EQ(labels,
            "W0/0/(0) W1/1/(i) W2/2/(ii) W3/3/(iii) W4/4/(iv) W5/5/(v) WA/A/(a) WB/B/(b) WC/C/(c) WX/X/(x) ");
  std::string patterns;
  for (int code = 0; code <= 7; ++code) patterns += fmt::format("{} ", pattern_text(static_cast<CorrectivePattern>(code)));
  EXPECT_EQ(patterns, "SimpleZigzag Flat IrregularExpanded DoubleZigzag TripleZigzag LeadingDiagonal EndingDiagonal Unknown ");
  EXPECT_EQ(direction_text(WaveDirection::Bullish), "Bullish");
  EXPECT_EQ(direction_text(WaveDirection::Bearish), "Bearish");
  EXPECT_EQ(action_text(qz::core::SignalAction::Buy), "Buy");
  EXPECT_EQ(action_text(qz::core::SignalAction::Sell), "Sell");
  EXPECT_EQ(action_text(qz::core::SignalAction::Hold), "Hold");
}

TEST(ElliottRecords, Json) {
  // Six prices and six bar indices, in the same order, become the points W0 to W5 with lows and
  // highs alternating. The NaN is the price of W5.
  auto impulse = t::impulse({100, 110, 104, 120, 115, std::nan("")}, {0, 10, 16, 38, 43, 54});
  // Violations and score are written as stored: the record still says valid although it lists a
  // violation.
  impulse.violations = {"Rule 2: x"};
  impulse.score = 0.25;
  // b_sub_pivots is left out and must appear as 0, while 255 must come out as a number.
  const CorrectionCount correction{.points = {{126, 54, ElliottLabel::WA, true}},
                                   .confidence = 0.55,
                                   .valid = true,
                                   .pattern = CorrectivePattern::SimpleZigzag,
                                   .a_sub_pivots = 255};
  // No impulse is set, so sub_impulse must appear as null. The nested correction has the same form
  // as the one serialized by itself.
  const FractalLeg leg{.parent_leg = "W0->W1",
                       .parent_leg_is_motive = true,
                       .start_index = 0,
                       .end_index = 10,
                       .sub_correction = correction,
                       .current_sub_wave = ElliottLabel::W3,
                       .completion_pct = 0.5};
  struct Row {
    const char* name;
    nlohmann::json value;
    const char* expected;
  };
  // The kind of a market state decides what its ctx holds. Searching has no ctx, Correction has
  // the label and zone, Trigger adds sweep_target, Trade has the label alone and Reset the reason
  // alone, so a reader must look at kind first.
  const Row rows[] = {
      {"pivot", to_json(WavePivot{104.5, 16, ElliottLabel::W2, false}),
       R"({"index":16,"is_high":false,"label":"W2","price":104.5})"},
      {"impulse, a NaN price as null", to_json(impulse),
       R"({"direction":"Bullish","points":[{"index":0,"is_high":false,"label":"W0","price":100.0},)"
       R"({"index":10,"is_high":true,"label":"W1","price":110.0},{"index":16,"is_high":false,"label":"W2","price":104.0},)"
       R"({"index":38,"is_high":true,"label":"W3","price":120.0},{"index":43,"is_high":false,"label":"W4","price":115.0},)"
       R"({"index":54,"is_high":true,"label":"W5","price":null}],"score":0.25,"valid":true,"violations":["Rule 2: x"]})"},
      {"correction", to_json(correction),
       R"({"a_sub_pivots":255,"b_sub_pivots":0,"confidence":0.55,"pattern":"SimpleZigzag","points":)"
       R"([{"index":54,"is_high":true,"label":"WA","price":126.0}],"valid":true})"},
      {"fractal leg", to_json(leg),
       R"({"completion_pct":0.5,"current_sub_wave":"W3","end_index":10,"parent_leg":"W0->W1",)"
       R"("parent_leg_is_motive":true,"start_index":0,"sub_correction":{"a_sub_pivots":255,"b_sub_pivots":0,)"
       R"("confidence":0.55,"pattern":"SimpleZigzag","points":[{"index":54,"is_high":true,"label":"WA","price":126.0}],)"
       R"("valid":true},"sub_impulse":null})"},
      {"searching", to_json(MarketState{}), R"({"kind":"Searching"})"},
      {"correction state",
       to_json(MarketState{.kind = MarketStateKind::Correction, .wave_label = ElliottLabel::W2, .zone_low = 102.14,
                           .zone_high = 103.82}),
       R"({"ctx":{"wave_label":"W2","zone_high":103.82,"zone_low":102.14},"kind":"Correction"})"},
      {"trigger state",
       to_json(MarketState{.kind = MarketStateKind::Trigger, .wave_label = ElliottLabel::WB, .zone_low = 1,
                           .zone_high = 2, .sweep_target = 1.5}),
       R"({"ctx":{"sweep_target":1.5,"wave_label":"WB","zone_high":2.0,"zone_low":1.0},"kind":"Trigger"})"},
      {"trade state", to_json(MarketState{.kind = MarketStateKind::Trade, .wave_label = ElliottLabel::W5}),
       R"({"ctx":{"wave_label":"W5"},"kind":"Trade"})"},
      {"reset state", to_json(MarketState{.kind = MarketStateKind::Reset, .reason = "stale"}),
       R"({"ctx":{"reason":"stale"},"kind":"Reset"})"},
  };
  for (const auto& row : rows) EXPECT_EQ(to_string(row.value), row.expected) << row.name;
}

TEST(ElliottRecords, WritersAddOneKey) {
  // The writers share this one object. It holds its keys in sorted order, so the order of the
  // calls does not show in the text.
  nlohmann::json out = nlohmann::json::object();
  write_label(out, "current_wave", ElliottLabel::WB);
  write_direction(out, "trend_direction", WaveDirection::Bearish);
  // An empty optional still writes its key, so readers find the key whether or not there is a
  // value.
  write_impulse(out, "impulse", std::nullopt);
  write_correction(out, "correction", std::nullopt);
  write_fractal_leg(out, "trailing", std::nullopt);
  write_sub_wave(out, "current_sub_wave", std::nullopt);
  write_pivots(out, "points", std::vector<WavePivot>{{1, 2, ElliottLabel::WX, true}});
  write_state(out, "market_state", MarketState{});
  EXPECT_EQ(to_string(out),
            R"({"correction":null,"current_sub_wave":null,"current_wave":"WB","impulse":null,)"
            R"("market_state":{"kind":"Searching"},"points":[{"index":2,"is_high":true,"label":"WX","price":1.0}],)"
            R"("trailing":null,"trend_direction":"Bearish"})");
}

}  // namespace
