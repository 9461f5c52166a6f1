/*
 * Pins down the candle patterns, level sweeps and order-flow checks that can confirm an entry,
 * along with the short texts that report them. Bars are built from open, high, low and close rows,
 * joined with small helpers so that a long quiet stretch and one special bar read as a sum. The
 * functions take a bar count next to the candles and judge the last counted bars, which is why the
 * position of the special bar in a row matters. Several rows sit right on a limit, so changing a
 * strict comparison to an inclusive one shows up as a failure.
 */
#include "qz_indicators/elliott_wave/triggers.hpp"

#include "elliott_wave/elliott_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

std::vector<t::Ohlc> times(std::size_t k, t::Ohlc bar) { return std::vector<t::Ohlc>(k, bar); }

// The left side is taken by value, so a shared piece such as the twenty-bar range can be reused in
// several rows without growing.
std::vector<t::Ohlc> operator+(std::vector<t::Ohlc> a, const std::vector<t::Ohlc>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CandleTrigger, Table) {
  struct Row {
    const char* name;
    std::vector<t::Ohlc> bars;
    bool bearish;
    const char* expected;
  };
  // Twenty bars of 99 .. 101, then a bar whose wick sweeps the 99 low and
  // closes back above it (wick 0.5 of 1.25 against the 0.4 needed).
  const auto range = times(20, {100, 101, 99, 100});
  // The body is 0.5 of 1.25, or 0.4, too large for a pin bar, so that pattern cannot answer in
  // place of the sweep.
  const t::Ohlc sweep{99, 99.75, 98.5, 99.5};
  // Repeating this bar gives equal lows at 100 and equal highs at 101.5, so the same six bars
  // serve the bottom and the top.
  const t::Ohlc cradle{100.5, 101.5, 100, 101};  // body 0.5 of 1.5: no pin bar
  // The pin bar 66, 100, 0, 99 has a body of 33 and a lower wick of 66 in a range of 100, so both
  // limits are met exactly and must stay inclusive. The sweep needs 22 bars: the twenty of the
  // range, one more, and the sweep bar. On the bearish side the equal highs of 101 could also pass
  // for a double top, so that row shows the sweep being answered first.
  const Row rows[] = {
      {"bullish engulfing", {{10, 10.2, 8.8, 9}, {8.9, 10.3, 8.8, 10.1}}, false, "bullish engulfing"},
      {"bearish engulfing after a flat open-close", {{10, 10.2, 9.8, 10}, {10.1, 10.2, 9.8, 9.9}}, true,
       "bearish engulfing"},
      {"a flat previous bar never precedes a bullish engulfing", {{10, 10.2, 9.8, 10}, {9.9, 10.2, 9.8, 10.1}}, false,
       "none"},
      {"bullish pin bar at exactly 0.33 and 0.66", {{50, 50, 50, 50}, {66, 100, 0, 99}}, false, "bullish pin bar"},
      {"bearish pin bar", {{50, 50, 50, 50}, {34, 100, 0, 1}}, true, "bearish pin bar"},
      {"a pin bar for the other side is none", {{50, 50, 50, 50}, {66, 100, 0, 99}}, true, "none"},
      {"one bar", {{66, 100, 0, 99}}, false, "none"},
      {"a bar without range skips the pin bar", {{50, 50, 50, 50}, {50, 50, 50, 50}}, false, "none"},
      {"liquidity sweep, bullish side", range + times(1, {100, 101, 99, 100}) + times(1, sweep), false,
       "bullish liquidity sweep"},
      {"the same sweep serves the bearish side", range + times(1, {100, 101, 99, 100}) + times(1, sweep), true,
       "bearish liquidity sweep"},
      {"21 bars: no sweep test", times(19, {100, 101, 99, 100}) + times(1, {100, 101, 99, 100}) + times(1, sweep),
       false, "none"},
      {"double/triple bottom", times(6, cradle), false, "double/triple bottom"},
      {"double/triple top", times(6, cradle), true, "double/triple top"},
      {"four bars are too few for it", times(4, cradle), false, "none"},
  };
  for (const auto& row : rows) {
    const auto candles = t::ohlc(row.bars);
    EXPECT_EQ(candle_trigger(candles, candles.size(), row.bearish).value_or("none"), row.expected) << row.name;
  }
  // n counts the bars: the engulfing pair seen without its second bar.
  const auto pair = t::ohlc({{10, 10.2, 8.8, 9}, {8.9, 10.3, 8.8, 10.1}});
  // The second bar is in the vector but lies outside n, so it must not be read.
  EXPECT_EQ(candle_trigger(pair, 1, false), std::nullopt);
}

