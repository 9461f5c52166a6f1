/*
 * Drives the functions that turn three finished frame answers (H1, M5, M1) into one trade
 * decision, using hand-built signals instead of candles. Small builders make the signals; table
 * tests then pin the session, setup and bias classifiers, and the merge test uses those same
 * classifiers to build the metadata it expects, so a classifier error must be caught by its own
 * table. The merge either passes M5's trade on, with its reason and confidence adjusted, or
 * answers with a hold whose reason names the gate. The last tests check which numbers from H1's
 * metadata are written into the parameter maps of M5 and M1.
 */
#include "qz_indicators/elliott_wave/multi_tf_gates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qz::indicators::testing::inline mtf_gate_rows {

using core::Signal;
using core::SignalAction;
using core::TradeSignal;

// Second of the UTC day, so at(6, 30) is 6 * 3600 + 30 * 60 = 23400. Arguments are not
// range-checked.
constexpr std::int64_t at(int h, int m, int s = 0) { return h * 3600 + m * 60 + s; }

// An argument left out leaves its key out of wave_count altogether rather than storing null, which
// lets a row test a missing trend or wave on its own.
Signal h1_count(std::optional<std::string> trend, std::optional<std::string> wave) {
  nlohmann::json count = nlohmann::json::object();
  if (trend) count["trend"] = *trend;
  if (wave) count["current_wave"] = *wave;
  return Signal{.signal = TradeSignal{.action = SignalAction::Hold, .price = 1, .reason = "h1"},
                .metadata = nlohmann::json{{"wave_count", count}, {"atr", 2.5}},
                .valid = true};
}

// Has no metadata at all, whereas h1_count without arguments still carries an empty wave_count.
// Both must read as an unclear bias.
Signal bare_h1() {
  return Signal{.signal = TradeSignal{.action = SignalAction::Hold, .price = 1, .reason = "h1"}, .valid = true};
}

// Without a setup label the kind has to come from the reason text. Stop and target are the same
// numbers for a buy, a sell or a hold, because the tests only check whether they are carried over.
// The price of 2000 differs from the 2001.5 given to the merge as the close, so the result shows
// which of the two was used.
Signal frame(SignalAction action, std::string reason, std::optional<std::string> setup = std::nullopt,
             std::optional<double> confidence = 0.7) {
  return Signal{.signal = TradeSignal{.action = action,
                                      .price = 2000,
                                      .reason = std::move(reason),
                                      .stop_loss = 1990,
                                      .take_profit = 2020,
                                      .confidence = confidence,
                                      .setup = std::move(setup)},
                .metadata = nlohmann::json{{"atr", 0.5}},
                .valid = true};
}

// The neutral M1 answer: it contradicts neither a buy nor a sell, so a row using it is decided by
// the other gates. Next to an M5 hold it counts as agreement.
Signal m1_hold() { return frame(SignalAction::Hold, "m1 hold"); }

// Well inside the London window of 07:00 to 12:30, so rows at this time are not decided by the
// session.
constexpr std::int64_t kLondon = at(9, 0);

// One merge case: the inputs first, then the expected action, reason and confidence.
struct Row {
  const char* name;
  std::int64_t second;
  Signal h1, m5, m1;
  SignalAction action;
  // Compared in full. Its beginning also selects the remaining checks: "Multi-TF:" marks a blocked
  // trade, "MTF [" one that passed.
  std::string reason;
  // Empty means the merged trade must have no confidence either, not that the check is skipped.
  std::optional<double> confidence;
};

}  // namespace qz::indicators::testing::inline mtf_gate_rows

