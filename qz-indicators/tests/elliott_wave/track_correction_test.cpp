/*
 * Checks how the status of a running correction is worded, how the shape of a pullback is read
 * from candles, when RSI counts as turned, and how plain buy and sell signals are written as JSON.
 * The wider cases sit in tables of rows that one loop feeds to the function under test, with the
 * row name printed on a failure. The status tests fill one Call and reuse it, changing its wave
 * count between runs while the candles stay the same.
 */
#include "qz_indicators/elliott_wave/track_correction.hpp"

#include "elliott_wave/track_correction_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(TrackCorrection, WavesWithoutASetupGiveNothing) {
  t::Call call;
  call.candles = t::ohlc({{100, 101, 99, 100}, {100, 101, 99, 100.5}});
  const auto impulse = t::impulse({90, 100, 95, 110, 105, 120}, {0, 0, 0, 0, 0, 0});
  // The impulse is present in each of these runs, so it is the wave label alone that leads to no
  // status.
  for (const auto wave : {ElliottLabel::W0, ElliottLabel::W1, ElliottLabel::W3, ElliottLabel::WX}) {
    call.count = t::count_at(wave, impulse);
    EXPECT_EQ(t::describe(call.run()), "none") << label_text(wave);
  }
  // A count without its impulse has nothing to place the market in.
  call.count = WaveCount{.current_wave = ElliottLabel::W2};
  EXPECT_EQ(t::describe(call.run()), "none");
}

TEST(TrackCorrection, WaveAStatus) {
  t::Call call;
  call.candles = t::ohlc({{2011, 2012, 2010, 2011.5}});
  const auto impulse = t::impulse({1990, 2004, 1998, 2020, 2008, 2030}, {0, 0, 0, 0, 0, 0});
  struct Row {
    const char* name;
    std::vector<std::pair<double, std::uint64_t>> points;
    const char* expected;
  };
  // Two correction points still count as incomplete at 0.4. The third point raises the confidence
  // to 0.45 and brings the pattern name into the text.
  const Row rows[] = {
      {"no correction", {}, "hold 0.4 | Correction incomplete"},
      {"two points", {{2015, 0}, {2025, 0}}, "hold 0.4 | Correction incomplete"},
      {"three points", {{2015, 0}, {2025, 0}, {2010, 0}}, "hold 0.45 | Correction SimpleZigzag in progress"},
  };
  for (const auto& row : rows) {
    call.count = t::count_at(ElliottLabel::WA, impulse, row.points);
    const auto got = call.run();
    EXPECT_EQ(t::describe(got), row.expected) << row.name;
    // Stops the test before the dereference below when no signal came back.
    ASSERT_TRUE(got);
    // The price is the candle's close, 2011.5, not its open of 2011.
    EXPECT_EQ(got->price, 2011.5) << row.name;
  }
  // The same three points with another pattern: only the name in the text changes, the confidence
  // stays at 0.45.
  call.count = t::count_at(ElliottLabel::WA, impulse, {{2015, 0}, {2025, 0}, {2010, 0}}, CorrectivePattern::Flat);
  EXPECT_EQ(t::describe(call.run()), "hold 0.45 | Correction Flat in progress");
}

