/*
 * Runs the six S20 entry rules on small hand-made price series and compares the full signal,
 * including the exact reason text. The worked examples follow a setup through to its stop, ladder,
 * confidence and tier; the later tables make a rule stop at one chosen check. Inputs come from
 * rule_inputs, which takes the price from the last close, and tests then add the RSI series,
 * correction or delta points that a rule needs. Because a rule reports the first check that fails,
 * the hold rows also fix the order of the checks, so moving a check can change the expected texts.
 */
#include "qz_indicators/elliott_wave/correction.hpp"
#include "qz_indicators/elliott_wave/s20_entries.hpp"

#include "elliott_wave/s20_rows.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

using Rule = std::function<qz::core::TradeSignal(const S20Inputs&)>;

// Moves the close alone; open, high and low stay, so the close may leave the bar's own range. A
// close of 2010, for example, lies above the last W2 bar's high of 2007.9. That is enough to hit a
// chosen retrace without building new bars.
std::vector<qz::core::Candle> with_last_close(std::vector<t::Ohlc> bars, double close) {
  bars.back().close = close;
  return t::ohlc(bars);
}

// ---- W2 ----

TEST(S20EntryW2, WorkedExample) {
  struct Row {
    const char* name;
    std::vector<qz::core::Candle> candles;
    double rsi;
    double atr;
    S20Switches switches;
    t::Want want;
  };
  const auto fixture = t::ohlc(t::w2_bars());
  auto no_pin = t::w2_bars();
  // Raising the low from 2006.5 to 2006.8 cuts the lower wick from 1.0 of a 1.4 range to 0.7 of a
  // 1.1 range, and the bar no longer counts as a pin bar. The close is unchanged, so the retrace
  // stays at 61.8 %, and the sweep comes from bar 5 as before.
  no_pin.back() = {2007.5, 2007.9, 2006.8, 2007.64};
  const std::string entry = "S20 W2 entry: Bullish — W0 2000.00 W1 2020.00, retrace ";
  // Traced for the first row: the retrace is (2020 - 2007.64) / 20 = 61.8 %, and the 70 % level is
  // 2006, which bar 5 pierced at 2005.5. The buffer is 0.0012 x 2007.64 = 2.409168, so the stop is
  // 2003.090832. The targets add 1, 1.618 and 2.618 times the leg of 20 to W2 at 2005.5. Without
  // geometry they step by R = 4.549168 from the price instead. Losing one of the three
  // confirmations lowers 0.8 and tier A to 0.7 and tier B.
  const Row rows[] = {
      {"three confirmations: trigger, RSI at 25, the 61.8 % pocket", fixture, 25, 3, {},
       t::buy(2007.64, entry + "61.8%, RSI 25.0, sweep@2005.50", 2003.090832, {2025.5, 2037.86, 2057.86}, 0.8, "A")},
      {"RSI 25.5 is not a confirmation", fixture, 25.5, 3, {},
       t::buy(2007.64, entry + "61.8%, RSI 25.5, sweep@2005.50", 2003.090832, {2025.5, 2037.86, 2057.86}, 0.7, "B")},
      {"RSI 30 still lies in the band", fixture, 30, 3, {},
       t::buy(2007.64, entry + "61.8%, RSI 30.0, sweep@2005.50", 2003.090832, {2025.5, 2037.86, 2057.86}, 0.7, "B")},
      {"without geometry the ladder steps by R", fixture, 25, 3, {.geometry = false},
       t::buy(2007.64, entry + "61.8%, RSI 25.0, sweep@2005.50", 2003.090832, {2012.189168, 2016.738336, 2021.287504},
              0.8, "A")},
      {"without the sweep switch: no suffix, the stop on W2's bar low", fixture, 25, 3, {.sweep = false},
       t::buy(2007.64, entry + "61.8%, RSI 25.0", 2003.090832, {2025.5, 2037.86, 2057.86}, 0.8, "A")},
      {"a trigger counts with the candle switch off", fixture, 25, 3, {.candle = false},
       t::buy(2007.64, entry + "61.8%, RSI 25.0, sweep@2005.50", 2003.090832, {2025.5, 2037.86, 2057.86}, 0.8, "A")},
      {"no pin bar on the last bar", t::ohlc(no_pin), 25, 3, {}, t::skip(2007.64, "S20 W2 skip: no candle trigger")},
      {"no trigger needed with the switch off", t::ohlc(no_pin), 25, 3, {.candle = false},
       t::buy(2007.64, entry + "61.8%, RSI 25.0, sweep@2005.50", 2003.090832, {2025.5, 2037.86, 2057.86}, 0.7, "B")},
      {"RSI 30.1 is out of the buy band", fixture, 30.1, 3, {},
       t::skip(2007.64, "S20 W2 skip: RSI 30.1 outside [0, 30] for Bullish")},
      {"a leg shorter than one atr", fixture, 25, 25, {},
       t::skip(2007.64, "S20 W2 skip: W0→W1 leg 20.00 < 1 ATR (25.00)")},
      {"78.1 % is too deep", with_last_close(t::w2_bars(), 2004.38), 25, 3, {},
       t::skip(2004.38, "S20 W2 skip: retrace 78.1% outside [50%, 78%]")},
      {"49.9 % is too shallow", with_last_close(t::w2_bars(), 2010.02), 25, 3, {},
       t::skip(2010.02, "S20 W2 skip: retrace 49.9% outside [50%, 78%]")},
      {"50 % passes the ratio gate, then needs a trigger", with_last_close(t::w2_bars(), 2010), 25, 3, {},
       t::skip(2010, "S20 W2 skip: no candle trigger")},
      {"50 % without the candle switch", with_last_close(t::w2_bars(), 2010), 25, 3, {.candle = false},
       t::buy(2010, entry + "50.0%, RSI 25.0, sweep@2005.50", 2003.088, {2025.5, 2037.86, 2057.86}, 0.7, "B")},
  };
  for (const auto& row : rows) {
    t::expect_signal(s20_entry_w2(t::rule_inputs(row.candles, t::w2_impulse(), row.rsi, row.atr, row.switches)),
                     row.want, row.name);
  }
}

