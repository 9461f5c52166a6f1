/*
 * Checks how a bot configuration is read from JSON, which defaults it takes, what its errors say,
 * how its effective id is formed and which bounds it enforces. Most cases append members to one
 * minimal object and compare either the parsed fields or the exact error text. Reading and bounds
 * checking are tested apart: a value may read without error and still be out of bounds.
 */
#include "qz_core/bot_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace qz::core;

namespace {

// Text that does not parse marks the test as failed and yields a default value, so the caller
// still runs on.
json::Value val(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

// The five required members; tests append to it.
constexpr std::string_view kMinimal =
    R"({"symbol":"XAUUSD","lot_size":0.1,"time_interval":60,"timeframe":"5m","strategy":"rsi")";

// kMinimal has no closing brace, so extra members can be added before it is closed here. They must
// start with a comma. An extra member may repeat a required one, and the later value then counts,
// which lets a row override, say, time_interval.
json::Read<BotConfig> read(std::string_view extra_members) {
  return BotConfig::from_json(val(std::string(kMinimal) + std::string(extra_members) + "}"));
}

// Reduces a result to one string, so a table row can state success and failure in the same column.
std::string error_of(const json::Read<BotConfig>& r) { return r.has_value() ? "ok" : r.error().message; }

// All 28 values in field order.
constexpr std::string_view kAllValues =
    R"("EURUSD","bot-7","night",0.25,300,"1h","macd",["c07","rsi"],"adx",1.05,1.25,50,0.002,"parallel",3,)"
    R"(250.0,1.5,"percentage",30,"amount",2,"page",true,15,"high",0.4,true,true)";

}  // namespace

TEST(BotConfig, MinimalObjectTakesEveryDefault) {
  auto c = read("");
  ASSERT_TRUE(c.has_value()) << c.error().message;
  // The first five checks are the required members from kMinimal, and the six after them are
  // fields that fall back to a fixed default.
  EXPECT_EQ(c->symbol, "XAUUSD");
  EXPECT_EQ(c->lot_size, 0.1);
  EXPECT_EQ(c->time_interval, 60u);
  EXPECT_EQ(c->timeframe, Timeframe::M5);
  EXPECT_EQ(c->strategy, StrategyType::Rsi);
  EXPECT_EQ(c->leverage, 1.0);
  EXPECT_EQ(c->news_impact_weight, 0.15);
  EXPECT_FALSE(c->news_filter_enabled);
  EXPECT_FALSE(c->scalp_mode);
  EXPECT_FALSE(c->legacy_mode);
  EXPECT_TRUE(c->top_strategies.empty());
  // The remaining 17 of the 28 fields are optional. Each is tested for presence, not for its
  // value, so a limit stored as 0 would fail this check.
  EXPECT_FALSE(c->bot_id || c->tag || c->confirm_strategy || c->lower_limit || c->upper_limit ||
               c->strategy_window || c->strategy_tolerance || c->trading_mode || c->max_open_positions ||
               c->max_loss_limit || c->stop_loss || c->stop_loss_type || c->take_profit || c->take_profit_type ||
               c->source || c->news_buffer_minutes || c->news_impact_threshold);
}

TEST(BotConfig, ObjectAndArrayFormsReadTheSameValues) {
  // The order must match kAllValues, because entry k of this list names value k of the array.
  static constexpr const char* keys[] = {
      "symbol", "bot_id", "tag", "lot_size", "time_interval", "timeframe", "strategy", "top_strategies",
      "confirm_strategy", "lower_limit", "upper_limit", "strategy_window", "strategy_tolerance", "trading_mode",
      "max_open_positions", "max_loss_limit", "stop_loss", "stop_loss_type", "take_profit", "take_profit_type",
      "leverage", "source", "news_filter_enabled", "news_buffer_minutes", "news_impact_threshold",
      "news_impact_weight", "scalp_mode", "legacy_mode"};
  auto values = val("[" + std::string(kAllValues) + "]");
  // The object lists the members backwards, with a stranger in the middle.
  json::Object members;
  // The loop walks from 27 down to 0 and puts the unknown member right after max_open_positions,
  // so the object form has to match by name and skip what it does not know.
  for (std::size_t k = 28; k-- > 0;) {
    members.push_back(json::Member{keys[k], values.as_array()[k], {}});
    if (k == 14) members.push_back(json::Member{"unknown", json::Value(json::Array{}), {}});
  }
  auto from_object = BotConfig::from_json(json::Value(std::move(members)));
  auto from_array = BotConfig::from_json(values);
  ASSERT_TRUE(from_object.has_value()) << from_object.error().message;
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
  // Equality alone would also hold if both forms misread a value in the same way, so the checks
  // below pin each field to its literal.
  EXPECT_EQ(*from_object, *from_array);

  const BotConfig& c = *from_array;
  EXPECT_EQ(c.symbol, "EURUSD");
  EXPECT_EQ(c.bot_id, "bot-7");
  EXPECT_EQ(c.tag, "night");
  EXPECT_EQ(c.lot_size, 0.25);
  EXPECT_EQ(c.time_interval, 300u);
  EXPECT_EQ(c.timeframe, Timeframe::H1);
  EXPECT_EQ(c.strategy, StrategyType::Macd);
  // c07 is a short spelling that reads as the combined strategy, and the list keeps its given
  // order.
  EXPECT_EQ(c.top_strategies, (std::vector<StrategyType>{StrategyType::CombinedMacdStochasticBollinger, StrategyType::Rsi}));
  EXPECT_EQ(c.confirm_strategy, StrategyType::Adx);
  EXPECT_EQ(c.lower_limit, 1.05);
  EXPECT_EQ(c.upper_limit, 1.25);
  EXPECT_EQ(c.strategy_window, 50u);
  EXPECT_EQ(c.strategy_tolerance, 0.002);
  EXPECT_EQ(c.trading_mode, TradingMode::Parallel);
  EXPECT_EQ(c.max_open_positions, 3u);
  EXPECT_EQ(c.max_loss_limit, 250.0);
  EXPECT_EQ(c.stop_loss, 1.5);
  EXPECT_EQ(c.stop_loss_type, AmountKind::Percentage);
  EXPECT_EQ(c.take_profit, 30.0);
  EXPECT_EQ(c.take_profit_type, AmountKind::Amount);
  EXPECT_EQ(c.leverage, 2.0);
  EXPECT_EQ(c.source, "page");
  EXPECT_TRUE(c.news_filter_enabled);
  EXPECT_EQ(c.news_buffer_minutes, 15u);
  EXPECT_EQ(c.news_impact_threshold, "high");
  EXPECT_EQ(c.news_impact_weight, 0.4);
  EXPECT_TRUE(c.scalp_mode);
  EXPECT_TRUE(c.legacy_mode);
}

TEST(BotConfig, ArrayLengths) {
  // Works on a copy of the 28 values, from which shorter and longer arrays are built.
  auto values = val("[" + std::string(kAllValues) + "]").as_array();
  // Takes the first n values as an array, and n must not exceed 28.
  auto first = [&](std::size_t n) { return json::Value(json::Array(values.begin(), values.begin() + n)); };
  // 24 values are one too few. Every field up to news_impact_threshold must have a place in the
  // array form, even those the object form may omit.
  EXPECT_EQ(BotConfig::from_json(first(24)).error().message,
            "invalid length 24, expected struct BotConfig with 28 elements");
  EXPECT_EQ(BotConfig::from_json(first(3)).error().message, "invalid length 3, expected struct BotConfig with 28 elements");
  EXPECT_EQ(BotConfig::from_json(json::Value(json::Array{})).error().message,
            "invalid length 0, expected struct BotConfig with 28 elements");
  // With 25 values the last three fields are missing and take their defaults, so the weight is
  // 0.15 and not the 0.4 at index 25.
  auto short_form = BotConfig::from_json(first(25));
  ASSERT_TRUE(short_form.has_value()) << short_form.error().message;
  EXPECT_EQ(short_form->news_impact_threshold, "high");
  EXPECT_EQ(short_form->news_impact_weight, 0.15);
  EXPECT_FALSE(short_form->scalp_mode);
  EXPECT_FALSE(short_form->legacy_mode);
  // One more value brings in the weight, while scalp_mode still falls back to false.
  auto with_weight = BotConfig::from_json(first(26));
  ASSERT_TRUE(with_weight.has_value());
  EXPECT_EQ(with_weight->news_impact_weight, 0.4);
  EXPECT_FALSE(with_weight->scalp_mode);
  auto longer = values;
  longer.push_back(json::Value(1));
  // An array that is too long gets a different message from one that is too short, with the full
  // length of 29 in it.
  EXPECT_EQ(BotConfig::from_json(json::Value(longer)).error().message,
            "invalid length 29, expected fewer elements in array");
}

TEST(BotConfig, ValueRules) {
  // Each row overrides or adds members and states the exact message, or ok. The integer rows sit
  // on the type limits: 4294967295 fits u32 and 4294967296 does not. A number written as 6e1
  // counts as floating point although it is whole, while a whole number is accepted for an f64
  // field. Null is accepted for optional fields such as tag, but refused for fields with a fixed
  // default such as leverage.
  struct Row {
    std::string members;
    std::string result;
  } rows[] = {
      {R"(,"time_interval":60.5)", "invalid type: floating point `60.5`, expected u64"},
      {R"(,"time_interval":-1)", "invalid value: integer `-1`, expected u64"},
      {R"(,"time_interval":6e1)", "invalid type: floating point `60.0`, expected u64"},
      {R"(,"time_interval":0)", "ok"},
      {R"(,"time_interval":18446744073709551615)", "ok"},
      {R"(,"strategy_window":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"(,"strategy_window":4294967295)", "ok"},
      {R"(,"strategy_window":-3)", "invalid value: integer `-3`, expected u32"},
      {R"(,"max_open_positions":2.5)", "invalid type: floating point `2.5`, expected u32"},
      {R"(,"news_buffer_minutes":null)", "ok"},
      {R"(,"trading_mode":null)", "ok"},
      {R"(,"trading_mode":"SEQUENTIAL")", "unknown variant `SEQUENTIAL`, expected `sequential` or `parallel`"},
      {R"(,"stop_loss_type":"Amount")", "unknown variant `Amount`, expected `percentage` or `amount`"},
      {R"(,"take_profit_type":"pips")", "unknown variant `pips`, expected `percentage` or `amount`"},
      {R"(,"trading_mode":1)", "invalid type: integer `1`, expected string or map"},
      {R"(,"news_filter_enabled":null)", "invalid type: null, expected a boolean"},
      {R"(,"scalp_mode":1)", "invalid type: integer `1`, expected a boolean"},
      {R"(,"leverage":null)", "invalid type: null, expected f64"},
      {R"(,"leverage":"2")", "invalid type: string \"2\", expected f64"},
      {R"(,"lot_size":1)", "ok"},
      {R"(,"top_strategies":null)", "invalid type: null, expected a sequence"},
      {R"(,"top_strategies":"rsi")", "invalid type: string \"rsi\", expected a sequence"},
      {R"(,"top_strategies":[])", "ok"},
      {R"(,"symbol":null)", "invalid type: null, expected a string"},
      {R"(,"bot_id":7)", "invalid type: integer `7`, expected a string"},
      {R"(,"tag":null,"source":null,"confirm_strategy":null,"upper_limit":null)", "ok"},
      {R"(,"whatever":{"deep":[1,2]},"Symbol":5)", "ok"},
      // A repeated member counts with its last value.
      {R"(,"time_interval":-1,"time_interval":5)", "ok"},
  };
  // The appended text is printed on failure, since it is what tells one row from another.
  for (const auto& row : rows) EXPECT_EQ(error_of(read(row.members)), row.result) << row.members;
}

TEST(BotConfig, UnknownStrategyAndTimeframeNamesListTheAcceptedOnes) {
  // Names are case-sensitive, so 5M is unknown although 5m is valid. Only the start of the message
  // is compared, which leaves the rest of the list free to grow.
  std::string timeframe_error = error_of(read(R"(,"timeframe":"5M")"));
  EXPECT_TRUE(timeframe_error.starts_with("unknown variant `5M`, expected one of `1m`, `2m`")) << timeframe_error;
  // Opaque ids are turned into names before reading; here they are unknown.
  std::string id = StrategyType(StrategyType::Rsi).strategy_id();
  // The same id is tried in the required field, in the optional one and inside the list. In the
  // list it follows a valid name, so the reader has to check beyond the first element.
  for (const std::string& member : {R"(,"strategy":")" + id + "\"", R"(,"confirm_strategy":")" + id + "\"",
                                    R"(,"top_strategies":["rsi",")" + id + "\"]"}) {
    std::string error = error_of(read(member));
    EXPECT_TRUE(error.starts_with("unknown variant `" + id + "`, expected one of `fibonacci`, `pivot_points`"))
        << error;
  }
}

