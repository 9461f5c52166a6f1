/*
 * Feeds bars one at a time to the two zigzag trackers, WaveState for prices and RsiWaveState for
 * RSI values, and compares the events they return as text. A tracker follows the current extreme
 * and confirms it as a pivot once the value turns back by the threshold: a fraction of the price
 * in the first, RSI points in the second. The newest pivots are then matched against wave
 * templates, and a match is returned as a setup event. State carries over from bar to bar, so bars
 * must go in oldest first and a run needs a tracker of its own.
 */
#include "qz_indicators/canonical_ewrsi/wave_state.hpp"
#include "qz_indicators/canonical_rsi_wave/rsi_wave_state.hpp"

#include "fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>


using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// One number stands for a bar whose open, high, low and close are all it.
struct Bar {
  // Both constructors stay implicit so that a row's braced list can mix plain numbers with full
  // candles.
  Bar(double v) : ohlc{v, v, v, v} {}
  Bar(t::Ohlc b) : ohlc(b) {}
  t::Ohlc ohlc;
};

template <class Pivot>
std::string pivot_text(const Pivot& p) {
  // The branch not chosen is never instantiated, so a pivot type needs only the value field
  // printed for it.
  if constexpr (std::is_same_v<Pivot, CanonicalPivot>) {
    return fmt::format("{}:{}{}", p.index, p.price, p.is_low ? "L" : "H");
  } else {
    return fmt::format("{}:{}{}", p.index, p.rsi, p.is_low ? "L" : "H");
  }
}

// "bar 4 [W2 falling 0.5 (1,2,3); WB falling 0.5 (1,2,3)]"; a plain event
// is "pivot 0:101H". Bars without events are left out.
template <class Event>
std::string events_text(std::size_t bar, const std::vector<Event>& events) {
  std::string out = fmt::format("bar {} [", bar);
  for (std::size_t k = 0; k < events.size(); ++k) {
    const auto& e = events[k];
    if (k) out += "; ";
    // An event without a setup reports a newly confirmed pivot, which is its first point.
    if (!e.setup) {
      out += "pivot " + pivot_text(e.points.at(0));
      continue;
    }
    std::string idx;
    for (const auto& p : e.points) idx += (idx.empty() ? "" : ",") + std::to_string(p.index);
    // The ratio is printed with as many digits as identify the double, so comparing the text
    // compares the exact value, as in 0.14285714285714285 for 1/7.
    out += fmt::format("{} {} {} ({})", short_code(*e.setup), e.falling ? "falling" : "rising", e.ratio, idx);
  }
  return out + "]";
}

// Bar i becomes candle i, so the indices in the text are positions in the row's list. An empty
// result means that no bar confirmed anything.
std::string run_prices(double threshold, const std::vector<Bar>& bars) {
  WaveState state(threshold);
  std::string out;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto events = state.on_bar(t::at(i, bars[i].ohlc));
    if (!events.empty()) out += (out.empty() ? "" : " ") + events_text(i, events);
  }
  return out;
}

