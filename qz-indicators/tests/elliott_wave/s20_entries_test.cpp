/*
 * Exercises s20_entries, which picks an entry rule from the current wave and falls back to fractal
 * legs when the main count gives no trade. Tests describe a call as a Call value with defaults for
 * the W2 example, and run() turns it into the arguments. The dispatch test covers the early skips
 * and the choice of rule, the fractal test the search order, and the zone test how higher-level
 * zones override the wave and the measured prices. The last test reads the switches from
 * parameters.
 */
#include "qz_indicators/elliott_wave/s20_entries.hpp"

#include "elliott_wave/s20_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

using Series = std::vector<std::optional<double>>;

WaveCount at_wave(ElliottLabel wave, ImpulseValidation impulse = t::w2_impulse()) {
  return WaveCount{.impulse = std::move(impulse), .current_wave = wave};
}

FractalLeg sub_leg(ElliottLabel sub_wave, ImpulseValidation impulse) {
  return FractalLeg{.sub_impulse = std::move(impulse), .current_sub_wave = sub_wave};
}

// One call over the W2 example's candles (RSI 25 on the last bar, atr 3)
// unless a row says otherwise.
struct Call {
  // The fields carry defaults so that a row names only what it changes; designated initializers
  // must keep the declaration order, so a new field's position matters to the rows.
  WaveCount count;
  // When empty, run() passes a null pointer, which stands for a count without fractal analysis.
  std::optional<FractalAnalysis> fractal{};
  std::optional<HtfZones> zones{};
  S20Switches switches{};
  // Eight entries with a value only at bar 7, the last bar. Setting this to nullopt means no
  // series at all, which differs from a series that lacks the last value: the first gives no
  // result, the second a hold.
  std::optional<Series> series = t::rsi_at(8, {{7, 25}});
  bool rsi_enabled = true;
  // Passed on separately from the candles, so a row that removes the candles has to set this to 0
  // as well.
  std::size_t n = 8;
  double atr = 3;
  std::vector<qz::core::Candle> candles = t::ohlc(t::w2_bars());
};

// The fractal pointer refers into the caller's Call, which outlives the call to s20_entries.
// Without a series, rsi.series keeps the value S20Rsi gives it.
std::optional<qz::core::TradeSignal> run(const Call& call) {
  S20Rsi rsi{.rsi_enabled = call.rsi_enabled};
  if (call.series) rsi.series = *call.series;
  return s20_entries(call.count, call.fractal ? &*call.fractal : nullptr, rsi, S20Buffers{.atr = call.atr}, {},
                     call.candles, call.n, call.switches, call.zones);
}

// The close of 2007.64 gives back 12.36 of the 20 points from W0 to W1, which is 61.8 %.
const std::string kW2Reason = "S20 W2 entry: Bullish — W0 2000.00 W1 2020.00, retrace 61.8%, RSI 25.0, sweep@2005.50";

// The stop lies 0.12 % of the price (2.409168) under the swept low of 2005.5, at 2003.090832. The
// targets are 2005.5 plus 1, 1.618 and 2.618 times the 20-point first wave: 2025.5, 2037.86 and
// 2057.86.
t::Want w2_trade() { return t::buy(2007.64, kW2Reason, 2003.090832, {2025.5, 2037.86, 2057.86}, 0.8, "A"); }

// RSI switched off and RSI without a series both end the call before any other check, so the
// caller gets nullopt and not a hold.
TEST(S20Entries, NothingWithoutRsi) {
  EXPECT_EQ(run({.count = at_wave(ElliottLabel::W2), .rsi_enabled = false}), std::nullopt);
  EXPECT_EQ(run({.count = at_wave(ElliottLabel::W2), .series = std::nullopt}), std::nullopt);
  EXPECT_EQ(run({.count = WaveCount{}, .series = std::nullopt}), std::nullopt) << "not even the no-impulse hold";
}