// ---- W5 ----

// W4 2012 and W5 2022 on bars 4 and 5.
std::vector<qz::core::Candle> w5_candles() {
  // Neither bar after W5 gets back to 2022 (their highs are 2021.8 and 2021.4), so the sweep check
  // fails and the trade rows have to switch it off.
  return t::impulse_then(
      {{2013, 2014, 2012, 2013.5}, {2020, 2022, 2019, 2021.5}, {2021.5, 2021.8, 2020, 2020.5},
       {2020.5, 2021.4, 2020.2, 2021}});
}

// The W5 rule fades the move: a Bullish count gives a sell. It needs either an extreme RSI or a
// divergence, meaning that W5 is priced above W3 while its RSI is lower.
TEST(S20EntryW5, WorkedExample) {
  struct Row {
    const char* name;
    std::vector<std::optional<double>> series;
    double rsi;
    S20Switches switches;
    t::Want want;
  };
  // Bars 3 and 5 are those of W3 and W5, and 68.5 falling to 60.25 is the divergence. The value at
  // bar 7 is not what the rule takes as the current RSI: the row with 72 reports 72.0 although its
  // series holds 55 there.
  const auto divergent = t::rsi_at(8, {{3, 68.5}, {5, 60.25}, {7, 55}});
  const auto no_w3 = t::rsi_at(8, {{5, 60.25}, {7, 55}});
  // Expansion is (2022 - 2012) / 10 = 1.00, the top of the allowed range. The bar high plus buffer
  // would be 2022 + 2.4252, only 3.4252 from the price, so the minimum of 0.2 % applies: 2021 +
  // 4.042 = 2025.042. The targets take 38.2 %, 61.8 % and 100 % of the W4 to W5 leg of 10 off
  // 2022. A missing RSI value, or a series too short to reach W5's bar, counts as no divergence
  // and prints as None.
  const Row rows[] = {
      {"W5 2022 was never swept", divergent, 55, {}, t::skip(2021, "S20 W5 skip: no sweep+recovery at W5 2022.00")},
      {"without the sweep switch the divergence sells", divergent, 55, {.sweep = false},
       t::sell(2021,
               "S20 W5 fade: Bearish — expansion 1.00×, RSI 55.0, divergence=true (W3 RSI Some(68.5) → W5 RSI "
               "Some(60.25))",
               2025.042, {2018.18, 2015.82, 2012}, 0.8, "A")},
      {"no RSI at W3: no divergence, and 55 is not extreme", no_w3, 55, {.sweep = false},
       t::skip(2021, "S20 W5 skip: RSI 55.0 not extreme AND no divergence vs W3")},
      {"an extreme RSI stands in for the divergence", no_w3, 72, {.sweep = false},
       t::sell(2021,
               "S20 W5 fade: Bearish — expansion 1.00×, RSI 72.0, divergence=false (W3 RSI None → W5 RSI "
               "Some(60.25))",
               2025.042, {2018.18, 2015.82, 2012}, 0.7, "B")},
      {"a series that ends before W5's bar", t::rsi_at(4, {{3, 68.5}}), 72, {.sweep = false},
       t::sell(2021,
               "S20 W5 fade: Bearish — expansion 1.00×, RSI 72.0, divergence=false (W3 RSI Some(68.5) → W5 RSI None)",
               2025.042, {2018.18, 2015.82, 2012}, 0.7, "B")},
      {"RSI at W5 above RSI at W3 is no divergence", t::rsi_at(8, {{3, 60}, {5, 61}}), 55, {.sweep = false},
       t::skip(2021, "S20 W5 skip: RSI 55.0 not extreme AND no divergence vs W3")},
  };
  const auto candles = w5_candles();
  const auto impulse = t::impulse({2000, 2010, 2004, 2020, 2012, 2022}, {0, 1, 2, 3, 4, 5});
  for (const auto& row : rows) {
    S20Inputs in = t::rule_inputs(candles, impulse, row.rsi, 3, row.switches);
    // rule_inputs does not set the series, so it is added here for W3 and W5 to be looked up by
    // bar.
    in.rsi_series = row.series;
    t::expect_signal(s20_entry_w5(in), row.want, row.name);
  }
}

