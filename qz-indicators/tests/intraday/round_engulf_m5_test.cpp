/*
 * Feeds RoundEngulfM5Strategy M1 candles in which a few shaped minutes form one engulfing pattern
 * on M5, and compares the results as lines of text. fixture_g builds the list, a test alters
 * candles or parameters, run lays the overrides over the defaults and calls analyze, and describe
 * flattens the Signal. The expected numbers derive from the fixture, so changing one of its prices
 * moves stops, ATR, EMA and hold texts together.
 */
#include "qz_indicators/intraday.hpp"
#include "qz_indicators/toolkit.hpp"

#include "intraday/minute_candles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing::minutes;

namespace {

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// Flat at 2000 until a bearish M5 bar at 11:55 (closing 1999) and a bullish
// one at 12:00 that engulfs it and closes on 2002; 12:05 is still forming.
std::vector<Candle> fixture_g(std::size_t n = 12'080) {
  // The count runs back from 12:05, so a smaller n drops the oldest candles and leaves the pattern
  // at the same clock times.
  auto c = t::flat_minutes(n, t::at(12, 5), 2000.0);
  t::set(c, 11, 55, 2000, 2000, 1999, 1999);
  // The M5 bar closes on its last minute, 11:59, so the fall to 1999 has to be held until then.
  // The 11:00 hour closes on 1999 with it, which is the H1 close the reason prints.
  for (int m = 56; m <= 59; ++m) t::set_flat(c, 11, m, 1999);
  // The low of 1998 sets the stop: less 2 pips of 0.1 it is 1997.8, which is 4.2 below the entry
  // at 2002. The target lies 1.5 x 4.2 above the entry, at 2008.3.
  t::set(c, 12, 0, 1999, 2002, 1998, 2002);
  for (int m = 1; m <= 4; ++m) t::set_flat(c, 12, m, 2002);
  // This value tells two prices apart: a buy is priced at the closed bar's 2002, a hold at this
  // last close.
  t::set_flat(c, 12, 5, 2002.3);
  return c;
}

Signal run(const std::vector<Candle>& candles, const ParamMap& overrides = {}) {
  return t::through_defaults(RoundEngulfM5Strategy{}, candles, overrides);
}

// The trend is long although the printed H1 close lies below the EMA: with trend_ref_trigger_close
// at 1, it is the trigger close 2002 that is compared with 1999.99.
constexpr const char* kBuy =
    "buy 2002 sl=1997.8000 tp=2008.3000 conf=0.7000 RE5L/A | M5 bull engulf at round 2002.00 (Δ 0.00p), H1 close "
    "1999.00 > EMA200 1999.99 +meta";

TEST(RoundEngulfM5, FixtureGBuys) {
  const Signal s = run(fixture_g());
  EXPECT_EQ(t::describe(s), kBuy);
  EXPECT_NEAR(*s.signal->take_profit, 2008.3, 1e-9);
  ASSERT_TRUE(s.metadata);
  const auto& m = *s.metadata;
  EXPECT_EQ(m.size(), 10u) << m.dump();
  EXPECT_EQ(m.at("strategy_family"), "round_engulf_m5");
  EXPECT_EQ(m.at("h1_close"), 1999.0);
  // One H1 close of 1999 after a flat 2000 moves a 200-period EMA by 2/201, to 1999.99005.
  EXPECT_NEAR(m.at("h1_ema").get<double>(), 1999.990, 0.0005);
  // Wilder smoothing over 14 bars: after the flat run the 11:55 range of 1 gives 1/14, then the
  // 12:00 range of 4 gives (13/14 + 4)/14 = 0.35204.
  EXPECT_EQ(m.at("m5_atr"), 0.3520408163265306);
  EXPECT_EQ(m.at("level"), 2002.0);
  EXPECT_EQ(m.at("level_distance_pips"), 0.0);
  EXPECT_NEAR(m.at("sl_dist_pips").get<double>(), 42.0, 1e-9);
  EXPECT_EQ(m.at("engulf_body"), 3.0);
  EXPECT_NEAR(m.at("engulf_body_atr_ratio").get<double>(), 8.5217, 0.0001);
  EXPECT_EQ(m.at("pip_size"), 0.1);
  EXPECT_TRUE(m.at("h1_close").is_number_float()) << "floats stay floats";
}

TEST(RoundEngulfM5, EmptyMapEqualsDefaults) {
  const RoundEngulfM5Strategy s;
  const auto candles = fixture_g();
  // Fixture G gets as far as a buy, so a fallback inside analyze that differed from default_params
  // in, say, the EMA period or the reward ratio would show in the result.
  EXPECT_EQ(s.analyze(candles, {}), s.analyze(candles, s.default_params()));
  EXPECT_EQ(s.default_params().size(), 15u);
  EXPECT_EQ(s.default_params(),
            (ParamMap{{"h1_ema_period", 200},  {"m5_atr_period", 14},   {"level_band_atr", 0.4},
                      {"body_min_atr", 0.25},  {"sl_buffer_pips", 2},   {"min_sl_pips", 25},
                      {"max_sl_pips", 80},     {"rr", 1.5},             {"london_start_utc", 7},
                      {"london_end_utc", 10},  {"ny_start_utc", 12},    {"ny_end_utc", 16},
                      {"long_enabled", 1},     {"short_enabled", 1},    {"trend_ref_trigger_close", 1}}));
}

TEST(RoundEngulfM5, HoldsAndInvalids) {
  using Change = std::function<void(std::vector<Candle>&)>;
  // Changes just the forming bar, so the entry stays at 2002 while the gold check and the pip size
  // follow the new close. At 500 the pip is 0.01: the stop is 1998 - 0.02, and the distance of
  // 4.02 reads as 402 pips.
  const auto last_close = [](double x) { return [x](std::vector<Candle>& c) { c.back().close = x; }; };
  // The returned lambda outlives this call, so it has to hold copies of hour and minute.
  const auto move_last_to = [](int hour, int minute) {
    return [=](std::vector<Candle>& c) { t::shift(c, t::at(hour, minute) - t::at(12, 5)); };
  };
  // Nothing checks that the candles are one minute apart.
  const Change half_minutes = [](std::vector<Candle>& c) {
    // The list still has 12,080 candles and passes the M1 minimum, but now starts at 07:25:30 four
    // days earlier. That gives 101 closed H1 bars and 1208 closed M5 bars, the partial first ones
    // included.
    for (std::size_t i = 0; i < c.size(); ++i) {
      c[i].time = qz::core::from_unix(t::at(12, 5) - 30 * static_cast<std::int64_t>(c.size() - 1 - i));
    }
  };
  struct Row {
    const char* name;
    std::size_t n;
    Change change;
    ParamMap params;
    std::string expected;
  };
  const std::string hold = "hold 2002.3 sl=- tp=- conf=0.4000 RE5/- | ";
  // Session ends are exclusive: 10h fails 07-10 and 16h fails 12-16. The body row needs 9 x
  // 0.35204 = 3.16837 against a body of 3; the level row is 0.25 away where 0.4 x 0.35204 = 0.14
  // is allowed. In the last row the M5 count is reported ahead of the EMA period of 0, which fails
  // by itself in an earlier row.
  const Row rows[] = {
      {"12,079 candles", 12'079, {}, {},
       "invalid: round_engulf_m5: need ≥ 12080 M1 bars for H1 EMA(200) seed, got 12079"},
      {"an enormous EMA period saturates the minimum", 12'080, {}, {{"h1_ema_period", 1e300}},
       "invalid: round_engulf_m5: need ≥ 18446744073709551615 M1 bars for H1 EMA(18446744073709551615) seed, got "
       "12080"},
      {"not gold", 12'080, last_close(499.99), {},
       "hold 499.99 sl=- tp=- conf=0.4000 RE5/- | round_engulf_m5: non-gold feed; strategy is XAU-only"},
      {"forex", 12'080, last_close(1.0850), {},
       "hold 1.085 sl=- tp=- conf=0.4000 RE5/- | round_engulf_m5: non-gold feed; strategy is XAU-only"},
      {"exactly 500 is gold, with a pip of 0.01", 12'080, last_close(500), {},
       "hold 500 sl=- tp=- conf=0.4000 RE5/- | round_engulf_m5 hold: SL distance 402.0p outside band [25, 80]"},
      {"10:30 is between the sessions", 12'080, move_last_to(10, 30), {},
       hold + "round_engulf_m5 hold: outside session (UTC 10h, allowed 07-10 or 12-16)"},
      {"16:00 is past New York", 12'080, move_last_to(16, 0), {},
       hold + "round_engulf_m5 hold: outside session (UTC 16h, allowed 07-10 or 12-16)"},
      {"hours print saturated", 12'080, move_last_to(10, 30), {{"ny_end_utc", 1e10}},
       hold + "round_engulf_m5 hold: outside session (UTC 10h, allowed 07-10 or 12-4294967295)"},
      {"NaN start hour is 0", 12'080, move_last_to(10, 30), {{"london_start_utc", kNaN}},
       hold + "round_engulf_m5 hold: outside session (UTC 10h, allowed 00-10 or 12-16)"},
      {"negative start hour is 0", 12'080, move_last_to(10, 30), {{"london_start_utc", -1}},
       hold + "round_engulf_m5 hold: outside session (UTC 10h, allowed 00-10 or 12-16)"},
      {"7.9 truncates to 7", 12'080, move_last_to(10, 30), {{"london_start_utc", 7.9}},
       hold + "round_engulf_m5 hold: outside session (UTC 10h, allowed 07-10 or 12-16)"},
      {"the last closed H1 close as reference: down trend", 12'080, {}, {{"trend_ref_trigger_close", 0}},
       hold + "round_engulf_m5 hold: no engulf in trend (Short); bull=true bear=false"},
      {"min_sl_pips 43", 12'080, {}, {{"min_sl_pips", 43}},
       hold + "round_engulf_m5 hold: SL distance 42.0p outside band [43, 80]"},
      {"long disabled", 12'080, {}, {{"long_enabled", 0}}, hold + "round_engulf_m5 hold: long disabled"},
      {"the band reports before the side switch", 12'080, {}, {{"long_enabled", 0}, {"max_sl_pips", 41}},
       hold + "round_engulf_m5 hold: SL distance 42.0p outside band [25, 41]"},
      {"short disabled does not stop a long", 12'080, {}, {{"short_enabled", 0}}, kBuy},
      {"body below the ATR multiple", 12'080, {}, {{"body_min_atr", 9}},
       hold + "round_engulf_m5 hold: engulf body 3.00000 < 9.00×ATR 3.16837"},
      {"close not near the level", 12'080, [](auto& c) { t::set(c, 12, 4, 2002, 2002, 2002, 2002.25); }, {},
       hold + "round_engulf_m5 hold: closest level 2002.00 is 0.25000 away (>0.40×ATR)"},
      {"reference equal to the EMA", 12'080, {}, {{"h1_ema_period", 1}, {"trend_ref_trigger_close", 0}},
       hold + "round_engulf_m5 hold: flat H1 trend"},
      {"EMA period 0", 12'080, {}, {{"h1_ema_period", 0}}, hold + "round_engulf_m5 hold: H1 EMA computation failed"},
      {"not enough closed H1 bars: candles 30 s apart", 12'080, half_minutes,
       {{"h1_ema_period", 150}, {"m5_atr_period", 0}},
       hold + "round_engulf_m5 hold: only 101 closed H1 bars, need 151"},
      {"not enough closed M5 bars: candles 30 s apart", 12'080, half_minutes,
       {{"h1_ema_period", 0}, {"m5_atr_period", 1207}},
       hold + "round_engulf_m5 hold: only 1208 closed M5 bars, need 1209"},
  };
  for (const auto& row : rows) {
    auto candles = fixture_g(row.n);
    // Rows that vary only parameters carry an empty function, and calling one would throw.
    if (row.change) row.change(candles);
    const Signal s = run(candles, row.params);
    EXPECT_EQ(t::describe(s), row.expected) << row.name;
    if (s.valid && s.signal->action == SignalAction::Hold) {
      EXPECT_FALSE(s.metadata) << row.name;
    }
  }
}

TEST(RoundEngulfM5, NonFiniteParameters) {
  // ATR period 0: the ATR is NaN, so the body and level tests pass and its
  // values are null.
  Signal s = run(fixture_g(), {{"m5_atr_period", 0}});
  EXPECT_EQ(t::describe(s), kBuy);
  EXPECT_TRUE(s.metadata->at("m5_atr").is_null());
  EXPECT_TRUE(s.metadata->at("engulf_body_atr_ratio").is_null());

  // An infinite buffer and band: the stop and target are infinite and left out.
  s = run(fixture_g(), {{"sl_buffer_pips", kInf}, {"max_sl_pips", kInf}});
  // The band has to be widened along with the buffer: an infinite distance is outside the default
  // maximum of 80 pips and would give a hold.
  EXPECT_EQ(t::describe(s),
            "buy 2002 sl=- tp=- conf=0.7000 RE5L/A | M5 bull engulf at round 2002.00 (Δ 0.00p), H1 close 1999.00 > "
            "EMA200 1999.99 +meta");
  EXPECT_TRUE(s.metadata->at("sl_dist_pips").is_null());
}

// The mirror image of fixture G: a bullish bar, then a bearish one engulfing
// it, in a down trend.
TEST(RoundEngulfM5, MirrorSells) {
  auto c = t::flat_minutes(12'080, t::at(12, 5), 2000.0);
  t::set(c, 11, 55, 2000, 2001, 2000, 2001);
  for (int m = 56; m <= 59; ++m) t::set_flat(c, 11, m, 2001);
  // Here the high sets the stop, 2002 + 0.2, and the target is 1998 - 1.5 x 4.2 = 1991.7. The
  // 11:00 close of 2001 lifts the EMA to 2000.00995, and the trigger close lies below it.
  t::set(c, 12, 0, 2001, 2002, 1998, 1998);
  for (int m = 1; m <= 4; ++m) t::set_flat(c, 12, m, 1998);
  t::set_flat(c, 12, 5, 1997.7);
  const Signal s = run(c);
  EXPECT_EQ(t::describe(s),
            "sell 1998 sl=2002.2000 tp=1991.7000 conf=0.7000 RE5S/A | M5 bear engulf at round 1998.00 (Δ 0.00p), H1 "
            "close 2001.00 < EMA200 2000.01 +meta")
      << "the reason prints the H1 close even though the trigger close decided";
  EXPECT_EQ(t::describe(run(c, {{"short_enabled", 0}})),
            "hold 1997.7 sl=- tp=- conf=0.4000 RE5/- | round_engulf_m5 hold: short disabled");
  // Bodies that exactly cover each other still engulf.
  t::set(c, 12, 0, 2001, 2002, 1998, 2000);
  for (int m = 1; m <= 4; ++m) t::set_flat(c, 12, m, 2000);
  // The stop is now 2.2 away, or 22 pips, under the default minimum of 25, so that limit is
  // dropped. The close of 2000 is still just below the EMA of 2000.00995.
  EXPECT_EQ(t::describe(run(c, {{"min_sl_pips", 0}, {"level_band_atr", 100}})),
            "sell 2000 sl=2002.2000 tp=1996.7000 conf=0.7000 RE5S/A | M5 bear engulf at round 2000.00 (Δ 0.00p), H1 "
            "close 2001.00 < EMA200 2000.01 +meta");
  // A previous bar whose open equals its close never takes part.
  t::set(c, 11, 55, 2001, 2001, 2000, 2001);
  // Minutes 11:56 to 11:59 still stand at 2001, so the earlier bar opens and closes there. The
  // 12:00 bar is unchanged, which leaves the empty body as the one cause of the hold.
  EXPECT_EQ(t::describe(run(c, {{"min_sl_pips", 0}, {"level_band_atr", 100}})),
            "hold 1997.7 sl=- tp=- conf=0.4000 RE5/- | round_engulf_m5 hold: no engulf in trend (Short); bull=false "
            "bear=false");
}

}  // namespace
