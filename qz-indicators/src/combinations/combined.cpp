/*
 * Asks a Fibonacci member and a pivot point member for a vote on the same candles and trades only
 * when both name the same side. Parameters are read and the candle count is checked before either
 * member runs. Their votes go through decide, and the result is a signal priced from the candles,
 * with both votes kept in the metadata.
 */
#include "qz_indicators/combinations.hpp"
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/levels.hpp"
#include "qz_indicators/toolkit.hpp"

#include "member_vote.hpp"
#include "shared_params.hpp"

namespace qz::indicators {

namespace {

using combinations::MemberVote;

struct Decision {
  SignalAction action;
  double confidence;
  std::string reason;
};

// The order of tests matters: agreement is taken first, then the two cases where one side is
// silent, so a fib action that gets past them must face an opposing pivot action. Buy with Buy
// gives Buy at 0.95, Buy with Hold gives Hold at 0.7, and Hold with Hold gives Hold at 0.5.
Decision decide(const MemberVote& fib, const MemberVote& pivot) {
  constexpr auto Hold = SignalAction::Hold;
  if (fib.action != Hold && fib.action == pivot.action) {
    return {fib.action, 0.95,
            fmt::format("Combined {}: Fib + Pivot agree ({} | {})", core::as_str(fib.action), fib.reason,
                        pivot.reason)};
  }
  if (fib.action != Hold && pivot.action == Hold) {
    return {Hold, 0.7, fmt::format("Only Fibonacci signals ({}), waiting for Pivot confirmation", fib.reason)};
  }
  if (fib.action == Hold && pivot.action != Hold) {
    return {Hold, 0.7, fmt::format("Only Pivot signals ({}), waiting for Fibonacci confirmation", pivot.reason)};
  }
  if (fib.action != Hold) {
    return {Hold, 0.7, fmt::format("Fib and Pivot disagree: {} vs {}", fib.reason, pivot.reason)};
  }
  return {Hold, 0.5, "Neither Fibonacci nor Pivot Points show a signal"};
}

nlohmann::json vote_json(const MemberVote& vote) {
  return {{"action", combinations::action_word(vote.action)}, {"reason", vote.reason}};
}

}  // namespace

// Built once on first use and kept for the life of the program, so the returned reference stays
// valid. analyze_combined takes the members as an argument, so a caller can pass other callables
// with the same shape.
const CombinedMembers& combined_members() {
  static const CombinedMembers members{
      .fibonacci = [](std::span<const Candle> c, const ParamMap& p) { return FibonacciStrategy{}.analyze(c, p); },
      .pivot_points = [](std::span<const Candle> c, const ParamMap& p) { return PivotPointsStrategy{}.analyze(c, p); },
  };
  return members;
}

// The Fibonacci member's own defaults.
core::ParamMap CombinedStrategy::default_params() const { return defaults_of(kFibonacciParams); }

Signal analyze_combined(const CombinedMembers& members, std::span<const Candle> candles, const ParamMap& params) {
  const std::size_t window = count_param(params, kFibonacciParams["window"]);
  const double tolerance = param(params, kFibonacciParams["tolerance"]);
  // A refusal is returned as it stands, before the members are called.
  if (auto refused = combinations::too_few_candles(window, candles.size())) return *refused;

  const MemberVote fib = combinations::vote_of(
      members.fibonacci(candles, {{"window", static_cast<double>(window)}, {"tolerance", tolerance}}));
  // Both members share the tolerance, but window goes only to the Fibonacci member.
  const MemberVote pivot = combinations::vote_of(members.pivot_points(candles, {{"tolerance", tolerance}}));
  Decision d = decide(fib, pivot);

  // Only the reason is moved out of d, so reading d.confidence afterwards is still fine.
  TradeSignal t = trade(d.action, candles, std::move(d.reason));
  t.confidence = d.confidence;
  return valid(std::move(t), nlohmann::json{{"fibonacci", vote_json(fib)},
                                            {"pivot_points", vote_json(pivot)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