// ---- W4 ----

TEST(S20EntryW4, TargetsAndTheW0W4Projection) {
  // The candles stay fixed while prices moves the pivots, which lets a row change wave 1 or W0
  // without touching the trigger or the retrace.
  struct Row {
    const char* name;
    double rsi;
    S20Switches switches;
    std::array<double, 6> prices;
    t::Want want;
  };
  // Wave 1 is 10 long and wave 3 is 16 long measured from W2, a ratio of 1.6 that lies just under
  // 1.618. That keeps k slightly below its limit, so the middle projected target differs from the
  // first.
  const std::array<double, 6> textbook{2000, 2010, 2004, 2020, 2012, 2022};
  const std::string reason = "S20 W4 entry: Bullish — W2 2004.00 W3 2020.00, retrace 46.9%, RSI ";
  // The plain targets add 1, 1.618 and 2.618 times 16 to W4 at 2012. The projection uses the 12
  // from W0 to W4: the outer targets are 2012 + 0.618 x 12 and 2012 + 12. The middle one matches
  // 2012 + 12 x (1 - 0.382k) with k = (1.6 - 1) / 0.618 = 0.9709, giving 2019.5495. With wave 1 at
  // 5 the ratio is 3.2, k is held at 1 and the first two targets coincide. The stop is 0.2 % below
  // 2012.5, a distance of 4.025.
  const Row rows[] = {
      {"no bar swept the 70 % level", 43, {}, textbook,
       t::skip(2012.5, "S20 W4 skip: no sweep+recovery at 70% level 2008.80")},
      {"RSI 43 confirms: tier A, targets from W4 by the W2 -> W3 leg", 43, {.sweep = false}, textbook,
       t::buy(2012.5, reason + "43.0", 2008.475, {2028, 2037.888, 2053.888}, 0.8, "A")},
      {"RSI 50 is in the band but does not confirm", 50, {.sweep = false}, textbook,
       t::buy(2012.5, reason + "50.0", 2008.475, {2028, 2037.888, 2053.888}, 0.7, "B")},
      {"the W0 -> W4 projection", 43, {.sweep = false, .w0w4 = true}, textbook,
       t::buy(2012.5, reason + "43.0", 2008.475, {2019.416, 2019.5495145631069, 2024}, 0.8, "A")},
      {"wave 3 over 1.618 x wave 1 holds k at 1", 43, {.sweep = false, .w0w4 = true},
       {2002, 2007, 2004, 2020, 2012, 2022},
       t::buy(2012.5, reason + "43.0", 2008.475, {2018.18, 2018.18, 2022}, 0.8, "A")},
      {"W4 below W0: the plain targets", 43, {.sweep = false, .w0w4 = true}, {2013, 2015, 2004, 2020, 2012, 2022},
       t::buy(2012.5, reason + "43.0", 2008.475, {2028, 2037.888, 2053.888}, 0.8, "A")},
      {"the projection only with geometry", 43, {.sweep = false, .geometry = false, .w0w4 = true}, textbook,
       t::buy(2012.5, reason + "43.0", 2008.475, {2016.525, 2020.55, 2024.575}, 0.8, "A")},
  };
  const auto candles = t::w4_candles();
  for (const auto& row : rows) {
    const auto impulse = t::impulse(row.prices, {0, 1, 2, 3, 4, 5});
    t::expect_signal(s20_entry_w4(t::rule_inputs(candles, impulse, row.rsi, 3, row.switches)), row.want, row.name);
  }
}

// ---- W3, WA, WB trades ----