TEST(WaveState, ZigzagAndTemplates) {
  // Closes below its open, so the tracker starts downwards with the low of 100 as its candidate,
  // and the high of 101 never becomes a pivot.
  const t::Ohlc falling_first{101, 101, 100, 100};
  struct Row {
    const char* name;
    double threshold;
    std::vector<Bar> bars;
    const char* expected;
  };
  // In the row 115, 120, 100, 110, 98, 105 the fall to 98 confirms the high of 110. The move back
  // from 100 to 110 is half of the fall from 120 to 100, which gives W2 and WB at 0.5 in place of
  // a plain pivot event. The rise to 105 then confirms 98: 12 / 20 = 0.6 for W3F and WCR, 12 / 10
  // = 1.2 for WB. The last two rows differ in wave 3: with lengths 10, 7 and 14 it is the shortest
  // and W5R is refused, with 10, 11 and 14 it is accepted at 14 / (10 + 11).
  const Row rows[] = {
      {"a flat first bar rises; the high is confirmed by a 1.09 % drop", 0.01,
       {t::Ohlc{100, 101, 99, 100}, t::Ohlc{100, 100.5, 99.9, 100}}, "bar 1 [pivot 0:101H]"},
      {"a low confirmed by a rise of exactly the threshold", 0.01, {falling_first, t::Ohlc{100, 101, 100, 101}},
       "bar 1 [pivot 0:100L]"},
      {"a rise just short of it confirms nothing", 0.01, {falling_first, t::Ohlc{100, 100.99, 100, 100.99}}, ""},
      {"a new low whose own high is the threshold above confirms that very bar", 0.01,
       {falling_first, t::Ohlc{100, 101, 98, 99}, t::Ohlc{100.5, 100.5, 99.5, 99.5}},
       "bar 1 [pivot 1:98L] bar 2 [pivot 1:101H]"},
      {"W2 and WB, then W3 fade, C reversal and B", 0.01, {115, 120, 100, 110, 98, 105},
       "bar 2 [pivot 1:120H] bar 3 [pivot 2:100L] bar 4 [W2 falling 0.5 (1,2,3); WB falling 0.5 (1,2,3)] "
       "bar 5 [W3F falling 0.6 (1,2,3,4); WCR falling 0.6 (1,2,3,4); WB rising 1.2 (2,3,4)]"},
      {"W2 ratio exactly 0.3 matches", 0.01, {falling_first, 110, 107, 109},
       "bar 1 [pivot 0:100L] bar 2 [pivot 1:110H] bar 3 [W2 rising 0.3 (0,1,2); WB rising 0.3 (0,1,2)]"},
      {"W2 ratio exactly 0.95 matches", 0.01, {falling_first, 110, 100.5, 102.5},
       "bar 1 [pivot 0:100L] bar 2 [pivot 1:110H] bar 3 [W2 rising 0.95 (0,1,2); WB rising 0.95 (0,1,2)]"},
      {"p2 equal to p0 is no W2, still a B", 0.01, {falling_first, 110, 100, 102},
       "bar 1 [pivot 0:100L] bar 2 [pivot 1:110H] bar 3 [WB rising 1 (0,1,2)]"},
      {"W3 fade, W4, then W3 fade and C reversal when wave 3 is the shortest", 0.005,
       {falling_first, 110, 105, 112, 111, 125, 120},
       "bar 1 [pivot 0:100L] bar 2 [pivot 1:110H] bar 3 [W2 rising 0.5 (0,1,2); WB rising 0.5 (0,1,2)] "
       "bar 4 [W3F rising 0.7 (0,1,2,3); WCR rising 0.7 (0,1,2,3)] "
       "bar 5 [W4 rising 0.14285714285714285 (0,1,2,3,4)] bar 6 [W3F rising 2 (2,3,4,5); WCR rising 2 (2,3,4,5)]"},
      {"W5 reversal with a C reversal", 0.005, {falling_first, 110, 105, 116, 111, 125, 120},
       "bar 1 [pivot 0:100L] bar 2 [pivot 1:110H] bar 3 [W2 rising 0.5 (0,1,2); WB rising 0.5 (0,1,2)] "
       "bar 4 [W3F rising 1.1 (0,1,2,3); WCR rising 1.1 (0,1,2,3)] "
       "bar 5 [W4 rising 0.45454545454545453 (0,1,2,3,4); WB rising 0.45454545454545453 (2,3,4)] "
       "bar 6 [W5R rising 0.6666666666666666 (0,1,2,3,4,5); WCR rising 1.2727272727272727 (2,3,4,5)]"},
  };
  for (const auto& row : rows) EXPECT_EQ(run_prices(row.threshold, row.bars), row.expected) << row.name;
}

TEST(WaveState, LowAtZeroIsDividedByEpsilon) {
  WaveState state(0.01);
  // The fall from 1 to 0 starts the tracker downwards, with the zero low as the candidate to be
  // confirmed.
  state.on_bar(t::at(0, {1, 1, 0, 0}));
  // 1e-17 above a low of 0 is 4.5 % of 2^-52.
  const auto events = state.on_bar(t::at(1, {0, 1e-17, 0, 1e-17}));
  EXPECT_EQ(events_text(1, events), "bar 1 [pivot 0:0L]");
}

