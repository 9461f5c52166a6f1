/*
 * Merges the signals of three strategies into one S21 trade when those that trade all point the
 * same way. Each signal is first reduced to a Member, an absent one becoming a hold, and the
 * members are then split into buys and sells. The agreeing side supplies averaged stops and
 * targets, the lowest confidence and the text of the reason.
 */
#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/elliott_wave/s21_s22.hpp"

#include "qz_core/num_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace qz::indicators {

namespace {

struct Member {
  const char* name;
  core::SignalAction action;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  std::optional<std::string> tier;
  double confidence;
};

Member member(const char* name, const std::optional<core::TradeSignal>& trade) {
  if (!trade) return Member{name, core::SignalAction::Hold, std::nullopt, std::nullopt, std::nullopt, 0.0};
  // A trade without a confidence counts as 0.0 and so pulls the lowest confidence of its group
  // down to 0.
  return Member{name, trade->action, trade->stop_loss, trade->take_profit, trade->tier, trade->confidence.value_or(0.0)};
}

// Divides by the count, so the list must not be empty; the caller returns before that can happen.
double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

}  // namespace

std::optional<core::TradeSignal> s21_confluence(double close, const S21Members& members, bool s9_allow_sells) {
  using core::SignalAction;
  std::array<Member, 3> all{member("S9", members.s9), member("S12", members.s12), member("S20", members.s20)};
  // A suppressed S9 sell becomes a hold: it neither adds to the sells nor blocks a buy by the
  // other two.
  if (all[0].action == SignalAction::Sell && !s9_allow_sells) all[0].action = SignalAction::Hold;

  // The lists point into `all`, a local array that stays in place for the rest of the function.
  std::vector<const Member*> buys;
  std::vector<const Member*> sells;
  for (const Member& m : all) {
    if (m.action == SignalAction::Buy) buys.push_back(&m);
    if (m.action == SignalAction::Sell) sells.push_back(&m);
  }
  // Equal flags mean nobody trades or both sides do. Two buys against one sell therefore give
  // nothing; there is no majority vote.
  if (buys.empty() == sells.empty()) return std::nullopt;
  const bool buy = !buys.empty();
  const std::vector<const Member*>& agreeing = buy ? buys : sells;

  std::vector<double> stops;
  std::vector<double> targets;
  std::optional<double> lowest;
  for (const Member* m : agreeing) {
    if (m->stop_loss) stops.push_back(*m->stop_loss);
    if (m->take_profit) targets.push_back(*m->take_profit);
    // A NaN confidence is passed over; if no number is left, the trade gets 0.0 below.
    if (!std::isnan(m->confidence)) lowest = std::min(lowest.value_or(m->confidence), m->confidence);
  }
  // One stop and one target are enough, and they may come from different members.
  if (stops.empty() || targets.empty()) return std::nullopt;

  std::string parts;
  for (const Member* m : agreeing) {
    if (!parts.empty()) parts += ", ";
    parts += fmt::format("{}={} (tier {} conf {:.2})", m->name, action_text(m->action), m->tier.value_or("?"),
                         core::num(m->confidence));
  }
  // Members without a stop do not weigh in: stops of 99.4 and 99.6 average to 99.5 even if a third
  // member agrees without one.
  const double stop = mean(stops);
  const double target = mean(targets);
  core::TradeSignal out{
      .action = buy ? SignalAction::Buy : SignalAction::Sell,
      .price = close,
      .reason = fmt::format("S21 confluence ({}-of-3 → {}): {}", agreeing.size(),
                            action_text(buy ? SignalAction::Buy : SignalAction::Sell), parts),
      .stop_loss = std::isfinite(stop) ? std::optional<double>(stop) : std::nullopt,
      .take_profit = std::isfinite(target) ? std::optional<double>(target) : std::nullopt,
      .confidence = std::min(lowest.value_or(0.0), 0.95),
      .tp_ladder = std::vector<double>{target},
  };
  // A single trading member is enough for a signal, at tier B; two or three make tier A.
  return std::move(out).with_setup("S21").with_tier(agreeing.size() >= 2 ? U'A' : U'B');
}

}  // namespace qz::indicators