namespace qz::indicators::testing {
namespace {

// Each window includes its first second and excludes its end: 12:29:59 is still London, 12:30:00
// is New York. The Asian window wraps around midnight, from 22:00 to 06:00, and off-hours come
// twice a day, 06:00 to 07:00 and 16:00 to 22:00.
TEST(MultiTfGates, SessionWindows) {
  const std::pair<std::int64_t, MtfSession> rows[] = {
      {at(0, 0), MtfSession::Asian},          {at(5, 59, 59), MtfSession::Asian},
      {at(6, 0), MtfSession::OffHours},       {at(6, 30), MtfSession::OffHours},
      {at(6, 59, 59), MtfSession::OffHours},  {at(7, 0), MtfSession::London},
      {at(12, 29, 59), MtfSession::London},   {at(12, 30), MtfSession::NewYork},
      {at(15, 59, 59), MtfSession::NewYork},  {at(16, 0), MtfSession::OffHours},
      {at(21, 59, 59), MtfSession::OffHours}, {at(22, 0), MtfSession::Asian},
      {at(23, 59, 59), MtfSession::Asian},
  };
  for (const auto& [second, session] : rows) EXPECT_EQ(mtf_session(second), session) << second;
}

// A label wins over the reason, even an unlisted one: "S12" with reason "S6 x" gives Other, not
// S6. Only without a label is the reason read, and there the space after the number matters, as
// "S5 flat" is S5 but "S5flat" is Other. The Fibonacci kind needs both the "Fib 61.8%" wording and
// "bounce".
TEST(MultiTfGates, SetupKindFromLabelOrReason) {
  const std::pair<TradeSignal, SetupKind> rows[] = {
      {TradeSignal{.reason = "EW W3 entry", .setup = "S1"}, SetupKind::S1},
      {TradeSignal{.reason = "S6 x", .setup = "S8"}, SetupKind::S8},
      {TradeSignal{.reason = "S6 x", .setup = "S12"}, SetupKind::Other},
      {TradeSignal{.reason = "S3 x", .setup = "S20"}, SetupKind::Other},
      {TradeSignal{.reason = "x", .setup = "S4"}, SetupKind::Other},
      {TradeSignal{.reason = "S6 fade"}, SetupKind::S6},
      {TradeSignal{.reason = "S3 zigzag"}, SetupKind::S3},
      {TradeSignal{.reason = "S5 flat"}, SetupKind::S5},
      {TradeSignal{.reason = "S5flat"}, SetupKind::Other},
      {TradeSignal{.reason = "EW W3 entry at 61.8%"}, SetupKind::S1},
      {TradeSignal{.reason = "EW W5 entry after W4"}, SetupKind::S2},
      {TradeSignal{.reason = "Fib 61.8% bounce at 2000"}, SetupKind::S7},
      {TradeSignal{.reason = "Fib 61.8% hold"}, SetupKind::Other},
      {TradeSignal{.reason = "A Fib bounce"}, SetupKind::Other},
  };
  for (const auto& [trade, kind] : rows) EXPECT_EQ(setup_kind(trade), kind) << trade.reason;
}

// A corrective wave letter outranks the trend, so Bullish with WB is a correction, and WC needs no
// trend at all. An unknown trend word or missing data gives Unclear instead of failing.
TEST(MultiTfGates, BiasFromH1Count) {
  const std::pair<Signal, HtfBias> rows[] = {
      {h1_count("Bullish", "W3"), HtfBias::Bullish},
      {h1_count("Bearish", "W1"), HtfBias::Bearish},
      {h1_count("Bullish", "WB"), HtfBias::AbcCorrection},
      {h1_count(std::nullopt, "WC"), HtfBias::AbcCorrection},
      {h1_count("Sideways", "W2"), HtfBias::Unclear},
      {h1_count(std::nullopt, std::nullopt), HtfBias::Unclear},
      {bare_h1(), HtfBias::Unclear},
  };
  for (const auto& [h1, bias] : rows) EXPECT_EQ(htf_bias(h1), bias) << bias_text(bias);
}

// Every blocked row fails for a single cause and would pass the other gates, so the expected
// reason identifies the gate under test. Keep that when adding rows, or the result will depend on
// the order of the gates.
TEST(MultiTfGates, GatesAndMerge) {
  // This H1 count and the S1 buy below agree with each other, so a row that uses both can only be
  // stopped by its time of day or by M1.
  const auto bull = h1_count("Bullish", "W3");
  const auto buy_s1 = frame(SignalAction::Buy, "EW W3 entry here", "S1");
  // Blocked rows expect a fixed confidence of 0.4. When M1 has the same action as M5, 0.7 becomes
  // 0.75, and 0.93 stops at the 0.95 cap instead of reaching 0.98. When M1 merely holds against a
  // trade, 0.7 stays as it is, but the cap still applies and brings 0.97 down to 0.95.
  const Row rows[] = {
      {"off hours at 06:30", at(6, 30), bull, buy_s1, m1_hold(), SignalAction::Hold,
       "Multi-TF: off-hours gate (16:00–22:00 UTC) — no new entries", 0.4},
      {"off hours at 16:00", at(16, 0), bull, buy_s1, m1_hold(), SignalAction::Hold,
       "Multi-TF: off-hours gate (16:00–22:00 UTC) — no new entries", 0.4},
      {"asian blocks S1", at(22, 0), bull, buy_s1, m1_hold(), SignalAction::Hold,
       "Multi-TF: Asian session gate blocks S1 (S6 only); M5 reason was: EW W3 entry here", 0.4},
      {"asian lets S6 through", at(3, 0), bull, frame(SignalAction::Buy, "S6 fade", "S6"), m1_hold(),
       SignalAction::Buy, "MTF [Asian/Bullish/S6]: S6 fade", 0.7},
      {"unclear blocks a buy", kLondon, bare_h1(), buy_s1, m1_hold(), SignalAction::Hold,
       "Multi-TF: H1 bias Unclear blocks M5 Buy (S1)", 0.4},
      {"S3 may go against the bias", at(13, 0), bull, frame(SignalAction::Sell, "S3 zz", "S3"), m1_hold(),
       SignalAction::Sell, "MTF [NewYork/Bullish/S3]: S3 zz", 0.7},
      {"S5 may not", kLondon, bull, frame(SignalAction::Sell, "S5 flat", "S5"), m1_hold(), SignalAction::Hold,
       "Multi-TF: H1 bias Bullish blocks M5 Sell (S5)", 0.4},
      {"S5 under a correction", kLondon, h1_count("Bullish", "WA"), frame(SignalAction::Sell, "S5 flat", "S5"),
       m1_hold(), SignalAction::Sell, "MTF [London/AbcCorrection/S5]: S5 flat", 0.7},
      {"other under a correction", kLondon, h1_count("Bearish", "WA"), frame(SignalAction::Sell, "S20 x", "S20"),
       m1_hold(), SignalAction::Hold, "Multi-TF: H1 bias AbcCorrection blocks M5 Sell (Other)", 0.4},
      {"aligned sell", kLondon, h1_count("Bearish", "W3"), frame(SignalAction::Sell, "S12 x", "S12"), m1_hold(),
       SignalAction::Sell, "MTF [London/Bearish/Other]: S12 x", 0.7},
      {"hold passes any bias", kLondon, bare_h1(), frame(SignalAction::Hold, "Monitoring"), m1_hold(),
       SignalAction::Hold, "MTF [London/Unclear/Other]: Monitoring", 0.75},
      {"S8 at H1 W0", kLondon, h1_count("Bullish", "W0"), frame(SignalAction::Buy, "S8 x", "S8"), m1_hold(),
       SignalAction::Hold, "Multi-TF: S8 blocked — H1 parent wave is W0, need W1/W3 or WA/WB/WC", 0.4},
      {"S8 without H1 wave", kLondon, h1_count("Bullish", std::nullopt), frame(SignalAction::Buy, "S8 x", "S8"),
       m1_hold(), SignalAction::Hold, "Multi-TF: S8 blocked — H1 parent wave is , need W1/W3 or WA/WB/WC", 0.4},
      {"S8 at H1 W3", kLondon, bull, frame(SignalAction::Buy, "S8 x", "S8"), m1_hold(), SignalAction::Buy,
       "MTF [London/Bullish/S8]: S8 x", 0.7},
      {"S8 at H1 WB passes under correction", kLondon, h1_count("Bullish", "WB"),
       frame(SignalAction::Hold, "S8 wait", "S8"), m1_hold(), SignalAction::Hold,
       "MTF [London/AbcCorrection/S8]: S8 wait", 0.75},
      {"M1 sell contradicts M5 buy", kLondon, bull, buy_s1, frame(SignalAction::Sell, "m1 sell"),
       SignalAction::Hold, "Multi-TF: M1 Sell contradicts M5 Buy; M5=EW W3 entry here, M1=m1 sell", 0.4},
      {"M1 buy contradicts M5 sell", kLondon, h1_count("Bearish", "W3"), frame(SignalAction::Sell, "s", "S1"),
       frame(SignalAction::Buy, "b"), SignalAction::Hold, "Multi-TF: M1 Buy contradicts M5 Sell; M5=s, M1=b", 0.4},
      {"M1 without trade reads as hold", kLondon, bull, buy_s1, Signal{.valid = true}, SignalAction::Buy,
       "MTF [London/Bullish/S1]: EW W3 entry here", 0.7},
      {"agreeing M1 caps at 0.95", kLondon, bull, frame(SignalAction::Buy, "b", "S1", 0.93),
       frame(SignalAction::Buy, "m1"), SignalAction::Buy, "MTF [London/Bullish/S1]: b", 0.95},
      {"held M1 lowers 0.97", kLondon, bull, frame(SignalAction::Buy, "b", "S1", 0.97), m1_hold(),
       SignalAction::Buy, "MTF [London/Bullish/S1]: b", 0.95},
      {"absent confidence stays absent", kLondon, bull, frame(SignalAction::Buy, "b", "S1", std::nullopt),
       frame(SignalAction::Buy, "m1"), SignalAction::Buy, "MTF [London/Bullish/S1]: b", std::nullopt},
  };
  for (const auto& row : rows) {
    // Adds the row's name to any failure below, since the assertions themselves don't print it.
    SCOPED_TRACE(row.name);
    const Signal out = merge_multi_tf(row.second, 2001.5, row.h1, row.m5, row.m1);
    ASSERT_TRUE(out.valid);
    // Guards the dereferences that follow. A fatal assertion leaves the whole test, so later rows
    // do not run after it fails.
    ASSERT_TRUE(out.signal);
    EXPECT_EQ(out.signal->action, row.action);
    EXPECT_EQ(out.signal->reason, row.reason);
    if (row.confidence) {
      ASSERT_TRUE(out.signal->confidence);
      // Compared with a tolerance because adding to 0.7 in binary floating point need not give
      // exactly 0.75.
      EXPECT_NEAR(*out.signal->confidence, *row.confidence, 1e-12);
    } else {
      EXPECT_FALSE(out.signal->confidence);
    }
    const MtfSession session = mtf_session(row.second);
    const HtfBias bias = htf_bias(row.h1);
    // Metadata is expected on blocked rows too, so a caller can see what each frame said.
    // Dereferencing M5's signal relies on every row giving M5 a trade; the case without one has
    // its own test below.
    EXPECT_EQ(out.metadata, assemble_multi_tf_signal(session, bias, setup_kind(*row.m5.signal), row.h1, row.m5, row.m1));
    const bool blocked = row.reason.starts_with("Multi-TF:");
    if (blocked) {
      // A blocked answer is a new hold at the latest close. It must not carry M5's stop, target or
      // label, which belong to the trade that was refused.
      EXPECT_EQ(out.signal->price, 2001.5);
      EXPECT_FALSE(out.signal->stop_loss);
      EXPECT_FALSE(out.signal->take_profit);
      EXPECT_FALSE(out.signal->setup);
    } else {
      // A pass keeps M5's trade apart from reason and confidence.
      EXPECT_EQ(out.signal->price, row.m5.signal->price);
      EXPECT_EQ(out.signal->stop_loss, row.m5.signal->stop_loss);
      EXPECT_EQ(out.signal->take_profit, row.m5.signal->take_profit);
      EXPECT_EQ(out.signal->setup, row.m5.signal->setup);
    }
  }
}

// Session and bias would both let a trade through here, so the hold comes from M5's missing trade
// alone. The result is still valid, although the M5 input is not.
TEST(MultiTfGates, M5WithoutTradeIsBareHold) {
  const Signal out = merge_multi_tf(kLondon, 2001.5, h1_count("Bullish", "W3"), Signal::invalid("few bars"), m1_hold());
  ASSERT_TRUE(out.valid);
  ASSERT_TRUE(out.signal);
  // Comparing the whole trade also proves that stop, target and setup are empty, and that M5's own
  // "few bars" text is not passed on.
  EXPECT_EQ(*out.signal, (TradeSignal{.action = SignalAction::Hold,
                                      .price = 2001.5,
                                      .reason = "Multi-TF: M5 analyze unavailable",
                                      .confidence = 0.4}));
  // Unlike a gate's hold, this one has no metadata.
  EXPECT_FALSE(out.metadata);
}

}  // namespace
}  // namespace qz::indicators::testing

