/*
 * Combines three member signals into one by weighted vote. The loop sorts members into buy, sell,
 * hold or invalid and adds up the confidence behind each trading side; then a side wins only with
 * at least two votes and the greater total weight. The outcome is returned as a valid signal in
 * every case, with Hold standing for too few valid members or no consensus.
 */
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/toolkit.hpp"

#include <fmt/ranges.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz::indicators {

namespace {

// A side that won with every valid member behind it keeps its mean weight;
// a majority with a dissenter is discounted.
double side_confidence(double weight, std::uint32_t votes, std::uint32_t valid) {
  // Holds count as dissent, since valid includes them. Buys of 0.8 and 0.6 beside one hold give
  // 0.85 x 0.7 = 0.595, while with no third valid member the result is the plain mean, 0.7. votes
  // must not be 0; the callers pass at least 2.
  const double f = votes == valid ? 1.0 : 0.85;
  double c = f * (weight / votes);
  // The limits apply after the discount, so a winning side reports between 0.4 and 0.98 however
  // weak or strong its members are.
  if (c < 0.4) c = 0.4;
  if (c > 0.98) c = 0.98;
  return c;
}

}  // namespace

Signal aggregate_votes(std::string_view name, const std::array<Signal, 3>& members) {
  std::uint32_t buy_votes = 0, sell_votes = 0, hold_votes = 0, invalid_count = 0;
  double buy_weight = 0.0, sell_weight = 0.0;
  std::vector<std::string> buy_reasons, sell_reasons;
  double price = 0.0;

  for (const Signal& member : members) {
    // The price comes from the last member with a trade part, valid or not.
    if (member.signal) price = member.signal->price;
    if (!member.valid) {
      ++invalid_count;
      continue;
    }
    // A valid member without a trade part counts as a hold, so it still raises valid_count and can
    // bring the discount.
    if (!member.signal) {
      ++hold_votes;
      continue;
    }
    const TradeSignal& t = *member.signal;
    // Only an absent confidence weighs 0.5; a confidence of 0 weighs nothing.
    const double weight = t.confidence.value_or(0.5);
    switch (t.action) {
      case SignalAction::Buy:
        ++buy_votes;
        buy_weight += weight;
        buy_reasons.push_back(t.reason);
        break;
      case SignalAction::Sell:
        ++sell_votes;
        sell_weight += weight;
        sell_reasons.push_back(t.reason);
        break;
      case SignalAction::Hold:
        ++hold_votes;
        break;
    }
  }
  // Invalid members are left out, so they neither help reach the minimum of two nor count as
  // dissent.
  const std::uint32_t valid_count = buy_votes + sell_votes + hold_votes;

  // Starts as Hold, so the branches that find no winner set only confidence and reason. Two votes
  // alone do not win: buys of 0.3 and 0.3 against a sell of 0.9 total 0.6 to 0.9 and end as Hold.
  TradeSignal t{.action = SignalAction::Hold, .price = price};
  // Both weight tests are strict: equal weights are no consensus.
  if (valid_count < 2) {
    t.confidence = 0.3;
    t.reason = fmt::format("{} hold: only {} valid indicators (need 2+)", name, valid_count);
  } else if (buy_votes >= 2 && buy_weight > sell_weight) {
    t.action = SignalAction::Buy;
    t.confidence = side_confidence(buy_weight, buy_votes, valid_count);
    t.reason = fmt::format("{} buy: {}/{} agree, weight {:.2} ({})", name, buy_votes, valid_count, num(buy_weight),
                           fmt::join(buy_reasons, "; "));
  } else if (sell_votes >= 2 && sell_weight > buy_weight) {
    t.action = SignalAction::Sell;
    t.confidence = side_confidence(sell_weight, sell_votes, valid_count);
    t.reason = fmt::format("{} sell: {}/{} agree, weight {:.2} ({})", name, sell_votes, valid_count, num(sell_weight),
                           fmt::join(sell_reasons, "; "));
  } else {
    // Reached by a split vote, a majority of holds, equal weights, or two votes outweighed by one.
    t.confidence = 0.5;
    t.reason = fmt::format("{} hold: no weighted consensus (buy={:.2}, sell={:.2}, hold={})", name, num(buy_weight),
                           num(sell_weight), hold_votes);
  }

  // Counts are stored as numbers but the two weights as formatted text, so a reader of the
  // metadata has to parse them.
  nlohmann::json metadata{{"combo", std::string(name)},
                          {"buy_votes", buy_votes},
                          {"sell_votes", sell_votes},
                          {"hold_votes", hold_votes},
                          {"invalid_count", invalid_count},
                          {"buy_weight", fmt::format("{:.2}", num(buy_weight))},
                          {"sell_weight", fmt::format("{:.2}", num(sell_weight))},
                          {"buy_reasons", buy_reasons},
                          {"sell_reasons", sell_reasons},
                          {"price", number(price)}};
  return valid(std::move(t), std::move(metadata));
}

}  // namespace qz::indicators