TEST(S20Entries, Dispatch) {
  struct Row {
    const char* name;
    Call call;
    t::Want want;
  };
  // Wave 3 of the W2 example is only 1.5 x wave 1: the W3 rule holds.
  const auto w3_hold = t::skip(2007.64, "S20 W3 skip: extension 1.50× < 1.62×");
  // The last bar is number n - 1, not the end of the candle vector: with n = 7 the price is the
  // 2007.8 of bar 6 although eight candles are passed, with n = 1 it is 2001, and with none it is
  // 0. Under the strict switch W2 still trades, while W3, W5 and WA become not tradable. In the
  // atr 0 row the leg is 0.00 long, and 0 < 0 would be false, so the expected skip shows that the
  // atr in use is slightly above 0.
  const Row rows[] = {
      {"no impulse", {.count = WaveCount{.current_wave = ElliottLabel::W2}},
       t::skip(2007.64, "S20 skip: no validated impulse")},
      {"one candle", {.count = at_wave(ElliottLabel::W2), .n = 1}, t::skip(2001, "S20 skip: insufficient candles")},
      {"no candles", {.count = at_wave(ElliottLabel::W2), .n = 0, .candles = {}},
       t::skip(0, "S20 skip: insufficient candles")},
      {"no RSI on the last bar", {.count = at_wave(ElliottLabel::W2), .series = t::rsi_at(8, {{6, 25}})},
       t::skip(2007.64, "S20 skip: RSI unavailable on current bar")},
      {"a series shorter than the candles", {.count = at_wave(ElliottLabel::W2), .series = t::rsi_at(7, {{6, 25}})},
       t::skip(2007.64, "S20 skip: RSI unavailable on current bar")},
      {"n counts the bars: RSI at bar 6 for n = 7",
       {.count = at_wave(ElliottLabel::W2), .series = t::rsi_at(7, {{6, 25}}), .n = 7},
       t::skip(2007.8, "S20 W2 skip: no candle trigger")},
      {"W2", {.count = at_wave(ElliottLabel::W2)}, w2_trade()},
      {"W2 under the strict switch", {.count = at_wave(ElliottLabel::W2), .switches = {.strict = true}}, w2_trade()},
      {"W3: the rule's hold", {.count = at_wave(ElliottLabel::W3)}, w3_hold},
      {"W0", {.count = at_wave(ElliottLabel::W0)},
       t::skip(2007.64, "S20 skip: current_wave W0 is not a tradable position")},
      {"W1", {.count = at_wave(ElliottLabel::W1)},
       t::skip(2007.64, "S20 skip: current_wave W1 is not a tradable position")},
      {"WC", {.count = at_wave(ElliottLabel::WC)},
       t::skip(2007.64, "S20 skip: current_wave WC is not a tradable position")},
      {"WX", {.count = at_wave(ElliottLabel::WX)},
       t::skip(2007.64, "S20 skip: current_wave WX is not a tradable position")},
      {"W3 under the strict switch", {.count = at_wave(ElliottLabel::W3), .switches = {.strict = true}},
       t::skip(2007.64, "S20 skip: current_wave W3 is not a tradable position")},
      {"W5 under the strict switch", {.count = at_wave(ElliottLabel::W5), .switches = {.strict = true}},
       t::skip(2007.64, "S20 skip: current_wave W5 is not a tradable position")},
      {"WA under the strict switch", {.count = at_wave(ElliottLabel::WA), .switches = {.strict = true}},
       t::skip(2007.64, "S20 skip: current_wave WA is not a tradable position")},
      {"W5 runs its rule", {.count = at_wave(ElliottLabel::W5)},
       t::skip(2007.64, "S20 W5 skip: RSI 25.0 not extreme AND no divergence vs W3")},
      {"WA runs its rule", {.count = at_wave(ElliottLabel::WA)},
       t::skip(2007.64, "S20 WA skip: retrace 161.8% outside [50%, 70%]")},
      {"WB reads the count's correction", {.count = at_wave(ElliottLabel::WB)},
       t::skip(2007.64, "S20 WB skip: no correction with ≥2 pivots")},
      {"an atr of 0 is raised above 0: a leg of no length is shorter",
       {.count = at_wave(ElliottLabel::W2, t::impulse({2000, 2000, 2005.5, 2030, 2020, 2040}, {0, 1, 5, 6, 7, 7})),
        .atr = 0},
       t::skip(2007.64, "S20 W2 skip: W0→W1 leg 0.00 < 1 ATR (0.00)")},
  };
  for (const auto& row : rows) {
    const auto got = run(row.call);
    // Stops the test here if there is no result, because the next line dereferences it.
    ASSERT_TRUE(got.has_value()) << row.name;
    t::expect_signal(*got, row.want, row.name);
  }
}

