/*
 * Runs ScalpingStrategy on flat minute candles whose last two closes are chosen so that the EMA,
 * RSI, ATR and five-minute values can be worked out by hand. The basic fixture yields a buy;
 * variants in time, length, price or parameters stop the analysis at other steps, and a mirrored
 * series gives the sell side. Signals are compared as text, the metadata by key count and value.
 * scalp_ema_series is tested apart at the end.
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

// Flat one-minute candles ending at `last`: the first 500 at `early`, the rest
// at `body` but for the second-last at `dip` and the last at `close1`. With
// the defaults (fixture S) the last minute crosses the EMAs upwards while
// the M5 EMA still lags below the newest closed M5 close.
std::vector<Candle> fixture(std::size_t n = 1026, std::int64_t last = t::at(12, 3), double early = 2340,
                            double body = 2350, double dip = 2349, double close1 = 2352) {
  // n must be at least 2. For 1026 candles, 0 to 499 hold `early`, 500 to 1023 `body`, 1024 the
  // dip and 1025 the last close; up to 502 candles, no `body` is left.
  auto c = t::flat_minutes(n, last, body);
  // One price in all four fields gives a candle no range of its own, so true range comes only from
  // the jump between closes.
  const auto set = [](Candle& k, double x) { k.open = k.high = k.low = k.close = x; };
  for (std::size_t i = 0; i < std::min<std::size_t>(500, n); ++i) set(c[i], early);
  set(c[n - 2], dip);
  set(c[n - 1], close1);
  return c;
}

// The same series with its last candle at hour:minute.
std::vector<Candle> ending_at(int hour, int minute) { return fixture(1026, t::at(hour, minute)); }

Signal run(const std::vector<Candle>& candles, const ParamMap& overrides = {}) {
  return t::through_defaults(ScalpingStrategy{}, candles, overrides);
}

// After the dip EMA9 is 2349.8 and EMA21 2349.90909; the close of 2352 lifts them by 0.2 x 2.2 and
// 2.09091 / 11, so the fast one crosses. The stop is 5 pips of 0.1 below 2352, the target 5 x 2
// pips above. The minutes up to 12:03 close 205 five-minute bars: the EMA200 seed averages 100 at
// 2340 and 100 at 2350 to 2345, and five more at 2350 bring 2345.24385.
const std::string kBuy =
    "buy 2352 sl=2351.5000 tp=2353.0000 conf=0.7000 SCALP/A | EMA9/21 bull cross (f 2350.24000 > s 2350.09917), "
    "RSI(7) 77.8 > 50, M5 close 2350.00000 > M5 EMA200 2345.24385";

TEST(Scalping, FixtureSBuys) {
  const Signal s = run(fixture());
  EXPECT_EQ(t::describe(s), kBuy + " +meta");
  const auto& m = *s.metadata;
  EXPECT_EQ(m.size(), 12u) << m.dump();
  EXPECT_EQ(m.at("strategy_family"), "scalping");
  // Wilder smoothing over 7: the dip leaves an average loss of 1 / 7, which the next bar cuts to 6
  // / 49 while the average gain becomes 3 / 7. The ratio 3.5 gives 100 - 100 / 4.5 = 77.78.
  EXPECT_NEAR(m.at("rsi_current").get<double>(), 77.78, 0.005);
  // Of the last 14 true ranges only the final two are not 0: 1 for the dip and 3 for the rise to
  // 2352. Their plain mean is 4 / 14.
  EXPECT_NEAR(m.at("atr").get<double>(), 4.0 / 14.0, 1e-9);
  EXPECT_NEAR(m.at("ema_fast_current").get<double>(), 2350.24, 5e-6);
  EXPECT_NEAR(m.at("ema_slow_current").get<double>(), 2350.09917, 5e-6);
  EXPECT_EQ(m.at("m5_close"), 2350.0);
  EXPECT_NEAR(m.at("m5_ema").get<double>(), 2345.24385, 5e-6);
  EXPECT_EQ(m.at("pip_size"), 0.1);
  EXPECT_EQ(m.at("sl_pips"), 5.0);
  EXPECT_EQ(m.at("tp_pips"), 10.0);
  // A JSON 5 equals 5.0, so the number type needs a check of its own.
  EXPECT_TRUE(m.at("sl_pips").is_number_float());
  EXPECT_EQ(m.at("rsi_series_tail_start"), 526);
  EXPECT_TRUE(m.at("rsi_series_tail_start").is_number_integer());
  const auto& tail = m.at("rsi_series_tail");
  ASSERT_EQ(tail.size(), 500u);
  EXPECT_EQ(tail.back(), m.at("rsi_current"));
  EXPECT_EQ(tail.front(), 100.0) << "a flat stretch reads 100";
}

TEST(Scalping, EmptyMapEqualsDefaults) {
  const ScalpingStrategy s;
  const auto candles = fixture();
  EXPECT_EQ(s.analyze(candles, {}), s.analyze(candles, s.default_params()));
  EXPECT_EQ(s.default_params(),
            (ParamMap{{"ema_fast", 9},
                      {"ema_slow", 21},
                      {"rsi_period", 7},
                      {"rsi_threshold", 50},
                      {"m5_ema_period", 200},
                      {"sl_pips", 5},
                      {"rr_ratio", 2},
                      {"session_gate", 1},
                      {"session_start_utc", 7},
                      {"session_end_utc", 17},
                      {"long_enabled", 1},
                      {"short_enabled", 1}}));
}

// Every step that ends the analysis, in the order the steps run, with the
// metadata each outcome carries (0: none, 7: a skip, 12: a decision).
TEST(Scalping, Outcomes) {
  struct Row {
    const char* name;
    std::function<std::vector<Candle>()> candles;
    ParamMap params;
    std::string expected;
    std::size_t keys;
  };
  const auto s = [] { return fixture(); };
  const std::string hold = "hold 2352 sl=- tp=- conf=0.4000 SCALP/- | ";
  const std::string buy_2352 = "buy 2352 sl=2351.5000 tp=2353.0000 conf=0.7000 SCALP/A | ";
  // Ending at 23:40 or 6:00, the last candle opens a new five-minute bucket, so the bar before it
  // closes on the dip at 2349. After its seed of 2345 the EMA takes four steps towards 2350 and
  // one towards 2349, which gives 2345.23390.
  const std::string kBuyDipClosesM5 =
      buy_2352 +
      "EMA9/21 bull cross (f 2350.24000 > s 2350.09917), RSI(7) 77.8 > 50, M5 close 2349.00000 > M5 EMA200 2345.23390";
  // Where two rules would both hold, the text shows which runs first: with a flat M5 and an RSI of
  // 100, a threshold of 100 lets the RSI rule answer, and 99.9 the M5 rule. At 16:59 the last
  // bucket has its fifth minute, yet the buy still reads an M5 close of 2350, as the bucket of the
  // last candle does not count as closed. The two minimums fit 5 x 200 + 21 + 5 = 1026 and 5 x 200
  // + 30 + 5 = 1035.
  const Row rows[] = {
      {"1,025 candles", [] { return fixture(1025); }, {},
       "invalid: Scalping: need at least 1026 candles for M5 EMA(200) + warmup, got 1025", 0},
      {"the RSI period enters the minimum when larger", s, {{"rsi_period", 30}},
       "invalid: Scalping: need at least 1035 candles for M5 EMA(200) + warmup, got 1026", 0},
      {"an enormous M5 period saturates", s, {{"m5_ema_period", 1e300}},
       "invalid: Scalping: need at least 18446744073709551615 candles for M5 EMA(18446744073709551615) + warmup, "
       "got 1026",
       0},
      {"17:00 is past the session", [] { return ending_at(17, 0); }, {},
       "hold 2352 sl=- tp=- conf=0.4000 SCALP/- | scalp skip: outside session (17:00 UTC, allowed 07-17)", 7},
      {"start = end is an empty window", s, {{"session_start_utc", 7}, {"session_end_utc", 7}},
       hold + "scalp skip: outside session (12:00 UTC, allowed 07-07)", 7},
      {"a wrapping window leaves 06:00 out", [] { return ending_at(6, 0); },
       {{"session_start_utc", 22}, {"session_end_utc", 5}},
       hold + "scalp skip: outside session (6:00 UTC, allowed 22-05)", 7},
      {"hours print saturated", s, {{"session_start_utc", 1e10}, {"session_end_utc", 5}},
       hold + "scalp skip: outside session (12:00 UTC, allowed 4294967295-05)", 7},
      {"ema_fast 0", s, {{"ema_fast", 0}}, hold + "scalp skip: insufficient EMA history", 7},
      {"ema_fast beyond the candles (it is not in the minimum)", s, {{"ema_fast", 1026}},
       hold + "scalp skip: insufficient EMA history", 7},
      {"rsi_period 0", s, {{"rsi_period", 0}}, hold + "scalp skip: RSI not yet seeded", 7},
      {"candles 30 s apart close too few M5 bars",
       [] {
         auto c = fixture();
         for (std::size_t i = 0; i < c.size(); ++i) {
           // Half-minute steps make the series start at 03:30:30, so only the buckets 03:30 to
           // 11:55 are closed, 102 of them, although the number of candles passes the minimum.
           c[i].time = qz::core::from_unix(t::at(12, 3) - 30 * static_cast<std::int64_t>(c.size() - 1 - i));
         }
         return c;
       },
       {}, hold + "scalp skip: only 102 closed M5 bars, need 200", 7},
      {"m5_ema_period 0", s, {{"m5_ema_period", 0}}, hold + "scalp skip: M5 EMA computation failed", 7},
      {"long disabled", s, {{"long_enabled", 0}}, hold + "scalp hold: side disabled", 12},
      {"short disabled does not stop a buy", s, {{"short_enabled", 0}}, kBuy, 12},
      {"RSI not above the threshold", s, {{"rsi_threshold", 100}}, hold + "scalp hold: bull cross but RSI ≤ threshold",
       12},
      {"M5 flat: no uptrend", [] { return fixture(1026, t::at(12, 3), 2350); }, {},
       hold + "scalp hold: bull cross but M5 not in uptrend", 12},
      {"EMAs equal before the last bar still cross; RSI exactly 100",
       [] { return fixture(1026, t::at(12, 3), 2350, 2350, 2350, 2351); }, {{"rsi_threshold", 100}},
       "hold 2351 sl=- tp=- conf=0.4000 SCALP/- | scalp hold: bull cross but RSI ≤ threshold", 12},
      {"... and with the RSI above the threshold the flat M5 holds",
       [] { return fixture(1026, t::at(12, 3), 2350, 2350, 2350, 2351); }, {{"rsi_threshold", 99.9}},
       "hold 2351 sl=- tp=- conf=0.4000 SCALP/- | scalp hold: bull cross but M5 not in uptrend", 12},
      {"no cross", [] { return fixture(1026, t::at(12, 3), 2350, 2350, 2350, 2350); }, {},
       "hold 2350 sl=- tp=- conf=0.4000 SCALP/- | scalp hold: no EMA cross on this bar", 12},
      {"16:59 is inside", [] { return ending_at(16, 59); }, {}, kBuy, 12},
      // Ending on a bucket's first minute, the dip closes the newest M5 bar.
      {"23:40 is inside a wrapping window", [] { return ending_at(23, 40); },
       {{"session_start_utc", 22}, {"session_end_utc", 5}}, kBuyDipClosesM5, 12},
      {"no session gate", [] { return ending_at(6, 0); }, {{"session_gate", 0}}, kBuyDipClosesM5, 12},
      {"the threshold prints rounded", s, {{"rsi_threshold", 49.6}},
       buy_2352 +
           "EMA9/21 bull cross (f 2350.24000 > s 2350.09917), RSI(7) 77.8 > 50, M5 close 2350.00000 > M5 EMA200 "
           "2345.24385",
       12},
  };
  for (const auto& row : rows) {
    const Signal sig = run(row.candles(), row.params);
    EXPECT_EQ(t::describe(sig), row.expected + (row.keys > 0 ? " +meta" : "")) << row.name;
    EXPECT_EQ(sig.metadata ? sig.metadata->size() : 0u, row.keys) << row.name;
    // A skip carries a tail of full length even when the RSI period is 0 and its entries are null.
    if (row.keys == 7) {
      EXPECT_TRUE(sig.metadata->at("m5_ema").is_null()) << row.name;
      EXPECT_EQ(sig.metadata->at("rsi_series_tail").size(), 500u) << row.name;
    }
  }
}

TEST(Scalping, SkipMetadata) {
  // Before the M5 step there is no M5 close to report.
  Signal s = run(ending_at(17, 0));
  auto m = *s.metadata;
  EXPECT_TRUE(m.at("m5_close").is_null());
  EXPECT_TRUE(m.at("m5_ema").is_null());
  EXPECT_NEAR(m.at("rsi_current").get<double>(), 77.78, 0.005) << "the RSI is read before the session gate";
  EXPECT_NEAR(m.at("atr").get<double>(), 4.0 / 14.0, 1e-9);
  EXPECT_EQ(m.at("rsi_series_tail_start"), 526);
  EXPECT_EQ(m.at("strategy_family"), "scalping");

  // By this step the five-minute bars are built, so the skip can report the newest close although
  // the average failed.
  s = run(fixture(), {{"m5_ema_period", 0}});
  EXPECT_EQ(s.metadata->at("m5_close"), 2350.0);
  EXPECT_TRUE(s.metadata->at("m5_ema").is_null());

  // The RSI's own warm-up shows as nulls in the tail; an RSI period of 0
  // leaves every entry and the current value null.
  s = run(fixture(), {{"rsi_period", 0}});
  EXPECT_TRUE(s.metadata->at("rsi_current").is_null());
  EXPECT_TRUE(s.metadata->at("rsi_series_tail").back().is_null());
}

// The tail is the newest 500 RSI entries, its start index the first one's
// bar; with fewer than 500 candles the whole series from 0.
TEST(Scalping, RsiTail) {
  struct Row {
    std::size_t n;
    std::size_t start;
    std::size_t size;
    std::size_t leading_nulls;
  };
  // The first RSI over 7 needs seven changes, so bars 0 to 6 are null. Cutting the oldest bar of
  // 501 leaves six of them, and a tail from bar 526 has none.
  const Row rows[] = {{500, 0, 500, 7}, {501, 1, 500, 6}, {1026, 526, 500, 0}, {300, 0, 300, 7}};
  for (const auto& row : rows) {
    // The default M5 period asks for 1026 candles; 50 lets the short rows past that check.
    const Signal s = run(fixture(row.n), {{"m5_ema_period", 50}});
    ASSERT_TRUE(s.metadata) << row.n << ": " << t::describe(s);
    const auto& m = *s.metadata;
    EXPECT_EQ(m.at("rsi_series_tail_start"), row.start) << row.n;
    const auto& tail = m.at("rsi_series_tail");
    ASSERT_EQ(tail.size(), row.size) << row.n;
    std::size_t nulls = 0;
    while (nulls < tail.size() && tail[nulls].is_null()) ++nulls;
    EXPECT_EQ(nulls, row.leading_nulls) << row.n;
  }
}

TEST(Scalping, ForexScale) {
  // The parameters are the defaults, yet the pip is 0.0001 here against 0.1 near 2350. Five pips
  // below 1.0850 is 1.0845 and ten above is 1.0860. The rise is six times the dip, so the RSI
  // ratio is (6 / 7) / (6 / 49) = 7 and the RSI 100 - 100 / 8 = 87.5.
  const Signal s = run(fixture(1026, t::at(12, 3), 1.0840, 1.0845, 1.0844, 1.0850));
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.signal->action, SignalAction::Buy) << t::describe(s);
  EXPECT_NEAR(*s.signal->stop_loss, 1.0845, 1e-12);
  EXPECT_NEAR(*s.signal->take_profit, 1.0860, 1e-12);
  EXPECT_NE(s.signal->reason.find("RSI(7) 87.5 > 50"), std::string::npos) << s.signal->reason;
  EXPECT_EQ(s.metadata->at("pip_size"), 0.0001);
}

// The mirror image of fixture S sells; its holds name the bear side.
TEST(Scalping, MirrorSells) {
  // Prices are reflected about 2350: 2340 to 2360, 2349 to 2351, 2352 to 2348. The RSI becomes 100
  // - 77.8, and the EMAs lie as far from 2350 on the other side. An `early` of 2340 keeps the bear
  // cross but puts the M5 close above its EMA, which bars the sell.
  const auto down = [](double early) { return fixture(1026, t::at(12, 3), early, 2350, 2351, 2348); };
  const std::string hold = "hold 2348 sl=- tp=- conf=0.4000 SCALP/- | scalp hold: ";
  struct Row {
    const char* name;
    double early;
    ParamMap params;
    std::string expected;
  };
  const Row rows[] = {
      {"sell", 2360, {},
       "sell 2348 sl=2348.5000 tp=2347.0000 conf=0.7000 SCALP/A | EMA9/21 bear cross (f 2349.76000 < s 2349.90083), "
       "RSI(7) 22.2 < 50, M5 close 2350.00000 < M5 EMA200 2354.75615 +meta"},
      {"short disabled", 2360, {{"short_enabled", 0}}, hold + "side disabled +meta"},
      {"long disabled does not stop a sell", 2360, {{"long_enabled", 0}},
       "sell 2348 sl=2348.5000 tp=2347.0000 conf=0.7000 SCALP/A | EMA9/21 bear cross (f 2349.76000 < s 2349.90083), "
       "RSI(7) 22.2 < 50, M5 close 2350.00000 < M5 EMA200 2354.75615 +meta"},
      {"RSI not below the threshold", 2360, {{"rsi_threshold", 0}}, hold + "bear cross but RSI ≥ threshold +meta"},
      {"M5 rising: no downtrend", 2340, {}, hold + "bear cross but M5 not in downtrend +meta"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(t::describe(run(down(row.early), row.params)), row.expected) << row.name;
  }
}

// Stops that are not finite are left out; the metadata shows them as null.
TEST(Scalping, NonFiniteParameters) {
  // The target distance is sl_pips times rr_ratio, so an infinite stop takes the target with it,
  // while a NaN ratio further down loses only the target.
  Signal s = run(fixture(), {{"sl_pips", kInf}});
  EXPECT_EQ(s.signal->action, SignalAction::Buy);
  EXPECT_FALSE(s.signal->stop_loss);
  EXPECT_FALSE(s.signal->take_profit);
  EXPECT_TRUE(s.metadata->at("sl_pips").is_null());
  EXPECT_TRUE(s.metadata->at("tp_pips").is_null());

  s = run(fixture(), {{"rr_ratio", kNaN}});
  EXPECT_NEAR(*s.signal->stop_loss, 2351.5, 1e-9);
  EXPECT_FALSE(s.signal->take_profit);

  // A NaN threshold fails both RSI tests: the bull cross holds on its side rule.
  s = run(fixture(), {{"rsi_threshold", kNaN}});
  EXPECT_EQ(s.signal->reason, "scalp hold: side disabled");
}

TEST(ScalpEmaSeries, Table) {
  struct Row {
    std::vector<double> values;
    std::size_t period;
    std::vector<std::optional<double>> expected;
  };
  const std::vector<double> v{1, 2, 3, 4};
  // The first value is the mean of the first `period` inputs, and later ones move by 2 / (period +
  // 1) of the gap: for period 3, (1 + 2 + 3) / 3 = 2, then 2 + (4 - 2) / 2 = 3. Entries before the
  // seed have no value; a period of 0 or one longer than the input leaves them all so, at the
  // input's length.
  const Row rows[] = {
      {v, 3, {std::nullopt, std::nullopt, 2.0, 3.0}},
      {v, 4, {std::nullopt, std::nullopt, std::nullopt, 2.5}},
      {v, 1, {1.0, 2.0, 3.0, 4.0}},
      {v, 0, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {v, 5, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {{}, 3, {}},
  };
  for (const auto& row : rows) {
    const auto got = scalp_ema_series(row.values, row.period);
    ASSERT_EQ(got.size(), row.expected.size()) << "period " << row.period;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // This has to hold before the values are compared, since both optionals are dereferenced
      // there.
      ASSERT_EQ(got[i].has_value(), row.expected[i].has_value()) << "period " << row.period << " entry " << i;
      if (got[i]) {
        EXPECT_NEAR(*got[i], *row.expected[i], 1e-12) << "period " << row.period << " entry " << i;
      }
    }
  }
}

}  // namespace