TEST(S20FadeEntries, Trades) {
  using DeltaPoints = std::vector<std::optional<DeltaPoint>>;
  // W3: Bullish W0 2000, W1 2010, W2 2004, W3 2017 (extension 1.7); the last
  // two bars make a double top just under W3.
  const auto w3 = t::ohlc({{2001, 2002, 2000, 2001.5},
                           {2008, 2010, 2007, 2009},
                           {2006, 2006.5, 2004, 2005},
                           {2014, 2017, 2013, 2016},
                           {2016, 2016.5, 2014.5, 2015}});
  auto w3_swept = w3;
  // The high now pokes 0.5 above W3 while the close stays at 2015, which makes the sweep. The stop
  // then starts from 2017.5 instead of 2017.
  w3_swept.back().high = 2017.5;
  const auto w3_impulse = t::impulse({2000, 2010, 2004, 2017, 2012, 2022}, {0, 1, 2, 3, 4, 5});
  DeltaPoints w3_delta(5);
  // Set on the last bar, where the rule looks for it. It adds 0.04 to the confidence, the
  // difference between the two W3 rows.
  w3_delta[4] = DeltaPoint{.normalized = -0.6};

  // WA: W4 2012, W5 2022 on bars 4 and 5; the close 2016 retraces 60 % of
  // W4 -> W5 after bar 5 pierced the 70 % level.
  const auto wa = t::impulse_then({{2013, 2014, 2012, 2013.5},
                                {2020, 2022, 2019, 2021.5},
                                {2021.5, 2021.8, 2018, 2018.5},
                                {2018.5, 2019, 2015.8, 2016}});
  const auto wa_impulse = t::impulse({2000, 2010, 2004, 2020, 2012, 2022}, {0, 1, 2, 3, 4, 5});

  // WB: W5 2022 (bar 5), WA 2012 (bar 7), WB 2018 (bar 9); the last bar
  // pokes above WB and closes at 2017.5, 55 % back up wave A.
  auto wb_rows = std::vector<t::Ohlc>(11, t::Ohlc{2016, 2016.5, 2015.5, 2016});
  wb_rows[9] = {2017, 2018, 2016.5, 2017.8};
  wb_rows[10] = {2017.8, 2018.6, 2017.2, 2017.5};
  const auto wb = t::ohlc(wb_rows);
  const std::vector<WavePivot> correction{{2012, 7, ElliottLabel::WA, false}, {2018, 9, ElliottLabel::WB, true}};
  DeltaPoints wb_delta(11);
  // Here the absorption earns the delta confirmation and adds 0.03. With the gate off both are
  // lost, and the row falls from 0.83 and tier A to 0.7 and tier B.
  wb_delta[10] = DeltaPoint{.normalized = -0.2, .absorption = Absorption::Bearish};

  struct Row {
    const char* name;
    Rule rule;
    S20Inputs in;
    t::Want want;
  };
  // The high of the last bar, 2016.5, stays under W3 at 2017, so this setup trades only with the
  // sweep switch off.
  auto w3_in = t::rule_inputs(w3, w3_impulse, 76, 3, {.sweep = false});
  w3_in.delta = {.points = w3_delta};
  auto w3_swept_in = t::rule_inputs(w3_swept, w3_impulse, 76, 3);
  auto wb_in = t::rule_inputs(wb, wa_impulse, 60, 3, {.candle = false});
  wb_in.correction = correction;
  wb_in.delta = {.points = wb_delta};
  // A copy, so that turning the gate off leaves wb_in as it is for its own row. The lambda in the
  // last row copies wb_off for the same reason.
  auto wb_off = wb_in;
  wb_off.delta.require_delta_gate = false;
  // W3's targets are 2017 less 38.2 % and 61.8 % of the 13 from W2, then W2 itself. WA stops at
  // 2022 + 0.0012 x 2016 = 2024.4192 and aims at 78.6 % and 100 % of the W4 to W5 leg. WB takes 1,
  // 1.236 and 1.382 times wave A's 10 off 2018; its sweep stop would be 4.035 or less away, so
  // 2017.5 + 4.035 = 2021.535 is used.
  const Row rows[] = {
      {"W3: trigger, RSI 76, the 1.618 pocket and a delta pass", s20_entry_w3, w3_in,
       t::sell(2015, "S20 W3 fade: Bearish — extension 1.70×, W3 2017.00, RSI 76.0", 2019.418,
               {2012.034, 2008.966, 2004}, 0.84, "A")},
      {"W3 with a sweep of W3 on the last bar", s20_entry_w3, w3_swept_in,
       t::sell(2015, "S20 W3 fade: Bearish — extension 1.70×, W3 2017.00, RSI 76.0, sweep@2017.50", 2019.918,
               {2012.034, 2008.966, 2004}, 0.8, "A")},
      {"WA: the first target lies above the price and is left out", s20_entry_wa,
       t::rule_inputs(wa, wa_impulse, 45, 3),
       t::sell(2016, "S20 WA entry: Bearish — retrace of W5 60.0%, RSI 45.0, sweep@2022.00", 2024.4192,
               {2014.14, 2012}, 0.8, "A")},
      {"WB: a double top, the pocket and an absorption; RSI 60 does not confirm", s20_entry_wb, wb_in,
       t::sell(2017.5, "S20 WB fade: Bearish — WA 2012.00 WB 2018.00, retrace 55.0%, RSI 60.0, sweep@2018.60",
               2021.535, {2008, 2005.64, 2004.18}, 0.83, "A")},
      {"WB without the delta gate", s20_entry_wb, wb_off,
       t::sell(2017.5, "S20 WB fade: Bearish — WA 2012.00 WB 2018.00, retrace 55.0%, RSI 60.0, sweep@2018.60",
               2021.535, {2008, 2005.64, 2004.18}, 0.7, "B")},
      {"WB: RSI 68 confirms", s20_entry_wb, [&] { auto in = wb_off; in.rsi = 68; return in; }(),
       t::sell(2017.5, "S20 WB fade: Bearish — WA 2012.00 WB 2018.00, retrace 55.0%, RSI 68.0, sweep@2018.60",
               2021.535, {2008, 2005.64, 2004.18}, 0.8, "A")},
  };
  for (const auto& row : rows) t::expect_signal(row.rule(row.in), row.want, row.name);
}