TEST(BotConfig, RequiredFieldsInDeclarationOrder) {
  // The first row lacks both symbol and strategy, and the empty object lacks all five members.
  // Both must name symbol, the earliest in declaration order. The last three rows are neither
  // object nor array, so they fail on type before any field is looked at.
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {R"({"lot_size":0.1,"time_interval":60,"timeframe":"5m"})", "missing field `symbol`"},
      {R"({"symbol":"X","time_interval":60,"timeframe":"5m","strategy":"rsi"})", "missing field `lot_size`"},
      {R"({"symbol":"X","lot_size":1,"timeframe":"5m","strategy":"rsi"})", "missing field `time_interval`"},
      {R"({"symbol":"X","lot_size":1,"time_interval":1,"strategy":"rsi"})", "missing field `timeframe`"},
      {R"({"symbol":"X","lot_size":1,"time_interval":1,"timeframe":"1m"})", "missing field `strategy`"},
      {R"({})", "missing field `symbol`"},
      {R"("config")", "invalid type: string \"config\", expected struct BotConfig"},
      {R"(12)", "invalid type: integer `12`, expected struct BotConfig"},
      {R"(null)", "invalid type: null, expected struct BotConfig"},
  };
  for (const auto& row : rows) EXPECT_EQ(error_of(BotConfig::from_json(val(row.text))), row.error) << row.text;
}

