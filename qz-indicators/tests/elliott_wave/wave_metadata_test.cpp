/*
 * Checks the JSON that describes a wave count: which keys appear, how levels and RSI values are
 * filled in, and what is written for missing or non-finite numbers. One test compares the full
 * object with a stored golden file; the others start from a small or empty count and look at one
 * part each. Keys depend on the data at hand: an impulse, a correction, enough pivots and an RSI
 * series each bring their own, while the general settings stay in place without them.
 */
#include "qz_indicators/elliott_wave/wave_metadata.hpp"

#include "elliott_wave/elliott_rows.hpp"

#include "qz_indicators/elliott_wave/impulse_counter.hpp"
#include "qz_indicators/toolkit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::json::to_string;

namespace {

// Joins the keys with single spaces. The JSON object keeps them in alphabetical order, so the
// expected lists must be sorted too.
std::string keys(const nlohmann::json& object) {
  std::string out;
  for (const auto& [key, value] : object.items()) out += (out.empty() ? "" : " ") + key;
  return out;
}

// Pivots sit on every second candle with rising prices, starting with a low: 0, 2, 4 and so on.
// The index therefore tells which pivot an output point came from.
std::vector<ZigzagPivot> pivots_at(std::size_t count) {
  std::vector<ZigzagPivot> out;
  for (std::size_t k = 0; k < count; ++k) out.push_back({k * 2, 100.0 + static_cast<double>(k), k % 2 == 1});
  return out;
}

TEST(WaveMetadata, F4Golden) {
  const auto f4 = t::f4();
  const auto count = count_impulse(f4, 59, 10, 0.03);
  // The count is dereferenced below, so the test must stop here if none was found.
  ASSERT_TRUE(count.has_value());
  const auto pivots = zigzag_pivots(f4, 59, 0.03);
  const auto rsi = rsi_series(f4, 14);
  const auto meta = build_wave_metadata(*count, f4, false, pivots, RsiSeries(rsi), 0.03, true, 14);
  // Parsing the file and writing it out again removes its layout and key order from the
  // comparison.
  const auto golden = nlohmann::json::parse(t::read_text("f4_wave_metadata.json", "elliott_wave"));
  // Compared as text, so 105.0 and 105 differ.
  EXPECT_EQ(to_string(meta), to_string(golden));
  // The points the golden file pins down, spelled out.
  EXPECT_EQ(to_string(meta.at("golden_zone")), R"({"high":103.82,"low":102.14})");
  EXPECT_EQ(meta.at("fib_retracements").at(0).at("rsi_at_level"), *rsi[20]) << "23.6 % last touched at bar 20";
  // A level counts as touched only where RSI has a value at the touch. With a period of 14, bar 4
  // has none, so the level stays untouched with a null RSI.
  EXPECT_EQ(to_string(meta.at("fib_retracements").at(3)),
            R"({"level":"61.8%","price":103.82,"ratio":0.618,"rsi_at_level":null,"touched":false})")
      << "touched only at bar 4, in the RSI warm-up";
  EXPECT_EQ(to_string(meta.at("wave_count")),
            R"({"completion_pct":0.0,"current_wave":"WA","is_diagonal":false,"short_term_only":false,"trend":"Bullish"})");
}

TEST(WaveMetadata, WithoutRsi) {
  const auto f4 = t::f4();
  const auto count = count_impulse(f4, 59, 10, 0.03);
  const auto pivots = zigzag_pivots(f4, 59, 0.03);
  // The count is the same as in the golden test, but without a series the three keys that carry
  // RSI values are gone. The period and the enabled flag are settings and remain.
  const auto meta = build_wave_metadata(*count, f4, true, pivots, std::nullopt, 0.03, false, 14);
  EXPECT_EQ(keys(meta),
            "fib_expansions fib_retracements gold_mode golden_zone impulse_points impulse_score impulse_valid "
            "intermediate_waves pivot_count rsi_enabled rsi_period validation wave_count zigzag_threshold");
  // Without RSI no level can report a touch, whatever the candles did.
  for (const char* ladder : {"fib_retracements", "fib_expansions"}) {
    for (const auto& level : meta.at(ladder)) {
      EXPECT_TRUE(level.at("rsi_at_level").is_null()) << level;
      EXPECT_EQ(level.at("touched"), false) << level;
    }
  }
  for (const auto& p : meta.at("impulse_points")) EXPECT_TRUE(p.at("rsi").is_null()) << p;
  EXPECT_EQ(meta.at("gold_mode"), true);
}

TEST(WaveMetadata, KeysByPresence) {
  const auto f4 = t::f4();
  const std::vector<std::optional<double>> warm(59, std::nullopt);
  struct Row {
    const char* name;
    std::size_t pivots;
    std::optional<RsiSeries> rsi;
    std::string expected;
  };
  // The RSI keys follow the series, not the enabled flag: that flag is true in each of these runs,
  // yet the first two rows have no tail. A series whose last entry is empty still gives a tail,
  // but no rsi_current.
  const Row rows[] = {
      {"nothing counted, two pivots, no RSI", 2, std::nullopt,
       "gold_mode pivot_count rsi_enabled rsi_period wave_count zigzag_threshold"},
      {"three pivots give impulse_points", 3, std::nullopt,
       "gold_mode impulse_points pivot_count rsi_enabled rsi_period wave_count zigzag_threshold"},
      {"a series in warm-up at the last bar: no rsi_current", 0, RsiSeries(warm),
       "gold_mode pivot_count rsi_enabled rsi_period rsi_series_tail rsi_series_tail_start wave_count "
       "zigzag_threshold"},
  };
  for (const auto& row : rows) {
    const auto meta = build_wave_metadata(WaveCount{}, f4, false, pivots_at(row.pivots), row.rsi, 0.03, true, 14);
    EXPECT_EQ(keys(meta), row.expected) << row.name;
    EXPECT_EQ(to_string(meta.at("wave_count")),
              R"({"completion_pct":0.0,"current_wave":"W0","is_diagonal":false,"short_term_only":false,"trend":"Bullish"})")
        << row.name;
  }
  const auto warm_meta = build_wave_metadata(WaveCount{}, f4, false, {}, RsiSeries(warm), 0.03, true, 14);
  // Empty entries stay in the tail as null, so each position still matches its place in the
  // series.
  EXPECT_TRUE(warm_meta.at("rsi_series_tail").back().is_null());
}

TEST(WaveMetadata, NewestSixPivots) {
  const auto f4 = t::f4();
  const auto meta = build_wave_metadata(WaveCount{}, f4, false, pivots_at(9), std::nullopt, 0.03, false, 14);
  std::string points;
  for (const auto& p : meta.at("impulse_points")) {
    points += fmt::format("{}@{} ", p.at("label").get<std::string>(), p.at("index").get<int>());
  }
  // Nine pivots sit on candles 0 to 16. The last six begin at candle 6, and the labels start again
  // from 0 at the oldest one kept.
  EXPECT_EQ(points, "0@6 1@8 2@10 3@12 4@14 5@16 ") << "pivots 4 to 9";
}

TEST(WaveMetadata, RsiTail) {
  const auto f4 = t::f4();
  struct Row {
    std::size_t length;
    std::size_t expected_size, expected_start;
  };
  // The tail holds at most 500 entries, and its start is the length minus 500, but not below 0:
  // 700 gives 200, 501 gives 1, and 500 is still kept whole.
  for (const Row row : {Row{700, 500, 200}, Row{120, 120, 0}, Row{500, 500, 0}, Row{501, 500, 1}}) {
    std::vector<std::optional<double>> rsi;
    // Each value equals its own index, so the first value of the tail must equal the reported
    // start.
    for (std::size_t i = 0; i < row.length; ++i) rsi.push_back(static_cast<double>(i));
    const auto meta = build_wave_metadata(WaveCount{}, f4, false, {}, RsiSeries(rsi), 0.03, true, 14);
    EXPECT_EQ(meta.at("rsi_series_tail").size(), row.expected_size) << row.length;
    EXPECT_EQ(meta.at("rsi_series_tail_start"), row.expected_start) << row.length;
    EXPECT_EQ(meta.at("rsi_series_tail").at(0), static_cast<double>(row.expected_start)) << row.length;
    // rsi_current is the entry at the last candle (58), wherever the tail starts.
    EXPECT_EQ(meta.at("rsi_current"), 58.0) << row.length;
  }
}

TEST(WaveMetadata, ValidationAndNonFiniteNumbers) {
  const auto f4 = t::f4();
  WaveCount count;
  // Only rule 3b breaks: W3 109 stays under W1 110.
  count.impulse = t::impulse({100, 110, 104, 109, 111, 112}, {0, 10, 16, 21, 23, 24});
  count.completion_pct = std::nan("");
  auto meta = build_wave_metadata(count, f4, false, {}, std::nullopt, 0.03, false, 14);
  EXPECT_EQ(to_string(meta.at("validation")),
            R"({"guideline_score":0.1,"rule1_pass":true,"rule2_pass":true,"rule3_pass":false})");
  // The JSON library keeps a NaN as a number and turns it into null only when writing. Asking
  // is_null on the value itself therefore proves that the builder stored null.
  EXPECT_TRUE(meta.at("wave_count").at("completion_pct").is_null());

  // An infinite W0 makes the leg W0 to W1 infinite, so the levels measured on it have no finite
  // price.
  count.impulse = t::impulse({std::numeric_limits<double>::infinity(), 110, 104, 120, 115, 126}, {0, 10, 16, 38, 43, 54});
  meta = build_wave_metadata(count, f4, false, {}, std::nullopt, 0.03, false, 14);
  EXPECT_TRUE(meta.at("fib_retracements").at(0).at("price").is_null());
  EXPECT_TRUE(meta.at("golden_zone").at("low").is_null());
}

TEST(WaveMetadata, CorrectionWithoutImpulse) {
  WaveCount count;
  count.correction = CorrectionCount{.points = {{126, 54, ElliottLabel::WA, true}, {120, 60, ElliottLabel::WB, false},
                                                {124, 70, ElliottLabel::WC, true}},
                                     .confidence = 0.7,
                                     .valid = true,
                                     .pattern = CorrectivePattern::Flat,
                                     .a_sub_pivots = 3,
                                     .b_sub_pivots = 255};
  const auto meta = build_wave_metadata(count, t::f4(), false, {}, std::nullopt, 0.03, false, 14);
  EXPECT_FALSE(meta.contains("impulse_valid"));
  // Point labels lose their W here, while current_wave in wave_count keeps it. The valid flag of
  // the correction is not written.
  EXPECT_EQ(to_string(meta.at("correction")),
            R"({"a_sub_pivots":3,"b_sub_pivots":255,"confidence":0.7,"pattern":"Flat","points":[)"
            R"({"index":54,"is_high":true,"label":"A","price":126.0},{"index":60,"is_high":false,"label":"B","price":120.0},)"
            R"({"index":70,"is_high":true,"label":"C","price":124.0}]})");
}

TEST(WaveMetadata, IntermediateWaves) {
  // Leg W0 -> W1 holds seven swings at half the 2 % threshold: five are
  // kept. W1 -> W2 spans four candles, too few though they swing three
  // times. W3 .. W5 lie beyond the candles.
  auto candles = t::walk(100, {104, 102, 106, 104, 108, 106, 110});
  // The walk takes 4 + 2 + 4 + 2 + 4 + 2 + 4 = 22 steps and fills candles 0 to 22. These three
  // follow as 23 to 25, which puts W1 on candle 22 and W2 on the last one.
  for (double p : {105, 108, 104}) candles.push_back(t::flat(candles.size(), p));
  WaveCount count;
  count.impulse = t::impulse({100, 110, 107, 130, 120, 140}, {0, 22, 25, 90, 95, 99});
  // The dips need the halved threshold: 104 to 102 is 1.92 %, above 1 % but below the full 2 %.
  const auto meta = build_wave_metadata(count, candles, false, {}, std::nullopt, 0.02, false, 14);
  std::string waves;
  for (const auto& w : meta.at("intermediate_waves")) {
    waves += fmt::format("{} {}@{} ", w.at("label").get<std::string>(), w.at("price").get<double>(),
                         w.at("index").get<int>());
  }
  EXPECT_EQ(waves, "(i) 100@0 (ii) 104@4 (iii) 102@6 (iv) 106@10 (v) 104@12 ");
}

}  // namespace