// ---- every rule's texts ----

// Two flat bars at the price: no trigger, no sweep of any level away from it.
std::vector<qz::core::Candle> at_price(double price) {
  // A second bar gives the pattern checks a predecessor to compare with, and identical prices
  // leave no body or wick for a trigger to form.
  return t::ohlc({{price, price, price, price}, {price, price, price, price}});
}

// Direction and correction come last in the row type and have defaults, so most rows can leave
// them out. The WB rows have to supply a correction, since that rule gives up without one.
TEST(S20Rules, HoldTexts) {
  struct Row {
    const char* name;
    Rule rule;
    std::array<double, 6> prices;
    double close;
    double rsi;
    double atr;
    S20Switches switches;
    std::string expected;
    WaveDirection direction = WaveDirection::Bullish;
    std::vector<WavePivot> correction{};
  };
  const std::array<double, 6> a{100, 110, 104, 120, 112, 125};  // W3 1.6 x W1, W5 1.3 x W1
  // The first five prices equal those of a; the two notes measure wave 3 differently. From W2 it
  // is 16 / 10 = 1.6, from W0 it is 20 / 10 = 2. The W3 rule gates on the second reading, which is
  // why its failing row needs W3 at 116: (116 - 100) / 10 = 1.6.
  const std::array<double, 6> b{100, 110, 104, 120, 112, 118};  // W3 2 x W1
  const std::array<double, 6> c{100, 110, 104, 120, 112, 121};  // W5 0.9 x W1
  const std::vector<WavePivot> abc{{115, 6, ElliottLabel::WA, false}, {121, 7, ElliottLabel::WB, true}};
  // The flat bars fail the trigger as well as the sweep, and the trigger is tested first. Its
  // switch has to be off for a row to reach the sweep text.
  const S20Switches no_candle{.candle = false};
  // A row has to pass whatever its rule tests before the named check, so its close, RSI and atr
  // are picked for that. W2 at 105 retraces exactly 50 %, for instance, and RSI 25 is in its band,
  // which leaves the leg, the trigger or the sweep to decide. The single-point WB row uses an atr
  // of 50 to show that the correction is tested before the leg. Limits count as inside for the leg
  // (10 against an atr of 10), but a price exactly at W3 has not rolled over.
  const Row rows[] = {
      // legs
      {"W2 leg", s20_entry_w2, a, 105, 25, 12, {}, "S20 W2 skip: W0→W1 leg 10.00 < 1 ATR (12.00)"},
      {"W4 leg", s20_entry_w4, a, 112, 45, 17, {}, "S20 W4 skip: W2→W3 leg 16.00 < 1 ATR (17.00)"},
      {"W3 leg", s20_entry_w3, b, 119, 75, 11, {}, "S20 W3 skip: W0→W1 leg 10.00 < 1 ATR (11.00)"},
      {"W5 leg", s20_entry_w5, c, 120, 75, 11, {}, "S20 W5 skip: W0→W1 leg 10.00 < 1 ATR (11.00)"},
      {"WA leg", s20_entry_wa, a, 118, 50, 14, {}, "S20 WA skip: W4→W5 leg 13.00 < 1 ATR (14.00)"},
      {"WB leg", s20_entry_wb, a, 120, 60, 11, {}, "S20 WB skip: W5→WA leg 10.00 < 1 ATR (11.00)",
       WaveDirection::Bullish, abc},
      {"a leg of exactly one atr passes", s20_entry_w2, a, 105, 25, 10, {}, "S20 W2 skip: no candle trigger"},
      // ratios
      {"W4 retrace", s20_entry_w4, a, 118, 45, 1, {}, "S20 W4 skip: retrace 12.5% outside [38.2%, 61.8%]"},
      {"W3 extension 1.6", s20_entry_w3, {100, 110, 104, 116, 112, 118}, 115, 75, 1, {},
       "S20 W3 skip: extension 1.60× < 1.62×"},
      {"W5 expansion", s20_entry_w5, a, 124, 75, 1, {}, "S20 W5 skip: expansion 1.30× outside [0.62, 1.00]"},
      {"WA retrace", s20_entry_wa, a, 124, 50, 1, {}, "S20 WA skip: retrace 7.7% outside [50%, 70%]"},
      {"WB retrace", s20_entry_wb, {100, 110, 104, 120, 112, 125}, 123, 60, 1, {},
       "S20 WB skip: retrace 80.0% outside [50%, 78.60000000000001%]", WaveDirection::Bullish, abc},
      {"WB without a correction", s20_entry_wb, a, 120, 60, 1, {}, "S20 WB skip: no correction with ≥2 pivots"},
      {"WB with one correction point", s20_entry_wb, a, 120, 60, 50, {}, "S20 WB skip: no correction with ≥2 pivots",
       WaveDirection::Bullish, {abc[0]}},
      // RSI bands
      {"W4 band", s20_entry_w4, {100, 110, 104, 120, 112, 118}, 112, 50.5, 1, {},
       "S20 W4 skip: RSI 50.5 outside [40, 50] for Bullish"},
      {"W2 sell band", s20_entry_w2, {120, 110, 116, 100, 106, 95}, 117, 50, 1, {},
       "S20 W2 skip: RSI 50.0 outside [70, 100] for Bearish", WaveDirection::Bearish},
      {"W4 sell band", s20_entry_w4, {120, 110, 116, 100, 106, 95}, 108, 61, 1, {},
       "S20 W4 skip: RSI 61.0 outside [50, 60] for Bearish", WaveDirection::Bearish},
      {"W3 band", s20_entry_w3, b, 119, 50, 1, {}, "S20 W3 skip: RSI 50.0 outside [70, 80] for Bearish fade"},
      {"W3 buy band on a Bearish impulse", s20_entry_w3, {120, 110, 116, 100, 106, 95}, 101, 31, 1, {},
       "S20 W3 skip: RSI 31.0 outside [20, 30] for Bullish fade", WaveDirection::Bearish},
      {"WA band", s20_entry_wa, a, 118, 65, 1, {}, "S20 WA skip: RSI 65.0 outside [40, 60]"},
      {"WB band", s20_entry_wb, a, 120, 50, 1, {}, "S20 WB skip: RSI 50.0 outside [55, 70]", WaveDirection::Bullish,
       abc},
      // roll-over
      {"W3 not rolled over", s20_entry_w3, b, 121, 75, 1, {},
       "S20 W3 skip: price 121.00 hasn't rolled over from W3 120.00"},
      {"W3 exactly at W3", s20_entry_w3, b, 120, 75, 1, {},
       "S20 W3 skip: price 120.00 hasn't rolled over from W3 120.00"},
      {"W5 not rolled over", s20_entry_w5, c, 122, 75, 1, {},
       "S20 W5 skip: price 122.00 hasn't rolled over from W5 121.00"},
      // triggers
      {"W2 trigger", s20_entry_w2, a, 105, 25, 1, {}, "S20 W2 skip: no candle trigger"},
      {"W4 trigger", s20_entry_w4, a, 112, 45, 1, {}, "S20 W4 skip: no candle trigger"},
      {"W3 trigger", s20_entry_w3, b, 119, 75, 1, {}, "S20 W3 skip: no candle trigger"},
      {"W5 trigger", s20_entry_w5, c, 120, 75, 1, {}, "S20 W5 skip: no candle trigger"},
      {"WA trigger", s20_entry_wa, a, 118, 50, 1, {}, "S20 WA skip: no candle trigger"},
      {"WB trigger", s20_entry_wb, a, 120, 60, 1, {}, "S20 WB skip: no candle trigger", WaveDirection::Bullish, abc},
      // sweeps
      {"W2 sweep", s20_entry_w2, a, 105, 25, 1, no_candle,
       "S20 W2 skip: no sweep+recovery at 70% level 103.00 (lookback 5)"},
      {"W4 sweep", s20_entry_w4, a, 112, 45, 1, no_candle, "S20 W4 skip: no sweep+recovery at 70% level 108.80"},
      {"W3 sweep", s20_entry_w3, b, 119, 75, 1, no_candle, "S20 W3 skip: no sweep+recovery at W3 120.00"},
      {"W5 sweep", s20_entry_w5, c, 120, 75, 1, no_candle, "S20 W5 skip: no sweep+recovery at W5 121.00"},
      {"WA sweep", s20_entry_wa, a, 118, 50, 1, no_candle, "S20 WA skip: no sweep+recovery at 70% of W4→W5 (121.10)"},
      {"WB sweep", s20_entry_wb, a, 120, 60, 1, no_candle, "S20 WB skip: no sweep+recovery at WB 121.00",
       WaveDirection::Bullish, abc},
  };
  for (const auto& row : rows) {
    const auto candles = at_price(row.close);
    S20Inputs in = t::rule_inputs(candles, t::impulse(row.prices, {0, 1, 2, 3, 4, 5}, row.direction), row.rsi, row.atr,
                                  row.switches);
    // Harmless for the rows without a correction: the default is an empty list.
    in.correction = row.correction;
    t::expect_signal(row.rule(in), t::skip(row.close, row.expected), row.name);
  }
}