TEST(BotConfig, EffectiveBotId) {
  // A non-empty bot_id is used as it stands and the tag is ignored. Otherwise the id is the symbol
  // and the strategy's name joined by a colon, with the tag added if it is not empty. An empty
  // string counts the same as null or a missing member.
  struct Row {
    std::string members;
    const char* id;
  } rows[] = {
      {"", "XAUUSD:rsi"},
      {R"(,"strategy":"c07")", "XAUUSD:qel-wave-rider"},
      {R"(,"strategy":"combined-macd_stochastic_bollinger","tag":"a")", "XAUUSD:qel-wave-rider:a"},
      {R"(,"bot_id":"mine","tag":"a")", "mine"},
      {R"(,"bot_id":"","tag":"a")", "XAUUSD:rsi:a"},
      {R"(,"bot_id":"","tag":"")", "XAUUSD:rsi"},
      {R"(,"bot_id":null,"tag":null)", "XAUUSD:rsi"},
  };
  for (const auto& row : rows) {
    auto c = read(row.members);
    ASSERT_TRUE(c.has_value()) << row.members << ": " << c.error().message;
    EXPECT_EQ(c->effective_bot_id(), row.id) << row.members;
  }
  // Shows that c07 and the long spelling used in the rows above mean one strategy, which is why
  // both give the same name in the id.
  EXPECT_EQ(read(R"(,"strategy":"c07")")->strategy, StrategyType::CombinedMacdStochasticBollinger);
}

