/*
 * Asks three members, Fibonacci, pivot points and double top/bottom, for a signal on the same
 * candles and trades only when enough of them take the same side. The parameters are read first,
 * then the window check runs, then each member's answer is counted through combinations::vote_of.
 * Both outcomes end in a valid signal whose metadata carries the votes and reasons.
 */
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/levels.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/patterns.hpp"
#include "qz_indicators/toolkit.hpp"

#include "member_vote.hpp"

#include <fmt/ranges.h>

#include <vector>

namespace qz::indicators {

const TripleConfirmationMembers& triple_confirmation_members() {
  // The members are plain callables handed to analyze_triple_confirmation as an argument, so the
  // voting can be run with others in their place.
  static const TripleConfirmationMembers members{
      .fibonacci = [](std::span<const Candle> c, const ParamMap& p) { return FibonacciStrategy{}.analyze(c, p); },
      .pivot_points = [](std::span<const Candle> c, const ParamMap& p) { return PivotPointsStrategy{}.analyze(c, p); },
      .double_top_bottom = [](std::span<const Candle> c,
                              const ParamMap& p) { return DoubleTopBottomStrategy{}.analyze(c, p); },
  };
  return members;
}

constexpr ParamTable kTripleConfirmationParams{{
    {"fib_window", 20.0}, {"tolerance", 0.0005}, {"pattern_tolerance", 0.01}, {"min_agreement", 2.0}
}};

core::ParamMap TripleConfirmationStrategy::default_params() const { return defaults_of(kTripleConfirmationParams); }

Signal analyze_triple_confirmation(const TripleConfirmationMembers& members, std::span<const Candle> candles,
                                   const ParamMap& params) {
  const std::size_t fib_window = count_param(params, kTripleConfirmationParams["fib_window"]);
  const double tolerance = param(params, kTripleConfirmationParams["tolerance"]);
  const double pattern_tolerance = param(params, kTripleConfirmationParams["pattern_tolerance"]);
  const std::size_t min_agreement = count_param(params, kTripleConfirmationParams["min_agreement"]);
  // This has to come before the members and the result: candles.back() below needs at least one
  // candle.
  if (auto refused = combinations::too_few_candles(fib_window, candles.size())) return *refused;

  std::size_t buy_votes = 0, sell_votes = 0;
  std::vector<std::string> reasons;
  // A Hold, or a member without a trade part, neither counts nor explains.
  const auto count = [&](std::string_view label, const Signal& result) {
    const combinations::MemberVote vote = combinations::vote_of(result);
    if (vote.action == SignalAction::Hold) return;
    ++(vote.action == SignalAction::Buy ? buy_votes : sell_votes);
    reasons.push_back(fmt::format("{}: {}", label, vote.reason));
  };
  // fib_window does double duty, as the member's window and as the candle minimum checked above.
  count("Fib", members.fibonacci(candles, {{"window", static_cast<double>(fib_window)}, {"tolerance", tolerance}}));
  count("Pivot", members.pivot_points(candles, {{"tolerance", tolerance}}));
  // Uses pattern_tolerance, not the tolerance shared by the other two; the breakout tolerance and
  // risk-reward floor are fixed and cannot be set by the caller.
  count("DblTopBot", members.double_top_bottom(candles, {{"tolerance", pattern_tolerance},
                                                         {"breakout_tolerance", 0.001},
                                                         {"min_risk_reward", 0.0}}));

  const std::size_t total = buy_votes + sell_votes;
  SignalAction side = SignalAction::Hold;
  // A side needs both a strict majority and min_agreement votes. With the default of 2, two buys
  // against one sell is a Buy, while one against one stays Hold even if min_agreement is 1.
  if (buy_votes > sell_votes && buy_votes >= min_agreement) side = SignalAction::Buy;
  else if (sell_votes > buy_votes && sell_votes >= min_agreement) side = SignalAction::Sell;

  TradeSignal t;
  if (side == SignalAction::Hold) {
    t = trade(side, candles,
              fmt::format("Triple confirmation: insufficient agreement (buy={}, sell={}, need={})", buy_votes,
                          sell_votes, min_agreement));
    t.confidence = 0.5;
  } else {
    // The reasons include the dissenter's. Two buys and one sell read "2/3 indicators agree" and,
    // with a total of 3, get a confidence of 0.98.
    t = trade(side, candles,
              fmt::format("Triple confirmation {}: {}/{} indicators agree ({})", core::as_str(side),
                          side == SignalAction::Buy ? buy_votes : sell_votes, total, fmt::join(reasons, "; ")));
    // Keyed on every member that took a side, the dissenter included.
    t.confidence = total == 3 ? 0.98 : total == 2 ? 0.85 : 0.6;
  }
  return valid(std::move(t), nlohmann::json{{"buy_votes", buy_votes},
                                            {"sell_votes", sell_votes},
                                            {"reasons", reasons},
                                            {"min_agreement", min_agreement},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