namespace qz::indicators::testing::inline mtf_gate_rows {

// Six H1 impulse points rising from 2000, "3" at rsi 68 and "5" at rsi 63.
nlohmann::json h1_points(std::size_t count, double p1 = 2010) {
  nlohmann::json points = nlohmann::json::array();
  // Seven prices, so count must not exceed 7. Replacing p1 changes only point 1, which is enough
  // to test the direction.
  const double prices[] = {2000, p1, 2005, 2030, 2020, 2040, 2030};
  for (std::size_t i = 0; i < count; ++i) {
    nlohmann::json p{{"label", std::to_string(i)}, {"price", prices[i]}};
    // Only points 3 and 5 carry an rsi. A list of five points ends at label "4" and so keeps the
    // first value but loses the second.
    if (i == 3) p["rsi"] = 68;
    if (i == 5) p["rsi"] = 63;
    points.push_back(p);
  }
  return points;
}

// Takes the metadata as it is, so a test can also pass JSON that is not an object.
Signal h1_with(nlohmann::json metadata) {
  return Signal{.signal = TradeSignal{.action = SignalAction::Hold, .price = 1, .reason = "h1"},
                .metadata = std::move(metadata),
                .valid = true};
}

}  // namespace qz::indicators::testing::inline mtf_gate_rows