TEST(DoubleTripleExtreme, Table) {
  struct Row {
    const char* name;
    std::vector<t::Ohlc> bars;
    bool bottom;
    bool expected;
  };
  const t::Ohlc base{101, 101.5, 100, 101};
  // The two most extreme values of the last fifteen bars are compared. Highs of 101.2 and 101 are
  // 0.198 % apart and pass, while lows of 100 and 100.3 are 0.3 % apart and fail. With sixteen
  // bars the first low of 100 has left the window, so it cannot pair with the last one. An extreme
  // of 0 gives no base for a percentage and is answered with false.
  const Row rows[] = {
      {"fourteen lows at 100, one at 100.1", times(7, base) + times(1, {101, 101.5, 100.1, 101}) + times(7, base),
       true, true},
      {"second-lowest 0.3 % above", times(14, {101, 101.5, 100.3, 101}) + times(1, base), true, false},
      {"only the window of fifteen counts", times(1, base) + times(14, {101, 101.5, 100.3, 101}) + times(1, base),
       true, false},
      {"highs within 0.2 %", times(4, {100, 101, 99, 100}) + times(1, {100, 101.2, 99, 100}), false, true},
      {"four bars", times(4, base), true, false},
      {"an extreme of 0", times(5, {0, 1, 0, 0}), true, false},
  };
  for (const auto& row : rows) {
    const auto candles = t::ohlc(row.bars);
    EXPECT_EQ(double_triple_extreme(candles, candles.size(), row.bottom), row.expected) << row.name;
  }
}

// Puts all fields of a sweep into one line, so a table row can state the full result and a failure
// shows every field at once.
std::string describe(const std::optional<LevelSweep>& s) {
  if (!s) return "none";
  return fmt::format("level {} extreme {} at {} depth {} recovery {}", s->level, s->sweep_extreme, s->sweep_index,
                     s->sweep_depth, s->recovery_index);
}

TEST(LevelSweep, Table) {
  struct Row {
    const char* name;
    std::vector<t::Ohlc> bars;
    bool bearish;
    double level;
    const char* expected;
  };
  const t::Ohlc bar{100, 101, 99, 100};
  const t::Ohlc spike{100, 102, 99, 100};
  // Depth is the distance from the level to the extreme: 102 - 101.5 = 0.5, or 98 - 96 = 2 on the
  // bullish side. The recovery is the last bar even when an earlier one had already closed back,
  // and it may be the piercing bar itself, as in the row with four bars. A close exactly on the
  // level is no recovery. Indices count from the first candle, not from the start of the five-bar
  // window.
  const Row rows[] = {
      {"equal pierces: the earlier bar", times(2, bar) + times(1, spike) + times(1, bar) + times(1, spike) +
                                             times(1, {100, 100.5, 99, 99.5}),
       true, 101.5, "level 101.5 extreme 102 at 2 depth 0.5 recovery 5"},
      {"a close on the level", times(2, bar) + times(1, spike) + times(1, bar) + times(1, spike) +
                                   times(1, {100, 101.5, 99, 101.5}),
       true, 101.5, "none"},
      {"bullish, four bars", times(3, bar) + times(1, {100, 101, 97, 100.5}), false, 98,
       "level 98 extreme 97 at 3 depth 1 recovery 3"},
      {"the deeper pierce wins", times(1, bar) + times(1, {100, 101, 96, 100}) + times(1, {100, 101, 97, 100.5}),
       false, 98, "level 98 extreme 96 at 1 depth 2 recovery 2"},
      {"only the last five bars", times(1, {100, 110, 99, 100}) + times(5, spike), true, 101.5,
       "level 101.5 extreme 102 at 1 depth 0.5 recovery 5"},
      {"nothing crossed", times(3, bar), true, 101.5, "none"},
      {"one bar", times(1, spike), true, 101.5, "none"},
  };
  for (const auto& row : rows) {
    const auto candles = t::ohlc(row.bars);
    EXPECT_EQ(describe(level_sweep(candles, candles.size(), row.bearish, row.level)), row.expected) << row.name;
  }
}