TEST(ClassifyPullback, Table) {
  struct Row {
    const char* name;
    std::vector<qz::core::Candle> candles;
    // Both are candle indices and end is inclusive, so the last usable end is size - 1 and an end
    // equal to the size is refused.
    std::size_t start, end;
    std::optional<PullbackShape> expected;
  };
  // Candle 0 closes onto 100 and every later one walks a step of 1.
  const auto one_leg = t::walk(100, {94});
  // The walk takes 6 + 3 + 7 = 16 steps, which gives 17 candles and four swing points: 100, 94, 97
  // and 90. Each further zigzag adds two more, so the double has six and the triple eight.
  const auto abc = t::walk(100, {94, 97, 90});
  const auto double_abc = t::walk(100, {94, 97, 92, 95, 90});
  const auto triple_abc = t::walk(100, {94, 97, 92, 95, 91, 94, 90});
  const Row rows[] = {
      {"a straight fall has two swing points", one_leg, 0, 6, std::nullopt},
      {"down, up, down: simple", abc, 0, abc.size() - 1, PullbackShape::Simple},
      {"two zigzags", double_abc, 0, double_abc.size() - 1, PullbackShape::Double},
      {"three zigzags", triple_abc, 0, triple_abc.size() - 1, PullbackShape::Triple},
      {"four bars are too few", abc, 0, 3, std::nullopt},
      {"start after end", abc, 5, 2, std::nullopt},
      {"start equal to end", abc, 5, 5, std::nullopt},
      {"a leg ending at n", abc, 0, abc.size(), std::nullopt},
      {"a flat leg", t::ohlc(std::vector<t::Ohlc>(6, {5, 5, 5, 5})), 0, 5, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(classify_pullback(row.candles, row.candles.size(), row.start, row.end), row.expected) << row.name;
  }
  EXPECT_EQ(pullback_text(PullbackShape::Simple), "simple zigzag");
  EXPECT_EQ(pullback_text(PullbackShape::Double), "double zigzag");
  EXPECT_EQ(pullback_text(PullbackShape::Triple), "triple zigzag");
  // The bonus does not grow with the number of zigzags: the double gets the least.
  EXPECT_EQ(pullback_bonus(PullbackShape::Simple), 0.05);
  EXPECT_EQ(pullback_bonus(PullbackShape::Double), 0.03);
  EXPECT_EQ(pullback_bonus(PullbackShape::Triple), 0.04);
}

TEST(RsiTurned, Table) {
  using V = std::vector<std::optional<double>>;
  struct Row {
    const char* name;
    V rsi;
    std::size_t index;
    bool bearish;
    RsiTurn expected;
  };
  // The value at the index is held against the mean of the three before it. For 30, 28, 27 the
  // mean is 28.33, so 32 has turned up and 28 has not; for 30, 27, 30 it is exactly 29, and 29
  // still counts as turned. A missing value gives Undecided, which is kept apart from NotTurned.
  const Row rows[] = {
      {"bullish above the mean", {30, 28, 27, 32}, 3, false, RsiTurn::Turned},
      {"bullish at the mean", {30, 27, 30, 29}, 3, false, RsiTurn::Turned},
      {"bullish below the mean", {30, 28, 27, 28}, 3, false, RsiTurn::NotTurned},
      {"bearish below the mean", {70, 72, 73, 68}, 3, true, RsiTurn::Turned},
      {"bearish above the mean", {70, 72, 73, 72}, 3, true, RsiTurn::NotTurned},
      {"only the three bars before count", {90, 30, 28, 27, 28}, 4, false, RsiTurn::NotTurned},
      {"index below 3", {30, 28, 27, 32}, 2, false, RsiTurn::Undecided},
      {"index beyond the series", {30, 28, 27, 32}, 4, false, RsiTurn::Undecided},
      {"no value at the index", {30, 28, 27, std::nullopt}, 3, false, RsiTurn::Undecided},
      {"a gap among the three before", {30, std::nullopt, 27, 20}, 3, false, RsiTurn::Undecided},
  };
  for (const auto& row : rows) EXPECT_EQ(rsi_turned(row.rsi, row.index, row.bearish), row.expected) << row.name;
}

TEST(BuySellSignal, OnlyActionPriceAndReason) {
  // The whole text is compared, so an extra key such as a confidence or a setup would fail here. A
  // whole price is written with its decimal, 99 as 99.0.
  EXPECT_EQ(buy_signal("why", 2010.5).to_json_text(), R"({"action":"buy","price":2010.5,"reason":"why"})");
  EXPECT_EQ(sell_signal("why not", 99).to_json_text(), R"({"action":"sell","price":99.0,"reason":"why not"})");
}

}  // namespace
