/*
 * Runs a strategy registry against stub strategies that answer with what they were handed, so the
 * registry's own work shows in the result: name lookup, merging of overrides over defaults, and
 * logging. A helper fills a registry from a fixed list, another builds candles, and a third turns
 * the echoed parameters back into a map for comparison. Calls go in through a StrategyType, while
 * the stubs are stored under text names, so the tests also cover the step from kind to name. The
 * last test swaps the stubs for the registry that create() builds.
 */
#include "qz_engine/registry.hpp"

#include "qz_core/log.hpp"
#include "qz_core/testing/log_capture.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

using namespace qz::core;
using qz::core::testing::LogCapture;
using qz::engine::StrategyRegistry;

namespace {

// Answers with the parameters it was given (as metadata) and who it is (as the
// reason), so a test sees exactly what the registry passed on.
class EchoStrategy final : public Strategy {
public:
  // The tag is kept apart from the name so that two strategies under one name can still be told
  // apart by their answers.
  EchoStrategy(std::string_view name, std::string tag, ParamMap defaults)
      : name_(name), tag_(std::move(tag)), defaults_(std::move(defaults)) {}

  std::string_view name() const override { return name_; }

  // Hold at the last close is a neutral answer; what matters is the metadata, which carries the
  // merged parameters and the candle count. An empty span has to be turned away first, since
  // back() on it is undefined.
  Signal analyze(std::span<const Candle> candles, const ParamMap& params) const override {
    if (candles.empty()) return Signal::invalid(tag_ + ": need at least 1 candle");
    nlohmann::json received = nlohmann::json::object();
    for (const auto& [k, v] : params) received[k] = v;
    TradeSignal t{.action = SignalAction::Hold, .price = candles.back().close, .reason = tag_};
    return Signal{.signal = t, .valid = true}.with_metadata(
        {{"params", received}, {"candles", candles.size()}});
  }