TEST(DeltaGate, Table) {
  // The fields are the normalized delta, the raw delta, the volume average and the absorption, as
  // the JSON checks at the end of the test show.
  std::vector<std::optional<DeltaPoint>> points{
      DeltaPoint{0.5, 5, 10, std::nullopt},           // 0: not strong
      DeltaPoint{0.51, 5, 10, Absorption::Bullish},   // 1
      DeltaPoint{0.9, 9, 10, Absorption::Bearish},    // 2
      DeltaPoint{-0.6, -6, 10, Absorption::Bearish},  // 3
      DeltaPoint{0.1, 1, 10, Absorption::Bullish},    // 4
      std::nullopt,                                   // 5: nothing measured
  };
  const DeltaSeries on{points, true};
  const DeltaSeries off{points, false};
  const DeltaSeries none{std::nullopt, true};
  struct Row {
    const char* name;
    DeltaSeries series;
    std::size_t bar;
    bool bearish;
    DeltaVerdict expected;
  };
  // Strength means more than 0.5 in the direction of the trade, so 0.9 is weak for the bearish
  // side and -0.6 is strong. Strength gives 0.04 and matching absorption 0.03, and both together
  // 0.07. Absorption against the trade does not take the strength bonus away. With the switch off,
  // no series or no entry at the bar, the verdict stays empty.
  const Row rows[] = {
      {"0.5 is not strong", on, 0, false, {}},
      {"0.51 with bullish absorption", on, 1, false, {"delta+absorption", 0.07}},
      {"strong against opposite absorption", on, 2, false, {"delta-pass", 0.04}},
      {"bearish side, strong and aligned", on, 3, true, {"delta+absorption", 0.07}},
      {"bearish side, weak with bearish absorption", on, 2, true, {"absorption", 0.03}},
      {"aligned absorption only", on, 4, false, {"absorption", 0.03}},
      {"bearish side of a weak bullish bar", on, 4, true, {}},
      {"no entry at the bar", on, 5, false, {}},
      {"beyond the series", on, 6, false, {}},
      {"switch off", off, 1, false, {}},
      {"no series", none, 1, false, {}},
  };
  for (const auto& row : rows) {
    const auto v = delta_gate(row.series, row.bar, row.bearish);
    EXPECT_EQ(v, row.expected) << row.name << ": got \"" << v.text << "\" " << v.bonus;
  }
  // An absent absorption is written as null, so the key is there in both texts.
  EXPECT_EQ(qz::core::json::to_string(to_json(*points[3])),
            R"({"absorption":"bearish","ema_volume":10.0,"normalized":-0.6,"raw_delta":-6.0})");
  EXPECT_EQ(qz::core::json::to_string(to_json(*points[0])),
            R"({"absorption":null,"ema_volume":10.0,"normalized":0.5,"raw_delta":5.0})");
}

TEST(SweepSuffixAndS22Hold, Texts) {
  // The swept price is rounded to two decimals. Without a sweep the price is ignored and the
  // fallback text is returned as it stands.
  EXPECT_EQ(sweep_suffix(true, 2345.678, ""), ", sweep@2345.68");
  EXPECT_EQ(sweep_suffix(false, 2345.678, ""), "");
  EXPECT_EQ(sweep_suffix(false, 2345.678, "fallback"), "fallback");

  const auto candles = t::ohlc({{1, 2, 0.5, 1.5}, {1.5, 2, 1, 1.75}});
  const auto hold = s22_hold_signal(candles, 2, "S22 skip: no sweep");
  EXPECT_EQ(hold.to_json_text(), R"({"action":"hold","price":1.75,"reason":"S22 skip: no sweep","confidence":0.4,"setup":"S22"})");
  // The price is the close of bar n - 1, here the first bar although a second one exists. With n =
  // 0 there is no such bar and the price is 0.
  EXPECT_EQ(s22_hold_signal(candles, 1, "x").price, 1.5);
  EXPECT_EQ(s22_hold_signal(candles, 0, "x").price, 0.0);
}

}  // namespace