// The fractal legs are tried in the order legs[2], legs[0], legs[4],
// trailing, sub_trailing: the first trade answers; without one the main
// hold, else the first candidate hold, else the not-tradable hold.
TEST(S20Entries, FractalFallback) {
  const FractalLeg w2_trade_leg = sub_leg(ElliottLabel::W2, t::w2_impulse());
  // W1 only 10 above W0: the close is a 23.6 % retrace.
  const FractalLeg w2_hold_leg =
      sub_leg(ElliottLabel::W2, t::impulse({2000, 2010, 2005.5, 2030, 2020, 2040}, {0, 1, 5, 6, 7, 7}));
  // Gives a hold whose text differs from the W2 hold, so the expected reason shows which leg
  // answered.
  const FractalLeg w4_hold_leg = sub_leg(ElliottLabel::W4, t::w2_impulse());
  // If a W3 sub-wave were tried, its hold would replace the W1 one; the row that uses this leg
  // expects the W1 hold, so it must have been passed over.
  const FractalLeg w3_leg = sub_leg(ElliottLabel::W3, t::w2_impulse());
  FractalLeg no_impulse = w2_trade_leg;
  // The sub-wave stays W2, which would otherwise trade, so only the missing sub-impulse can
  // explain why the leg is passed over.
  no_impulse.sub_impulse.reset();
  const auto w2_hold = t::skip(2007.64, "S20 W2 skip: retrace 23.6% outside [50%, 78%]");
  const auto w4_hold = t::skip(2007.64, "S20 W4 skip: retrace 91.3% outside [38.2%, 61.8%]");
  const auto w3_hold = t::skip(2007.64, "S20 W3 skip: extension 1.50× < 1.62×");
  const auto w1 = t::skip(2007.64, "S20 skip: current_wave W1 is not a tradable position");

  struct Row {
    const char* name;
    ElliottLabel wave;
    FractalAnalysis fractal;
    t::Want want;
  };
  // The main wave decides what is left at the end: W3 has a rule and so a hold of its own, which
  // wins over the candidates' holds, while W1 has none and lets a candidate's hold through. Unused
  // slots are nullopt, because the position in legs sets the order of the search. For instance,
  // with holds in legs[0] and legs[2], W3 returns its own extension hold and W1 returns the one
  // from legs[2].
  const Row rows[] = {
      {"a main hold and legs[2] in sub-wave W2", ElliottLabel::W3, {.legs = {std::nullopt, std::nullopt, w2_trade_leg}},
       w2_trade()},
      {"a candidate hold does not stop the search", ElliottLabel::W3,
       {.legs = {w2_hold_leg, std::nullopt, std::nullopt, std::nullopt, w2_trade_leg}}, w2_trade()},
      {"only holds: the main hold", ElliottLabel::W3, {.legs = {w2_hold_leg, std::nullopt, w4_hold_leg}}, w3_hold},
      {"no main rule: legs[2]'s hold comes before legs[0]'s", ElliottLabel::W1,
       {.legs = {w2_hold_leg, std::nullopt, w4_hold_leg}}, w4_hold},
      {"legs[0]'s before legs[4]'s", ElliottLabel::W1,
       {.legs = {w2_hold_leg, std::nullopt, std::nullopt, std::nullopt, w4_hold_leg}}, w2_hold},
      {"legs[1] and legs[3] are never tried", ElliottLabel::W1,
       {.legs = {std::nullopt, w2_trade_leg, std::nullopt, w2_trade_leg}}, w1},
      {"two legs: no legs[2]", ElliottLabel::W1, {.legs = {w4_hold_leg, w2_trade_leg}}, w4_hold},
      {"legs[4] before trailing", ElliottLabel::W1,
       {.legs = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, w4_hold_leg}, .trailing = w2_hold_leg},
       w4_hold},
      {"trailing before sub_trailing", ElliottLabel::W1, {.trailing = w2_hold_leg, .sub_trailing = w4_hold_leg},
       w2_hold},
      {"sub_trailing trades", ElliottLabel::W1, {.trailing = w2_hold_leg, .sub_trailing = w2_trade_leg}, w2_trade()},
      {"other sub-waves and legs without a sub-impulse are passed over", ElliottLabel::W1,
       {.legs = {w3_leg, std::nullopt, no_impulse}, .trailing = w3_leg}, w1},
      {"a main trade is not second-guessed", ElliottLabel::W2, {.legs = {w4_hold_leg}}, w2_trade()},
  };
  for (const auto& row : rows) {
    // The candles and RSI stay those of the W2 example, so the wave count and the legs are the
    // only inputs that vary.
    const auto got = run({.count = at_wave(row.wave), .fractal = row.fractal});
    ASSERT_TRUE(got.has_value()) << row.name;
    t::expect_signal(*got, row.want, row.name);
  }
}