  ParamMap default_params() const override { return defaults_; }

private:
  // A view, not a copy: the text must outlive the strategy. The tests here pass string literals,
  // which last for the whole program.
  std::string_view name_;
  std::string tag_;
  ParamMap defaults_;
};

std::unique_ptr<Strategy> echo(std::string_view name, std::string tag, ParamMap defaults = {}) {
  return std::make_unique<EchoStrategy>(name, std::move(tag), std::move(defaults));
}

// Five strategies go in under four names. "fibonacci" comes twice, with lookback 50 and then 100,
// so a test can see which of the two is kept.
StrategyRegistry make_registry() {
  std::vector<std::unique_ptr<Strategy>> list;
  list.push_back(echo("rsi", "rsi", {{"period", 14.0}, {"overbought", 70.0}, {"oversold", 30.0}}));
  list.push_back(echo("fibonacci", "plain fibonacci", {{"lookback", 50.0}}));
  list.push_back(echo("zigzag", "zigzag"));
  list.push_back(echo("fibonacci", "enhanced fibonacci", {{"lookback", 100.0}}));
  list.push_back(echo("qel-wave-rider", "wave rider"));
  return StrategyRegistry(std::move(list));
}

// Bars are 60 seconds apart, oldest first, and each opens 1.0 above the one before. Bar 2 has open
// 102, high 103, low 101 and close 102.5.
std::vector<Candle> candles(std::size_t count) {
  std::vector<Candle> out;
  for (std::size_t i = 0; i < count; ++i) {
    double p = 100.0 + static_cast<double>(i);
    out.push_back(Candle{from_unix(1'700'000'000 + 60 * static_cast<std::int64_t>(i)), p, p + 1, p - 1, p + 0.5,
                         std::nullopt, std::nullopt});
  }
  return out;
}

// Gives an empty map for a signal without metadata. If metadata is there but has no "params" key,
// at() throws and the test fails.
std::map<std::string, double> params_of(const Signal& s) {
  std::map<std::string, double> out;
  if (!s.metadata) return out;
  for (const auto& [k, v] : s.metadata->at("params").items()) out[k] = v.get<double>();
  return out;
}

}  // namespace

TEST(StrategyRegistry, HoldsOneObjectPerNameTheLaterReplacingTheEarlier) {
  StrategyRegistry registry = make_registry();
  EXPECT_EQ(registry.size(), 4u);
  auto names = registry.names();
  // Sorted first, so the test does not depend on the order in which names() lists them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fibonacci", "qel-wave-rider", "rsi", "zigzag"}));
  EXPECT_TRUE(registry.contains("zigzag"));
  EXPECT_FALSE(registry.contains("macd"));

  auto bars = candles(3);
  Signal s = registry.analyze(StrategyType::Fibonacci, bars, {});
  ASSERT_TRUE(s.valid) << s.error.value_or("");
  // The tag proves that the second object answers, and the lookback of 100 below proves that its
  // defaults came with it rather than the 50 of the first.
  EXPECT_EQ(s.signal->reason, "enhanced fibonacci");
  EXPECT_EQ(params_of(s), (std::map<std::string, double>{{"lookback", 100.0}}));
}

// The rows share one registry and run in order, which the last row relies on: it repeats the
// first, and would fail if an earlier override such as period 21 had stuck.
TEST(StrategyRegistry, OverridesMergeOverTheDefaultsForOneCallOnly) {
  StrategyRegistry registry = make_registry();
  auto bars = candles(5);
  struct Row {
    const char* what;
    ParamMap overrides;
    std::map<std::string, double> received;
  } rows[] = {
      {"no overrides", {}, {{"period", 14.0}, {"overbought", 70.0}, {"oversold", 30.0}}},
      {"replace a default", {{"period", 21.0}}, {{"period", 21.0}, {"overbought", 70.0}, {"oversold", 30.0}}},
      {"add unknown keys",
       {{"tolerance", 0.5}, {"last_signal_ts", 1.7e9}},
       {{"period", 14.0}, {"overbought", 70.0}, {"oversold", 30.0}, {"tolerance", 0.5}, {"last_signal_ts", 1.7e9}}},
      {"both",
       {{"oversold", 25.0}, {"tolerance", 0.0}},
       {{"period", 14.0}, {"overbought", 70.0}, {"oversold", 25.0}, {"tolerance", 0.0}}},
      {"defaults again afterwards", {}, {{"period", 14.0}, {"overbought", 70.0}, {"oversold", 30.0}}},
  };
  for (const auto& r : rows) {
    Signal s = registry.analyze(StrategyType::Rsi, bars, r.overrides);
    ASSERT_TRUE(s.valid) << r.what;
    EXPECT_EQ(params_of(s), r.received) << r.what;
    EXPECT_EQ(s.signal->reason, "rsi") << r.what;
    EXPECT_EQ(s.metadata->at("candles"), 5) << r.what;
  }
}

// The override is there to send the call through the merge. The strategy still refuses the empty
// candles, and its error must come back without rewording or a log-style prefix from the registry.
TEST(StrategyRegistry, PassesTheStrategysOwnInvalidSignalThrough) {
  StrategyRegistry registry = make_registry();
  Signal s = registry.analyze(StrategyType::Rsi, {}, {{"period", 3.0}});
  EXPECT_EQ(s, Signal::invalid("rsi: need at least 1 candle"));
}

TEST(StrategyRegistry, UnknownStrategyGivesAnInvalidSignalAndAWarning) {
  StrategyRegistry registry = make_registry();
  auto bars = candles(3);
  struct Row {
    StrategyType kind;
    // The expected key is spelled out by hand because it can differ from the enumerator, as in the
    // second row. The same text must appear in the error and in the log field.
    const char* key;
  } rows[] = {
      {StrategyType::Macd, "macd"},
      {StrategyType::CombinedIchimokuCciKeltner, "qel-precision-cloud"},
      {StrategyType::Transformer, "transformer"},
  };
  for (const auto& r : rows) {
    // A new capture for each row, so the count of one event below belongs to a single call.
    LogCapture log;
    Signal s = registry.analyze(r.kind, bars, {{"period", 9.0}});
    EXPECT_EQ(s, Signal::invalid(std::string("unknown strategy: ") + r.key));
    ASSERT_EQ(log.events().size(), 1u) << r.key;
    const auto e = log.events()[0];
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.target, "qz_engine::registry");
    EXPECT_EQ(e.message, "unknown strategy in registry");
    ASSERT_EQ(e.fields.size(), 1u);
    EXPECT_EQ(e.fields[0].name, "strategy");
    EXPECT_EQ(e.fields[0].value, r.key);
  }
}

TEST(StrategyRegistry, KnownStrategyLogsNothing) {
  StrategyRegistry registry = make_registry();
  LogCapture log;
  auto bars = candles(2);
  // This passes only if the kind resolves to one of the four names from make_registry, so it
  // checks the kind's key as well as the silence.
  registry.analyze(StrategyType::CombinedMacdStochasticBollinger, bars, {});
  EXPECT_TRUE(log.events().empty());
}

// The registry is shared and const, and each call carries a period that no other call uses: thread
// 2 at step 7 sends 2007. A merge written into shared defaults could therefore show up as a
// foreign period.
TEST(StrategyRegistry, ConcurrentCallsEachSeeTheirOwnMerge) {
  const StrategyRegistry registry = make_registry();
  auto bars = candles(4);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        double period = t * 1000 + i;
        Signal s = registry.analyze(StrategyType::Rsi, bars, {{"period", period}});
        // Each thread writes only its own slot of the vector, so the counters need no lock. They
        // are read after the joins.
        if (!s.valid || params_of(s).at("period") != period || params_of(s).at("oversold") != 30.0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(StrategyRegistry, DefaultRegistryServesOnlyKindNamesAndZigzag) {
  StrategyRegistry registry = StrategyRegistry::create();
  ASSERT_GE(registry.names().size(), 2u);
  EXPECT_TRUE(registry.contains("zigzag"));
  for (const auto& name : registry.names()) {
    EXPECT_TRUE(name == "zigzag" || StrategyType::parse(name).has_value()) << name;
    if (name != "zigzag") {
      // The name must survive the round trip through the kind, so a strategy registered under a
      // mere alias that parse() accepts would fail here.
      EXPECT_EQ(StrategyType::parse(name)->as_str(), name);
    }
  }
}
