/*
 * Checks aggregate_votes, which merges three member signals into one trade signal plus metadata
 * that records the vote. Compact Member values are turned into signals whose reasons are a, b and
 * c by position, so the expected text shows which member was counted where. A side wins with at
 * least two votes and more summed confidence than the other side; otherwise the result is a hold
 * that is still valid. Further tests check that nothing else leaks from the members into the
 * result and how a NaN price is stored.
 */
#include "qz_indicators/combinations.hpp"

#include "combination_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
using namespace qz::indicators::testing;
namespace core = qz::core;

namespace {

// A vote without a confidence, which weighs 0.5.
constexpr std::optional<double> kNone = std::nullopt;

// The member at `position` with its reason "a", "b" or "c".
struct Member {
  // The last two kinds separate validity from the trade part. FailedWithTrade counts as invalid
  // and casts no vote, yet its price is still used; ValidWithoutTrade counts as a hold.
  enum class Kind { Voted, Failed, FailedWithTrade, ValidWithoutTrade } kind = Kind::Voted;
  SignalAction action = Hold;
  std::optional<double> confidence{};
  double price = 0.0;

  Signal at(std::size_t position) const {
    // Position 0 gives "a", 1 gives "b", 2 gives "c".
    const std::string reason(1, static_cast<char>('a' + position));
    switch (kind) {
      case Kind::Voted:
        return voted(action, confidence, reason, price);
      case Kind::Failed:
        return failed();
      case Kind::FailedWithTrade: {
        Signal s = voted(action, confidence, reason, price);
        // Clearing just the flag leaves action, confidence and price in place, so the row can tell
        // which of them are still read.
        s.valid = false;
        return s;
      }
      case Kind::ValidWithoutTrade:
        return Signal{.metadata = nlohmann::json::object(), .valid = true};
    }
    // Reached when kind holds none of the four values; it gives the function a result on that path
    // too.
    return failed();
  }
};

Member B(std::optional<double> c, double price = 0.0) { return {Member::Kind::Voted, Buy, c, price}; }
Member S(std::optional<double> c, double price = 0.0) { return {Member::Kind::Voted, Sell, c, price}; }
// The 0.9 must not show up in either weight: a hold is counted but adds nothing to the buy or sell
// sum.
Member H(double price = 0.0) { return {Member::Kind::Voted, Hold, 0.9, price}; }
const Member inv{Member::Kind::Failed};

// "buy 2 (a; b) 1.70 | sell 0 () 0.00 | hold 1 | invalid 0 | price 3"
std::string describe_votes(const nlohmann::json& m) {
  const auto reasons = [](const nlohmann::json& list) {
    return fmt::format("{}", fmt::join(list.get<std::vector<std::string>>(), "; "));
  };
  // dump() writes an integer count as 2 and a floating one as 2.0, so a change of type shows in
  // the text. The weights are read as strings and throw if stored as numbers. A null price is
  // tested first because it cannot be read as a double.
  return fmt::format("buy {} ({}) {} | sell {} ({}) {} | hold {} | invalid {} | price {}", m["buy_votes"].dump(),
                     reasons(m["buy_reasons"]), m["buy_weight"].get<std::string>(), m["sell_votes"].dump(),
                     reasons(m["sell_reasons"]), m["sell_weight"].get<std::string>(), m["hold_votes"].dump(),
                     m["invalid_count"].dump(), m["price"].is_null() ? "null" : core::format_num(m["price"].get<double>(), -1, false));
}

TEST(AggregateVotes, Table) {
  struct Row {
    const char* name;
    std::array<Member, 3> members;
    SignalAction action;
    double confidence;
    const char* reason;
    const char* votes;
  };
  // The winner's confidence is its weight divided by its votes, times 0.85 when a valid member
  // disagrees: 1.70 / 2 = 0.85 with an invalid third member, but 0.85 x 0.85 = 0.7225 with a hold.
  // The result is kept within 0.4 and 0.98, so an average of 0.25 becomes 0.4 and one of 1.0
  // becomes 0.98. Holds get fixed values: 0.3 with fewer than two valid members, 0.5 without
  // consensus. The price in these rows equals that of the rightmost member with a trade part,
  // whatever it voted, or 0 if there is none.
  const Row rows[] = {
      {"all three invalid", {inv, inv, inv}, Hold, 0.3, "qel-wave-rider hold: only 0 valid indicators (need 2+)",
       "buy 0 () 0.00 | sell 0 () 0.00 | hold 0 | invalid 3 | price 0"},
      {"two buys and a hold", {B(0.9, 1), B(0.8, 2), H(3)}, Buy, 0.7225,
       "qel-wave-rider buy: 2/3 agree, weight 1.70 (a; b)", "buy 2 (a; b) 1.70 | sell 0 () 0.00 | hold 1 | invalid 0 | price 3"},
      {"two buys and an invalid member", {B(0.9), B(0.8), inv}, Buy, 0.8500000000000001,
       "qel-wave-rider buy: 2/2 agree, weight 1.70 (a; b)", "buy 2 (a; b) 1.70 | sell 0 () 0.00 | hold 0 | invalid 1 | price 0"},
      {"three buys without confidence weigh 0.5 each", {B(kNone), B(kNone), B(kNone)}, Buy, 0.5,
       "qel-wave-rider buy: 3/3 agree, weight 1.50 (a; b; c)",
       "buy 3 (a; b; c) 1.50 | sell 0 () 0.00 | hold 0 | invalid 0 | price 0"},
      {"capped at 0.98", {B(1.0), B(1.0), B(1.0)}, Buy, 0.98, "qel-wave-rider buy: 3/3 agree, weight 3.00 (a; b; c)",
       "buy 3 (a; b; c) 3.00 | sell 0 () 0.00 | hold 0 | invalid 0 | price 0"},
      {"raised to 0.4", {B(0.2), B(0.3), inv}, Buy, 0.4, "qel-wave-rider buy: 2/2 agree, weight 0.50 (a; b)",
       "buy 2 (a; b) 0.50 | sell 0 () 0.00 | hold 0 | invalid 1 | price 0"},
      {"two weak buys lose to one strong sell", {B(0.3), B(0.3), S(0.9)}, Hold, 0.5,
       "qel-wave-rider hold: no weighted consensus (buy=0.60, sell=0.90, hold=0)",
       "buy 2 (a; b) 0.60 | sell 1 (c) 0.90 | hold 0 | invalid 0 | price 0"},
      {"one of each keeps the buy and sell reasons", {B(kNone), S(kNone), H()}, Hold, 0.5,
       "qel-wave-rider hold: no weighted consensus (buy=0.50, sell=0.50, hold=1)",
       "buy 1 (a) 0.50 | sell 1 (b) 0.50 | hold 1 | invalid 0 | price 0"},
      {"one valid member priced alone", {B(0.7, 5), inv, inv}, Hold, 0.3,
       "qel-wave-rider hold: only 1 valid indicators (need 2+)",
       "buy 1 (a) 0.70 | sell 0 () 0.00 | hold 0 | invalid 2 | price 5"},
      {"a confidence of 0 weighs nothing", {B(0.0), B(0.0), H()}, Hold, 0.5,
       "qel-wave-rider hold: no weighted consensus (buy=0.00, sell=0.00, hold=1)",
       "buy 2 (a; b) 0.00 | sell 0 () 0.00 | hold 1 | invalid 0 | price 0"},
      {"equal weights are no consensus", {B(0.5), B(0.5), S(1.0)}, Hold, 0.5,
       "qel-wave-rider hold: no weighted consensus (buy=1.00, sell=1.00, hold=0)",
       "buy 2 (a; b) 1.00 | sell 1 (c) 1.00 | hold 0 | invalid 0 | price 0"},
      {"an invalid member's trade part still prices the vote",
       {B(0.9, 1), B(0.8, 2), {Member::Kind::FailedWithTrade, Sell, 0.9, 3}}, Buy, 0.8500000000000001,
       "qel-wave-rider buy: 2/2 agree, weight 1.70 (a; b)", "buy 2 (a; b) 1.70 | sell 0 () 0.00 | hold 0 | invalid 1 | price 3"},
      {"two sells and a hold", {S(0.6, 1), H(2), S(0.7, 4)}, Sell, 0.5524999999999999,
       "qel-wave-rider sell: 2/3 agree, weight 1.30 (a; c)", "buy 0 () 0.00 | sell 2 (a; c) 1.30 | hold 1 | invalid 0 | price 4"},
      {"a valid member without a trade part holds", {B(0.9, 1), {Member::Kind::ValidWithoutTrade}, B(0.8, 7)}, Buy,
       0.7225, "qel-wave-rider buy: 2/3 agree, weight 1.70 (a; c)",
       "buy 2 (a; c) 1.70 | sell 0 () 0.00 | hold 1 | invalid 0 | price 7"},
  };
  for (const Row& row : rows) {
    const std::array<Signal, 3> members{row.members[0].at(0), row.members[1].at(1), row.members[2].at(2)};
    const Signal s = aggregate_votes("qel-wave-rider", members);
    // Hold results must be valid and complete too; the references below rely on both parts being
    // there.
    ASSERT_TRUE(s.valid && s.signal && s.metadata) << row.name;
    EXPECT_FALSE(s.error) << row.name;
    const TradeSignal& t = *s.signal;
    EXPECT_EQ(t.action, row.action) << row.name;
    // Compared exactly, without a tolerance: 0.9 + 0.8 rounds to just above 1.7, which is why half
    // of it is expected as 0.8500000000000001. Summing or scaling in another order can change the
    // last digit and fail the row.
    EXPECT_EQ(t.confidence, row.confidence) << row.name << " computed " << fmt::format("{}", t.confidence.value_or(-1));
    EXPECT_EQ(t.reason, row.reason) << row.name;
    EXPECT_EQ(describe_votes(*s.metadata), row.votes) << row.name;
    // The price is held twice, in the trade part and in the metadata, and the two must agree. NaN
    // would fail here because it never equals itself, so it has its own test.
    EXPECT_EQ(t.price, (*s.metadata)["price"].get<double>()) << row.name;
    EXPECT_EQ((*s.metadata)["combo"], "qel-wave-rider") << row.name;
  }
}

TEST(AggregateVotes, ResultCarriesOnlyTheVote) {
  // Sets optional fields and metadata that a vote must not pass on, such as stop, targets, level
  // and setup.
  Signal rich = voted(Buy, 0.9, "a", 1.5);
  rich.signal->stop_loss = 1.0;
  rich.signal->take_profit = 2.0;
  rich.signal->level = 1.4;
  rich.signal->setup = "S1";
  rich.signal->tp_ladder = std::vector<double>{2.0};
  rich.metadata = nlohmann::json{{"rsi", 30}};
  // Both votes carry the reason "a", and it is listed twice: reasons are not merged.
  const Signal s = aggregate_votes("qel-trend-force", {rich, rich, failed()});
  ASSERT_TRUE(s.signal);
  // Comparing the whole struct also requires the fields not named here to be unset. The confidence
  // is 1.80 / 2 = 0.9, not reduced, since both valid members agree.
  EXPECT_EQ(*s.signal, (TradeSignal{.action = Buy,
                                    .price = 1.5,
                                    .reason = "qel-trend-force buy: 2/2 agree, weight 1.80 (a; a)",
                                    .confidence = 0.9}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.metadata->items()) keys.push_back(key);
  // The JSON object iterates its keys in sorted order, so this list must stay alphabetical. A new
  // metadata key has to be added here.
  EXPECT_EQ(keys, (std::vector<std::string>{"buy_reasons", "buy_votes", "buy_weight", "combo", "hold_votes",
                                            "invalid_count", "price", "sell_reasons", "sell_votes", "sell_weight"}));
  // Readers of the metadata get counts as integers but weights as text with two decimals.
  EXPECT_TRUE((*s.metadata)["buy_votes"].is_number_integer());
  EXPECT_TRUE((*s.metadata)["buy_weight"].is_string());
}

TEST(AggregateVotes, NotANumberPriceIsNullInTheMetadata) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN comes from the second member, the last one here with a trade part, and replaces the
  // first member's price of 1.
  const Signal s = aggregate_votes("qel-wave-rider", {voted(Buy, 0.9, "a", 1), voted(Buy, 0.8, "b", nan), failed()});
  EXPECT_TRUE(std::isnan(s.signal->price));
  // JSON has no NaN, so the metadata stores a null while the trade part keeps the NaN. The check
  // is on the stored value, not on dumped text.
  EXPECT_TRUE((*s.metadata)["price"].is_null());
  // An unusable price does not take away the member's vote.
  EXPECT_EQ(s.signal->action, Buy);
}

}  // namespace