namespace qz::indicators::testing {
namespace {

// M5 receives just the three RSI values, while M1 receives these and the eight impulse keys. Whole
// maps are compared, so an extra key fails as well as a missing one.
TEST(MultiTfGates, H1KeysForLowerFrames) {
  const auto h1 = h1_with({{"impulse_points", h1_points(6)},
                           {"rsi_current", 55.5},
                           {"wave_count", {{"current_wave", "W5"}}}});
  const auto keys = h1_frame_keys(h1);
  const core::ParamMap rsi{{"rsi_h1_current", 55.5}, {"rsi_h1_at_w3", 68}, {"rsi_h1_at_w5", 63}};
  EXPECT_EQ(keys.m5, rsi);
  core::ParamMap m1 = rsi;
  // Direction 0 is the rising case, as point 1 at 2010 lies above point 0 at 2000. Wave "W5"
  // becomes the number 5.
  m1.insert({{"htf_w0_price", 2000}, {"htf_w1_price", 2010}, {"htf_w2_price", 2005}, {"htf_w3_price", 2030},
             {"htf_w4_price", 2020}, {"htf_w5_price", 2040}, {"htf_direction", 0}, {"htf_current_wave", 5}});
  EXPECT_EQ(keys.m1, m1);
}

// Wave prices and direction need six points, but the W3 RSI needs only its own point. Direction is
// 0 only when p1 is strictly above p0, so 2000 against 2000 gives 1. A missing or unknown wave
// becomes 9 rather than dropping the key, and an RSI stored as text is not converted.
TEST(MultiTfGates, H1KeysEdges) {
  struct Row {
    const char* name;
    Signal h1;
    const char* key;
    // Empty means the key must be absent from M1's map, which differs from being present with
    // zero.
    std::optional<double> m1_value;
  };
  const Row rows[] = {
      {"equal p1 and p0 reads bearish", h1_with({{"impulse_points", h1_points(6, 2000)}}), "htf_direction", 1},
      {"five points give no prices", h1_with({{"impulse_points", h1_points(5)}}), "htf_w0_price", std::nullopt},
      {"five points give no direction", h1_with({{"impulse_points", h1_points(5)}}), "htf_direction", std::nullopt},
      {"five points still give the W3 RSI", h1_with({{"impulse_points", h1_points(5)}}), "rsi_h1_at_w3", 68},
      {"missing current wave", h1_with({{"impulse_points", h1_points(6)}}), "htf_current_wave", 9},
      {"WX current wave", h1_with({{"impulse_points", h1_points(6)}, {"wave_count", {{"current_wave", "WX"}}}}),
       "htf_current_wave", 9},
      {"WB current wave", h1_with({{"impulse_points", h1_points(6)}, {"wave_count", {{"current_wave", "WB"}}}}),
       "htf_current_wave", 7},
      {"text RSI is missing", h1_with({{"rsi_current", "55"}}), "rsi_h1_current", std::nullopt},
      {"metadata not an object", h1_with(nlohmann::json::array({1, 2})), "rsi_h1_current", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto keys = h1_frame_keys(row.h1);
    const auto it = keys.m1.find(row.key);
    if (row.m1_value) {
      ASSERT_NE(it, keys.m1.end()) << row.name;
      EXPECT_EQ(it->second, *row.m1_value) << row.name;
    } else {
      EXPECT_EQ(it, keys.m1.end()) << row.name;
    }
  }
  // A point without a numeric price withdraws all eight impulse keys.
  auto points = h1_points(6);
  // The same digits as text, so only the type is wrong.
  points[4]["price"] = "2020";
  const auto keys = h1_frame_keys(h1_with({{"impulse_points", points}, {"wave_count", {{"current_wave", "W5"}}}}));
  // The wave "W5" is readable here, yet htf_current_wave disappears with the prices: M1 gets the
  // impulse keys together or not at all. The RSI values are read separately and stay.
  EXPECT_EQ(keys.m1, (core::ParamMap{{"rsi_h1_at_w3", 68}, {"rsi_h1_at_w5", 63}}));
}

}  // namespace
}  // namespace qz::indicators::testing