TEST(BotConfig, BoundsError) {
  struct Case {
    std::string_view members;
    std::string_view error;  // "" when sane
  };
  // The limits are inclusive: a max_loss_limit of exactly 1000000000 passes. The largest u64 for
  // time_interval reads without error and is caught only by the bounds check. In the last row
  // leverage comes first in the text, yet lot_size is named because it is declared earlier.
  const std::vector<Case> cases = {
      {"", ""},
      {R"(,"max_loss_limit":1e308)", "max_loss_limit must be between 0 and 1000000000"},
      {R"(,"max_loss_limit":1000000000)", ""},
      {R"(,"lot_size":1000.5)", "lot_size must be between 0 and 1000"},
      {R"(,"lot_size":-0.1)", "lot_size must be between 0 and 1000"},
      {R"(,"time_interval":86401)", "time_interval must be between 0 and 86400"},
      {R"(,"time_interval":18446744073709551615)", "time_interval must be between 0 and 86400"},
      {R"(,"lower_limit":-1e300)", "lower_limit must be between -1000000000 and 1000000000"},
      {R"(,"upper_limit":2e9)", "upper_limit must be between -1000000000 and 1000000000"},
      {R"(,"strategy_window":4294967295)", "strategy_window must be between 0 and 100000"},
      {R"(,"strategy_tolerance":1e7)", "strategy_tolerance must be between -1000000 and 1000000"},
      {R"(,"max_open_positions":1001)", "max_open_positions must be between 0 and 1000"},
      {R"(,"stop_loss":-1)", "stop_loss must be between 0 and 1000000000"},
      {R"(,"take_profit":1e10)", "take_profit must be between 0 and 1000000000"},
      {R"(,"leverage":20000)", "leverage must be between 0 and 10000"},
      {R"(,"news_buffer_minutes":10081)", "news_buffer_minutes must be between 0 and 10080"},
      {R"(,"news_impact_weight":-0.5)", "news_impact_weight must be between 0 and 100"},
      // The first wrong field in declaration order is named.
      {R"(,"leverage":-1,"lot_size":5000)", "lot_size must be between 0 and 1000"},
  };
  for (const auto& c : cases) {
    auto config = read(c.members);
    // Each case must read successfully first, so that the message compared below comes from
    // bounds_error and not from the reader.
    ASSERT_TRUE(config.has_value()) << c.members << ": " << config.error().message;
    // A missing error becomes an empty string, which matches the rows for sane values.
    EXPECT_EQ(config->bounds_error().value_or(""), c.error) << c.members;
  }
  // Values the reader cannot get from JSON text but a caller can build.
  BotConfig built = read("").value();
  // NaN makes every ordered comparison false, so a test for being below the minimum or above the
  // maximum would let it pass. The check has to hold for values inside the range instead.
  built.news_impact_weight = std::nan("");
  EXPECT_EQ(built.bounds_error().value_or(""), "news_impact_weight must be between 0 and 100");
  // The weight goes back to a valid value, so leverage is the one field left to report.
  built.news_impact_weight = 0.15;
  built.leverage = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(built.bounds_error().value_or(""), "leverage must be between 0 and 10000");
}