// A leg of six rising bars has one swing point (its open end): not an
// impulse, not a clear wave A.
TEST(S20Rules, SubStructure) {
  std::vector<t::Ohlc> rows;
  for (int i = 0; i < 6; ++i) rows.push_back({100.0 + i, 101.0 + i, 100.5 + i, 100.9 + i});
  // Four flat bars at 119 bring the list to ten and set the price the rules see, just below the W3
  // and W5 pivots, so that the roll-over check passes.
  for (int i = 0; i < 4; ++i) rows.push_back({119, 119, 119, 119});
  const auto candles = t::ohlc(rows);
  // These counts are what the table rests on. Asserting them first stops the test here if the
  // swing counting changes, instead of letting the rule rows fail with misleading texts.
  ASSERT_EQ(count_sub_pivots(candles, candles.size(), 0, 4), 1u);
  ASSERT_EQ(count_sub_pivots(candles, candles.size(), 0, 3), 0u);
  ASSERT_EQ(count_sub_pivots(candles, candles.size(), 0, 5), 1u);

  struct Row {
    const char* name;
    Rule rule;
    std::array<double, 6> prices;
    std::array<std::uint64_t, 6> bars;
    double rsi;
    S20Switches switches;
    std::string expected;
    std::vector<WavePivot> correction{};
  };
  const S20Switches no_candle{.candle = false};
  // With the sub-structure switch off as well, the same W3 leg runs on to the sweep check. That
  // shows the earlier hold came from the leg's shape alone.
  const S20Switches neither{.candle = false, .substructure = false};
  const std::array<double, 6> w3{100, 110, 104, 120, 112, 118};
  const std::array<double, 6> w5{100, 110, 104, 120, 112, 121};
  const std::array<double, 6> wb{100, 110, 104, 120, 112, 125};
  // The six-bar leg 0 .. 5 has one sub-pivot and is refused; 0 .. 4 also has one, but at five bars
  // it is too short for the W3 test. Bars outside the leg under test are set so that the other
  // legs are too short or lie past the list. Wave A starts at W5's bar 0: ending on bar 4 it has
  // one swing and fails, ending on bar 3 it has none and passes, because zero means nothing could
  // be measured. Rows that pass end at the sweep check.
  const Row table[] = {
      {"W3: W0 -> W1 over bars 0 .. 5", s20_entry_w3, w3, {0, 5, 6, 7, 8, 9}, 75, no_candle,
       "S20 W3 skip: W0→W1 leg sub-structure not impulsive (1 sub-pivots)"},
      {"W3: a leg of five bars is not tested", s20_entry_w3, w3, {0, 4, 6, 7, 8, 9}, 75, no_candle,
       "S20 W3 skip: no sweep+recovery at W3 120.00"},
      {"W3 without the switch", s20_entry_w3, w3, {0, 5, 6, 7, 8, 9}, 75, neither,
       "S20 W3 skip: no sweep+recovery at W3 120.00"},
      {"W5: W0 -> W1", s20_entry_w5, w5, {0, 5, 6, 7, 8, 9}, 75, no_candle,
       "S20 W5 skip: W0→W1 sub-structure not impulsive (1 sub-pivots)"},
      {"W5: W2 -> W3", s20_entry_w5, w5, {0, 0, 0, 5, 8, 9}, 75, no_candle,
       "S20 W5 skip: W2→W3 sub-structure not impulsive (1 sub-pivots)"},
      {"W5: a leg reaching bar n is not tested", s20_entry_w5, w5, {0, 10, 10, 10, 10, 10}, 75, no_candle,
       "S20 W5 skip: no sweep+recovery at W5 121.00"},
      {"WB: one swing in wave A", s20_entry_wb, wb, {0, 0, 0, 0, 0, 0}, 60, no_candle,
       "S20 WB skip: WA leg sub-structure unclear (1 sub-pivots, expected 2-6)",
       {{113, 4, ElliottLabel::WA, false}, {121, 9, ElliottLabel::WB, true}}},
      {"WB: no swing to measure passes", s20_entry_wb, wb, {0, 0, 0, 0, 0, 0}, 60, no_candle,
       "S20 WB skip: no sweep+recovery at WB 121.00",
       {{113, 3, ElliottLabel::WA, false}, {121, 9, ElliottLabel::WB, true}}},
  };
  for (const auto& row : table) {
    S20Inputs in = t::rule_inputs(candles, t::impulse(row.prices, row.bars), row.rsi, 1, row.switches);
    in.correction = row.correction;
    t::expect_signal(row.rule(in), t::skip(119, row.expected), row.name);
  }
}

