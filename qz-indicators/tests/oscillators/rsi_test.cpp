/*
 * Checks the RSI strategy in its two modes: by default it compares the newest value with the
 * overbought and oversold levels, and in momentum mode it looks for a crossing of 50 between the
 * last two values. A table covers the outcomes and the reading of odd parameters, and the later
 * tests pin metadata, defaults and the averaging. This RSI uses plain sums over its window, so it
 * is set against the smoothed rsi_series at the end.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candles.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// One line per result: action, confidence, level, reason, metadata.
std::string describe(const Signal& s) {
  // An invalid result must carry neither signal nor metadata; the suffix makes a row fail if one
  // does. This check has to come first, since the signal is dereferenced below without a test.
  if (!s.valid) return "invalid: " + s.error.value_or("?") + (s.signal || s.metadata ? " (with extras)" : "");
  const TradeSignal& tr = *s.signal;
  std::string out{qz::core::as_str(tr.action)};
  out += tr.confidence ? fmt::format(" conf={:.4}", num(*tr.confidence)) : " conf=-";
  out += tr.level ? fmt::format(" level={:.4}", num(*tr.level)) : " level=-";
  out += " | " + tr.reason;
  return out;
}

// Closes whose last two RSI windows (period 3) are 50 then 55.
const std::vector<double> kCross50To55 = {100, 98, 109, 100, 100};
// 50 then 45: the mirror image.
const std::vector<double> kCross50To45 = {100, 102, 91, 100, 100};

TEST(RsiStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<double> closes;
    ParamMap params;
    const char* expected;
  };
  // The candle minimum is the period plus 2, as the previous value needs a full window of changes
  // too: 14 needs 16 and 0 needs 2. Periods are truncated, with negative numbers and NaN read as
  // 0. Period 0 passes the minimum but yields NaN, which is neither above nor below a level and so
  // ends as neutral. Momentum mode needs a value above 0.5: 0.7 turns it on, 0.5 does not.
  const Row rows[] = {
      {"constant closes sell", t::constant(20, 1.1), {}, "sell conf=- level=100.0000 | RSI 100.00 is above overbought level 70"},
      {"constant closes, momentum", t::constant(20, 1.1), {{"momentum_mode", 1}},
       "hold conf=- level=100.0000 | RSI 100.00 — no 50-level cross (prev 100.00)"},
      {"falling closes buy", t::line(30, 2.0, -0.01), {}, "buy conf=- level=0.0000 | RSI 0.00 is below oversold level 30"},
      {"alternating closes are neutral", {1, 2, 1, 2, 1, 2, 1, 2, 1}, {{"period", 4}},
       "hold conf=- level=50.0000 | RSI 50.00 is neutral (between 30 and 70)"},
      {"levels shown whole, compared as given", t::line(30, 2.0, -0.01), {{"oversold", -0.4}, {"overbought", 29.6}},
       "hold conf=- level=0.0000 | RSI 0.00 is neutral (between -0 and 30)"},
      {"oscillator equal to the level holds", t::line(30, 2.0, -0.01), {{"oversold", 0}},
       "hold conf=- level=0.0000 | RSI 0.00 is neutral (between 0 and 70)"},
      {"momentum cross above", kCross50To55, {{"period", 3}, {"momentum_mode", 1}},
       "buy conf=0.6500 level=55.0000 | RSI momentum: crossed above 50 (55.00 from 50.00)"},
      {"momentum cross below", kCross50To45, {{"period", 3}, {"momentum_mode", 1}},
       "sell conf=0.6500 level=45.0000 | RSI momentum: crossed below 50 (45.00 from 50.00)"},
      {"momentum 50 to 50 holds", {1, 2, 1, 2, 1, 2}, {{"period", 2}, {"momentum_mode", 0.7}},
       "hold conf=- level=50.0000 | RSI 50.00 — no 50-level cross (prev 50.00)"},
      {"momentum switch at 0.5 stays off", kCross50To55, {{"period", 3}, {"momentum_mode", 0.5}},
       "hold conf=- level=55.0000 | RSI 55.00 is neutral (between 30 and 70)"},
      {"15 candles are too few", t::constant(15, 1.0), {}, "invalid: RSI requires at least 16 candles, got 15"},
      {"period 14.9 reads 14", t::constant(15, 1.0), {{"period", 14.9}}, "invalid: RSI requires at least 16 candles, got 15"},
      {"period -3 reads 0", t::constant(3, 1.0), {{"period", -3}},
       "hold conf=- level=NaN | RSI NaN is neutral (between 30 and 70)"},
      {"period NaN reads 0", t::constant(2, 1.0), {{"period", std::nan("")}},
       "hold conf=- level=NaN | RSI NaN is neutral (between 30 and 70)"},
      {"period 0 needs 2 candles", t::constant(1, 1.0), {{"period", 0}}, "invalid: RSI requires at least 2 candles, got 1"},
      {"enormous period saturates", t::constant(40, 1.0), {{"period", 1e300}},
       "invalid: RSI requires at least 18446744073709551615 candles, got 40"},
  };
  const RsiStrategy rsi;
  for (const auto& row : rows) {
    const auto candles = t::from_closes(row.closes);
    const Signal s = rsi.analyze(candles, row.params);
    EXPECT_EQ(describe(s), row.expected) << row.name;
    if (s.valid) {
      EXPECT_EQ(s.signal->price, candles.back().close) << row.name;
    }
  }
}

TEST(RsiStrategy, MetadataKeysAndForms) {
  const auto candles = t::from_closes(kCross50To55);
  // The changes are -2, +11, -9, 0. The first window of three has gains 11 and losses 11, so RSI
  // 50; the second has gains 11 and losses 9, so 100 * 11 / 20 = 55.
  const Signal s = RsiStrategy{}.analyze(candles, {{"period", 3}, {"momentum_mode", 1}});
  ASSERT_TRUE(s.metadata);
  EXPECT_EQ(s.metadata->dump(),
            R"({"momentum_mode":true,"overbought":70.0,"oversold":30.0,"period":3,"prev_rsi":50.0,"rsi":55.0})");

  const Signal nan_rsi = RsiStrategy{}.analyze(t::from_closes(t::constant(3, 1.0)), {{"period", 0}});
  // JSON has no NaN, so both RSI values are written as null.
  EXPECT_EQ(nan_rsi.metadata->dump(),
            R"({"momentum_mode":false,"overbought":70.0,"oversold":30.0,"period":0,"prev_rsi":null,"rsi":null})");
}

TEST(RsiStrategy, EmptyMapEqualsEveryFallback) {
  const RsiStrategy rsi;
  const auto candles = t::from_closes(t::random_walk(60, 11));
  // Guards against the fallbacks inside analyze drifting from default_params. A difference that
  // does not show on this one walk would pass here, so the next check pins the map itself.
  EXPECT_EQ(rsi.analyze(candles, {}), rsi.analyze(candles, rsi.default_params()));
  EXPECT_EQ(rsi.default_params(), (ParamMap{{"period", 14}, {"overbought", 70}, {"oversold", 30}, {"momentum_mode", 0}}));
}

TEST(RsiStrategy, PlainMeansNotWilderSmoothing) {
  // Far back a big loss; the last 14 changes are all gains. A smoothed RSI
  // would remember the loss, the plain window does not.
  std::vector<double> closes = {100, 50};
  // Twenty gains of 1 after the drop to 50 push the loss out of the last 14 changes, so the plain
  // RSI is exactly 100.
  for (int i = 1; i <= 20; ++i) closes.push_back(50 + i);
  const Signal s = RsiStrategy{}.analyze(t::from_closes(closes), {});
  EXPECT_EQ(s.signal->level, 100.0);
  const auto wilder = rsi_series(t::from_closes(closes), 14);
  // Wilder smoothing takes the loss into its first average and then only shrinks it by 13/14 a
  // bar, so it never reaches 0 and the RSI stays below 100.
  EXPECT_LT(*wilder.back(), 100.0);
}

}  // namespace