// Zones choose W2, W4 or WB; the W2 and W4 rules then measure on the zone
// prices and direction, every point on bar 0.
TEST(S20Entries, HtfZones) {
  // The count's own pivots differ from the zone prices on purpose: W2 and W3 are 2004 and 2020
  // here but 2008.5 and 2018.5 in the zones, so the reason text shows which were measured.
  const auto textbook = t::impulse({2000, 2010, 2004, 2020, 2012, 2022}, {0, 1, 2, 3, 4, 5});
  const HtfZones w4_zone{ElliottLabel::W4, WaveDirection::Bullish, {2000, 2006, 2008.5, 2018.5, 2012, 2020}};
  HtfZones w3_zone = w4_zone;
  w3_zone.current_wave = ElliottLabel::W3;
  HtfZones wb_zone = w4_zone;
  wb_zone.current_wave = ElliottLabel::WB;
  // The prices fall where the count's rise, so a Bearish rule can only come from the zones.
  const HtfZones bearish_w4{ElliottLabel::W4, WaveDirection::Bearish, {2030, 2020, 2018, 2008, 2016, 2005}};
  // From 2018.5 back to 2012.5 is 6 of 10 points, or 60.0 %. The stop is 4.025 below the entry,
  // which is 0.2 % of 2012.5, and the targets are 10, 16.18 and 26.18 above 2012.
  const auto zone_trade =
      t::buy(2012.5, "S20 W4 entry: Bullish — W2 2008.50 W3 2018.50, retrace 60.0%, RSI 43.0, sweep@2011.20", 2008.475,
             {2022, 2028.18, 2038.18}, 0.8, "A");

  struct Row {
    const char* name;
    ElliottLabel wave;
    HtfZones zones;
    t::Want want;
  };
  // Wave and prices are taken over separately. Zones at W3 do not choose the rule, so the count's
  // W4 or W1 stands, yet the W4 rule still measures on the zone prices and gives the same trade.
  // Zones at WB choose the rule but leave the correction to the count, which has none here.
  const Row rows[] = {
      {"zones at W4 over a count at W1", ElliottLabel::W1, w4_zone, zone_trade},
      {"zones at W3 leave the count's W4, measured on the zones", ElliottLabel::W4, w3_zone, zone_trade},
      {"zones at W3 over a count at W1", ElliottLabel::W1, w3_zone,
       t::skip(2012.5, "S20 skip: current_wave W1 is not a tradable position")},
      {"zones at WB: the count's correction", ElliottLabel::W1, wb_zone,
       t::skip(2012.5, "S20 WB skip: no correction with ≥2 pivots")},
      {"the zones' direction", ElliottLabel::W1, bearish_w4,
       t::skip(2012.5, "S20 W4 skip: RSI 43.0 outside [50, 60] for Bearish")},
  };
  for (const auto& row : rows) {
    const auto got = run({.count = at_wave(row.wave, textbook),
                          .zones = row.zones,
                          .series = t::rsi_at(8, {{7, 43}}),
                          .candles = t::w4_candles()});
    ASSERT_TRUE(got.has_value()) << row.name;
    t::expect_signal(*got, row.want, row.name);
  }
  // Without zones the count's own W4 measures on its pivots.
  const auto own = run({.count = at_wave(ElliottLabel::W4, textbook),
                        .switches = {.sweep = false},
                        .series = t::rsi_at(8, {{7, 43}}),
                        .candles = t::w4_candles()});
  // On the count's pivots the pullback is 7.5 of 16 points, 46.9 %, against 60.0 % on the zones.
  // With the sweep switch off the reason ends after the RSI.
  ASSERT_TRUE(own);
  EXPECT_EQ(own->reason, "S20 W4 entry: Bullish — W2 2004.00 W3 2020.00, retrace 46.9%, RSI 43.0");
}

TEST(S20Switches, FromParameters) {
  // An empty map shows the defaults: the candle, sweep, substructure and geometry checks are on,
  // while trend, strict and w0w4 have to be asked for.
  const S20Switches defaults = s20_switches({});
  EXPECT_TRUE(defaults.candle && !defaults.trend && defaults.sweep && defaults.substructure && defaults.geometry &&
              !defaults.strict && !defaults.w0w4);
  // The seven keys are set against their defaults, so a key that was misspelled or wired to
  // another switch would show. The first two also mark the threshold: 0.5 still counts as off and
  // 0.51 as on.
  const S20Switches flipped = s20_switches({{"require_candle_confirmation", 0.5},
                                            {"s20_trend_filter", 0.51},
                                            {"s20_require_sweep", 0},
                                            {"s20_validate_substructure", 0},
                                            {"s20_tp_geometry", 0},
                                            {"s20_strict_corrective_only", 1},
                                            {"w5_w0_w4_geometry", 1}});
  EXPECT_TRUE(!flipped.candle && flipped.trend && !flipped.sweep && !flipped.substructure && !flipped.geometry &&
              flipped.strict && flipped.w0w4);
}

}  // namespace
