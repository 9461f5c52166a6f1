/*
 * Checks how three per-timeframe signals are folded into one flat object under the key multi_tf,
 * and how enumerations and wave labels turn into texts or codes. The tests build signals with
 * with() and trade(), pass them to assemble_multi_tf_signal and compare serialized text, so key
 * names and number formats count as much as values. One test fixes the complete object; a table
 * then reads one key per row to show which source supplies it and when it is null.
 */
#include "qz_indicators/elliott_wave/multi_tf.hpp"

#include "qz_core/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
using qz::core::Signal;
using qz::core::SignalAction;
using qz::core::TradeSignal;
using qz::core::json::to_string;

namespace {

// Either half may be absent while valid stays true, so a test can tell a missing trade from
// missing metadata.
Signal with(std::optional<TradeSignal> trade, std::optional<nlohmann::json> metadata) {
  return Signal{.signal = std::move(trade), .metadata = std::move(metadata), .valid = true};
}

// The price is a filler: no key of the assembled object shows it.
TradeSignal trade(SignalAction action, std::string reason) {
  return TradeSignal{.action = action, .price = 1, .reason = std::move(reason)};
}

TEST(MultiTfSignal, EveryKey) {
  auto m5_trade = trade(SignalAction::Buy, "m5 buy");
  m5_trade.setup = "S2";
  m5_trade.tier = "A";
  // The infinite target comes out as null in the middle of the ladder, so the last target keeps
  // its position.
  m5_trade.tp_ladder = std::vector<double>{2, std::numeric_limits<double>::infinity(), 4.5};
  const auto h1 = with(trade(SignalAction::Hold, "h1 hold"), nlohmann::json{{"rsi_current", 61}, {"atr", 3.5}});
  // The buffer tolerances are copied as they stand: the text "odd" passes through, where a text in
  // rsi_current would give null.
  const auto m5 = with(m5_trade, nlohmann::json{{"rsi_current", 44.5},
                                                {"atr", 1.25},
                                                {"tick_volume_delta", {{"normalized", 0.7}}},
                                                {"buffer_pocket_tol", 0.4},
                                                {"buffer_confluence_tol", "odd"}});
  const auto m1 = with(trade(SignalAction::Sell, "m1 sell"), nlohmann::json{{"rsi_current", nullptr}});
  // The setup key comes from the SetupKind argument, setup_id from the m5 trade.
  const auto out = assemble_multi_tf_signal(MtfSession::NewYork, HtfBias::AbcCorrection, SetupKind::S2, h1, m5, m1);
  EXPECT_EQ(to_string(out),
            R"({"multi_tf":{"atr_h1":3.5,"atr_m5":1.25,"bias":"AbcCorrection","buffer_confluence_tol":"odd",)"
            R"("buffer_pocket_tol":0.4,"h1_reason":"h1 hold","h1_rsi":61.0,"h1_signal_action":"Hold",)"
            R"("m1_reason":"m1 sell","m1_rsi":null,"m1_signal_action":"Sell","m5_reason":"m5 buy","m5_rsi":44.5,)"
            R"("m5_signal_action":"Buy","session":"NewYork","setup":"S2","setup_id":"S2",)"
            R"("tick_volume_delta":{"normalized":0.7},"tier":"A","tp_ladder":[2.0,null,4.5]}})");
}

TEST(MultiTfSignal, FallbacksAndMissingSources) {
  auto m1_trade = trade(SignalAction::Buy, "m1");
  m1_trade.setup = "S1";
  m1_trade.tier = "B";
  m1_trade.tp_ladder = std::vector<double>{1, 2, 3};
  // A tier without a setup shows that the fallback works field by field: tier stays C from m5
  // while setup_id is S1 from m1.
  auto tier_only = trade(SignalAction::Hold, "m5");
  tier_only.tier = "C";
  const auto none = with(std::nullopt, std::nullopt);
  struct Row {
    const char* name;
    Signal h1, m5, m1;
    const char* key;
    const char* expected;
  };
  // Here setup_id, tier, tp_ladder and tick_volume_delta fall back from m5 to m1, while atr_m5
  // stays null even if m1 has an atr. A missing h1 trade does not stop its metadata from being
  // read. The delta 1 keeps its integer form, while the ladder's 1 prints as 1.0.
  const Row rows[] = {
      {"m5 without a trade: setup_id from m1", none, none, with(m1_trade, std::nullopt), "setup_id", R"("S1")"},
      {"m5 without a trade: tier from m1", none, none, with(m1_trade, std::nullopt), "tier", R"("B")"},
      {"m5 without a trade: ladder from m1", none, none, with(m1_trade, std::nullopt), "tp_ladder", "[1.0,2.0,3.0]"},
      {"m5 with a tier but no setup: setup_id from m1", none, with(tier_only, std::nullopt), with(m1_trade, std::nullopt),
       "setup_id", R"("S1")"},
      {"m5 with a tier but no setup: its own tier", none, with(tier_only, std::nullopt), with(m1_trade, std::nullopt),
       "tier", R"("C")"},
      {"neither has one", none, none, none, "setup_id", "null"},
      {"h1 without a trade: no action", with(std::nullopt, nlohmann::json{{"rsi_current", 55.5}}), none, none,
       "h1_signal_action", "null"},
      {"h1 without a trade: no reason", with(std::nullopt, nlohmann::json{{"rsi_current", 55.5}}), none, none,
       "h1_reason", "null"},
      {"h1 without a trade: RSI still read", with(std::nullopt, nlohmann::json{{"rsi_current", 55.5}}), none, none,
       "h1_rsi", "55.5"},
      {"rsi_current of text", with(std::nullopt, nlohmann::json{{"rsi_current", "55"}}), none, none, "h1_rsi", "null"},
      {"tick_volume_delta from m1", none, with(std::nullopt, nlohmann::json::object()),
       with(std::nullopt, nlohmann::json{{"tick_volume_delta", 1}}), "tick_volume_delta", "1"},
      {"atr_m5 never from m1", none, with(std::nullopt, nlohmann::json::object()),
       with(std::nullopt, nlohmann::json{{"atr", 2}}), "atr_m5", "null"},
      {"metadata as an array reads as missing", none,
       with(std::nullopt, nlohmann::json::array({nlohmann::json{{"atr", 2}}})), none, "atr_m5", "null"},
      {"buffers missing", none, none, none, "buffer_pocket_tol", "null"},
  };
  for (const auto& row : rows) {
    const auto out = assemble_multi_tf_signal(MtfSession::London, HtfBias::Bullish, SetupKind::Other, row.h1, row.m5,
                                              row.m1);
    // at() throws on a missing key, so an expected null means that the key is there and holds
    // null.
    EXPECT_EQ(to_string(out.at("multi_tf").at(row.key)), row.expected) << row.name;
    EXPECT_EQ(out.at("multi_tf").size(), 20u) << row.name << ": every key is always there";
  }
}

TEST(MultiTfSignal, EnumerationTexts) {
  std::string texts;
  // The codes run without gaps although the names skip S4: code 3 is S5. Reordering the
  // enumerators changes this text.
  for (int k = 0; k <= 7; ++k) texts += fmt::format("{} ", setup_kind_text(static_cast<SetupKind>(k)));
  for (int k = 0; k <= 3; ++k) texts += fmt::format("{} ", bias_text(static_cast<HtfBias>(k)));
  for (int k = 0; k <= 3; ++k) texts += fmt::format("{} ", session_text(static_cast<MtfSession>(k)));
  EXPECT_EQ(texts,
            "S1 S2 S3 S5 S6 S7 S8 Other Bullish Bearish AbcCorrection Unclear London NewYork Asian OffHours ");
}

TEST(ParseWaveLabel, Table) {
  struct Row {
    const char* text;
    double expected;
  };
  // Matching is exact and case-sensitive: w3, W10, a bare W and the empty string give 9. That is
  // also the code of WX, so the number alone cannot tell the two apart.
  const Row rows[] = {{"W0", 0}, {"W3", 3}, {"W5", 5}, {"WA", 6}, {"WB", 7}, {"WC", 8}, {"WX", 9},
                      {"w3", 9}, {"W10", 9}, {"", 9}, {"W", 9}, {"3", 9}};
  for (const auto& row : rows) EXPECT_EQ(parse_wave_label(row.text), row.expected) << '"' << row.text << '"';
}

}  // namespace