TEST(WaveState, RingKeepsTheNewestTwelve) {
  WaveState state(0.01);
  state.on_bar(t::at(0, {101, 101, 100, 100}));
  // Swings between 110 and 100 are far above the threshold, so bar i confirms the extreme of bar i
  // - 1. Bars 1 to 14 therefore confirm pivots 0 to 13.
  for (std::size_t i = 1; i <= 14; ++i) {
    const double p = i % 2 == 1 ? 110 : 100;
    state.on_bar(t::at(i, {p, p, p, p}));
  }
  const auto& ring = state.pivots();
  ASSERT_EQ(ring.size(), 12u);
  // Of the 14 pivots the first two have been pushed out, so position 0 holds index 2 and position
  // 11 holds index 13.
  for (std::size_t j = 0; j < 12; ++j) EXPECT_EQ(ring[j].index, j + 2) << "position " << j;
  // Asking for more pivots than the ring holds gives nothing, not a shorter run.
  EXPECT_FALSE(ring.last(13));
  ASSERT_TRUE(ring.last(3));
  // The run comes oldest first: 11, 12, 13.
  EXPECT_EQ(ring.last(3)->front().index, 11u);
  EXPECT_EQ(ring.all().size(), 12u);
}

std::string run_rsi(double threshold, const std::vector<double>& rsi) {
  RsiWaveState state(threshold);
  std::string out;
  for (std::size_t i = 0; i < rsi.size(); ++i) {
    // The point is index, close, RSI. The close is a filler here, because pivot_text prints the
    // RSI of these pivots.
    const auto events = state.on_bar({i, 1000.0 + static_cast<double>(i), rsi[i]});
    if (!events.empty()) out += (out.empty() ? "" : " ") + events_text(i, events);
  }
  return out;
}

TEST(RsiWaveState, ZigzagAndTemplates) {
  struct Row {
    const char* name;
    std::vector<double> rsi;
    const char* expected;
  };
  // The threshold is 5 RSI points, not 5 %: 50 to 45 confirms and 50 to 45.1 does not. The first
  // point is a candidate high whatever follows, unlike a price run, which can start downwards. In
  // the last row 30, 70, 40 retraces 30 of 40 points, hence 0.75.
  const Row rows[] = {
      {"always starts rising: a 5.1 drop confirms the first point as a high", {50, 44.9}, "bar 1 [pivot 0:50H]"},
      {"a 4.9 drop confirms nothing", {50, 45.1}, ""},
      {"a drop of exactly the threshold confirms", {50, 45}, "bar 1 [pivot 0:50H]"},
      {"a first value far below still rises first", {20, 10, 30}, "bar 1 [pivot 0:20H] bar 2 [pivot 1:10L]"},
      {"the new extreme never confirms on its own point", {50, 60, 54}, "bar 2 [pivot 1:60H]"},
      {"templates read RSI values", {50, 30, 70, 40, 50},
       "bar 1 [pivot 0:50H] bar 2 [pivot 1:30L] bar 3 [pivot 2:70H] bar 4 [W2 rising 0.75 (1,2,3); WB rising 0.75 (1,2,3)]"},
  };
  for (const auto& row : rows) EXPECT_EQ(run_rsi(5, row.rsi), row.expected) << row.name;
}

// Bar 2 confirms the high of bar 1 by a drop of 8, and the pivot must keep the close of bar 1,
// 2001, not that of the confirming bar. Its fields run index, RSI, close, so the last two are
// swapped against the input point.
TEST(RsiWaveState, PivotsCarryTheCloseOfTheirBar) {
  RsiWaveState state(5);
  state.on_bar({0, 2000, 50});
  state.on_bar({1, 2001, 60});
  state.on_bar({2, 2002, 52});
  ASSERT_EQ(state.pivots().size(), 1u);
  EXPECT_EQ(state.pivots()[0], (RsiWavePivot{1, 60, 2001, false}));
}

TEST(WaveSetupEvent, Texts) {
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"EndOfSubW2", "W2"}, {"EndOfSubW3Fade", "W3F"}, {"EndOfSubW4", "W4"},
      {"EndOfSubW5Reversal", "W5R"}, {"EndOfSubWB", "WB"}, {"EndOfSubWCReversal", "WCR"}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    // The position in the list is cast to the enum, so the list must follow the order of the
    // enumerators. A setup inserted in the middle shifts the texts after it.
    const auto setup = static_cast<WaveSetupEvent>(k);
    EXPECT_EQ(debug_text(setup), expected[k].first);
    EXPECT_EQ(short_code(setup), expected[k].second);
  }
}

}  // namespace