// 201 bars from a close of 2000 to 1990: a 0.5 % fall over 200 bars.
TEST(S20Rules, TrendFilter) {
  // The middle bars sit at 1995 and do not matter for the result: the trend compares the last
  // close with the one 200 bars earlier. That needs 201 bars, which is why a count of 200 goes
  // untested.
  const auto series = [](std::size_t count, double first, double last) {
    std::vector<t::Ohlc> rows(count, t::Ohlc{1995, 1995, 1995, 1995});
    rows.front() = {first, first, first, first};
    rows.back() = {last, last, last, last};
    return t::ohlc(rows);
  };
  struct Row {
    const char* name;
    std::vector<qz::core::Candle> candles;
    bool trend;
    WaveDirection direction;
    std::array<double, 6> prices;
    std::string expected;
  };
  const std::array<double, 6> up{2000, 2020, 2005.5, 2030, 2020, 2040};
  const std::array<double, 6> down{2020, 2000, 2014.5, 1990, 2000, 1980};
  // The change is (1990 - 2000) / 2000 = -0.5 %, beyond the limit of 0.3 %; 1994 gives exactly
  // -0.3 % and is let through. These closes also fail the retrace, (2020 - 1990) / 20 = 150 %, so
  // the text tells which check came first: the trend is tested before the ratio, and a row that
  // passes it stops there.
  const Row rows[] = {
      {"a buy against the fall", series(201, 2000, 1990), true, WaveDirection::Bullish, up,
       "S20 W2 skip: Bullish trade rejected — 200-bar trend bearish (-0.50%)"},
      {"200 bars: no trend test", series(200, 2000, 1990), true, WaveDirection::Bullish, up,
       "S20 W2 skip: retrace 150.0% outside [50%, 78%]"},
      {"the switch off", series(201, 2000, 1990), false, WaveDirection::Bullish, up,
       "S20 W2 skip: retrace 150.0% outside [50%, 78%]"},
      {"a sell against the rise", series(201, 2000, 2010), true, WaveDirection::Bearish, down,
       "S20 W2 skip: Bearish trade rejected — 200-bar trend bullish (+0.50%)"},
      {"a fall of exactly 0.3 % is allowed", series(201, 2000, 1994), true, WaveDirection::Bullish, up,
       "S20 W2 skip: retrace 130.0% outside [50%, 78%]"},
  };
  for (const auto& row : rows) {
    const auto in = t::rule_inputs(row.candles, t::impulse(row.prices, {0, 1, 2, 3, 4, 5}, row.direction), 25, 1,
                                   {.trend = row.trend});
    t::expect_signal(s20_entry_w2(in), t::skip(row.candles.back().close, row.expected), row.name);
  }
  // Every rule runs the same test.
  const auto falling = series(201, 2000, 1990);
  // The trend is held against the side of the trade, not of the impulse. Fading a Bearish impulse
  // means buying, so a falling market rejects it even though the impulse points the same way.
  const auto bearish_fade = t::rule_inputs(falling, t::impulse(down, {0, 1, 2, 3, 4, 5}, WaveDirection::Bearish), 25,
                                           1, {.trend = true});
  auto in = bearish_fade;
  // The extension becomes (2020 - 1960) / 20 = 3, well past the limit of 1.62, and the close of
  // 1990 is now clear of W3. With W3 left at 1990 the extension would be 1.5 and the price would
  // sit exactly on the pivot.
  in.pivots[3].price = 1960;  // W3 3 x W1
  in.pivots[2].price = 2010;
  EXPECT_EQ(s20_entry_w3(in).reason, "S20 W3 skip: Bullish trade rejected — 200-bar trend bearish (-0.50%)");
}

