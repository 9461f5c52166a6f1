/*
 * Checks the two result types a strategy hands on: Signal, which is either valid or carries an
 * error, and the TradeSignal inside it. The builder tests cover which members a call replaces and
 * whether its source survives. The JSON tests fix member order, the omission of absent members and
 * the treatment of numbers JSON cannot express. Expected JSON is compared as exact text, so a
 * change in order or number format fails here.
 */
#include "qz_core/signal.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace qz::core;

namespace {

TradeSignal buy(double price, std::string reason) {
  return TradeSignal{.action = SignalAction::Buy, .price = price, .reason = std::move(reason)};
}

// Lists the keys in the order they are stored. The parameter is ordered_json because plain
// nlohmann::json sorts its keys, which would hide the order under test.
std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(Signal, InvalidCarriesTheReasonAndNothingElse) {
  // The empty message matters: the error must still be present, so that an invalid signal can be
  // told from one without an error.
  for (const char* message : {"", "Need at least 15 candles"}) {
    Signal s = Signal::invalid(message);
    EXPECT_FALSE(s.valid);
    EXPECT_FALSE(s.signal.has_value());
    EXPECT_FALSE(s.metadata.has_value());
    ASSERT_TRUE(s.error.has_value()) << "message \"" << message << "\"";
    EXPECT_EQ(*s.error, message);
  }
}

TEST(Signal, WithMetadataKeepsOnlyTheLastValue) {
  Signal base{.signal = buy(1.25, "cross"), .valid = true};
  // The second call replaces the whole metadata object and does not merge into it, so rsi is gone
  // and macd alone remains.
  Signal s = base.with_metadata({{"rsi", 28.5}}).with_metadata({{"macd", -0.1}});
  ASSERT_TRUE(s.metadata.has_value());
  EXPECT_EQ(*s.metadata, (nlohmann::json{{"macd", -0.1}}));
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.signal, base.signal);
  EXPECT_FALSE(base.metadata.has_value());  // the copy overload leaves its source alone
}

TEST(TradeSignal, BuildersReplaceOneMemberOnly) {
  TradeSignal t = buy(2000.5, "breakout");
  t.stop_loss = 1990.0;
  t.confidence = 0.8;
  // The chain starts from a moved-from t, which is not read again. The tier is passed as a
  // char32_t here and as a plain char on the next line, and both must end up as text.
  TradeSignal first = std::move(t).with_setup("RE5L").with_tier(U'B');
  TradeSignal second = first.with_setup("OB5S").with_tier('A');

  EXPECT_EQ(first.setup, "RE5L");
  EXPECT_EQ(first.tier, "B");
  EXPECT_EQ(second.setup, "OB5S");
  EXPECT_EQ(second.tier, "A");
  // Undoing the two replaced members and comparing whole objects shows that price, reason, stop
  // loss and confidence came through both chains unchanged.
  TradeSignal rest = second;
  rest.setup = first.setup;
  rest.tier = first.tier;
  EXPECT_EQ(rest, first);  // nothing else changed
}

TEST(TradeSignal, TierKeepsANonAsciiLetterAsUtf8) {
  // U+00C5 takes two bytes in UTF-8, so the tier has to be a string and not a single char.
  EXPECT_EQ(buy(1, "x").with_tier(U'\u00C5').tier, "\u00C5");
}

TEST(TradeSignal, JsonOmitsAbsentMembers) {
  struct Row {
    SignalAction action;
    const char* text;
  } rows[] = {
      {SignalAction::Buy, R"({"action":"buy","price":1.25,"reason":"rsi 28.4 below 30"})"},
      {SignalAction::Sell, R"({"action":"sell","price":1.25,"reason":"rsi 28.4 below 30"})"},
      {SignalAction::Hold, R"({"action":"hold","price":1.25,"reason":"rsi 28.4 below 30"})"},
  };
  for (const auto& r : rows) {
    TradeSignal t{.action = r.action, .price = 1.25, .reason = "rsi 28.4 below 30"};
    EXPECT_EQ(keys(t.to_json()), (std::vector<std::string>{"action", "price", "reason"}));
    EXPECT_EQ(t.to_json_text(), r.text);
  }
}

TEST(TradeSignal, JsonKeepsDeclarationOrder) {
  // Every optional member is set, so the key list below shows the complete order.
  TradeSignal t{.action = SignalAction::Sell,
                .price = 2350.25,
                .reason = "bearish engulfing",
                .stop_loss = 2360.5,
                .take_profit = 2330.75,
                .confidence = 0.75,
                .level = 71.5,
                .setup = "SCALP",
                .tier = "A",
                .tp_ladder = std::vector<double>{2340.5, 2330.75}};
  EXPECT_EQ(keys(t.to_json()), (std::vector<std::string>{"action", "price", "reason", "stop_loss", "take_profit",
                                                        "confidence", "level", "setup", "tier", "tp_ladder"}));
  EXPECT_EQ(t.to_json_text(),
            R"({"action":"sell","price":2350.25,"reason":"bearish engulfing","stop_loss":2360.5,)"
            R"("take_profit":2330.75,"confidence":0.75,"level":71.5,"setup":"SCALP","tier":"A",)"
            R"("tp_ladder":[2340.5,2330.75]})");
}

TEST(TradeSignal, NonFiniteNumbersAreWrittenAsNull) {
  // JSON has no infinity or NaN. Writing null keeps the member, and keeps the position of the
  // ladder entry, so 1.5 and minus infinity become [1.5,null].
  TradeSignal t = buy(kInf, "x");
  t.confidence = kNan;
  t.tp_ladder = std::vector<double>{1.5, -kInf};
  EXPECT_EQ(t.to_json_text(), R"({"action":"buy","price":null,"reason":"x","confidence":null,"tp_ladder":[1.5,null]})");
}

TEST(TradeSignal, EmptyLadderIsAnEmptyArray) {
  TradeSignal t = buy(1.5, "x");
  // A ladder that is present but empty differs from an absent one, whose key would be left out.
  t.tp_ladder = std::vector<double>{};
  EXPECT_EQ(t.to_json_text(), R"({"action":"buy","price":1.5,"reason":"x","tp_ladder":[]})");
}