// A NaN close fails a ratio or the roll-over in every rule.
TEST(S20Rules, NanCloseHolds) {
  auto bars = t::w2_bars();
  bars.back().close = std::numeric_limits<double>::quiet_NaN();
  const auto candles = t::ohlc(bars);
  const std::vector<WavePivot> abc{{2012, 6, ElliottLabel::WA, false}, {2018, 7, ElliottLabel::WB, true}};
  struct Row {
    Rule rule;
    double rsi;  // inside the rule's band
    std::string expected;
  };
  // A comparison with NaN is false, so a check written as "reject if below or above" would let it
  // through. These texts hold the rules to the other form, where a value has to prove that it is
  // inside. W3 and W5 have ratios taken from pivots alone, so for them the roll-over is the first
  // check to see the price.
  const Row rows[] = {
      {s20_entry_w2, 25, "S20 W2 skip: retrace NaN% outside [50%, 78%]"},
      {s20_entry_w4, 45, "S20 W4 skip: retrace NaN% outside [38.2%, 61.8%]"},
      {s20_entry_w3, 75, "S20 W3 skip: price NaN hasn't rolled over from W3 2020.18"},
      {s20_entry_w5, 75, "S20 W5 skip: price NaN hasn't rolled over from W5 2021.00"},
      {s20_entry_wa, 50, "S20 WA skip: retrace NaN% outside [50%, 70%]"},
      {s20_entry_wb, 60, "S20 WB skip: retrace NaN% outside [50%, 78.60000000000001%]"},
  };
  for (const auto& row : rows) {
    // With the candle, sweep and sub-structure switches off and the RSI inside the band, those
    // later checks cannot produce the hold in place of the NaN price.
    S20Inputs in = t::rule_inputs(candles, t::impulse({2000, 2010, 2004, 2020.18, 2012, 2021}, {0, 1, 2, 3, 4, 5}),
                                  row.rsi, 1, {.candle = false, .sweep = false, .substructure = false});
    in.correction = abc;
    const auto s = row.rule(in);
    EXPECT_EQ(s.action, qz::core::SignalAction::Hold) << t::describe(s);
    // The hold passes the NaN close on as its price; isnan is needed because NaN does not equal
    // itself.
    EXPECT_TRUE(std::isnan(s.price)) << t::describe(s);
    EXPECT_EQ(s.reason, row.expected);
  }
}

}  // namespace
