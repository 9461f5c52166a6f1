#pragma once

// Gold (XAU...) trades on a risk ladder of their own, on top of the
// account-wide risk tracker: a daily loss cap, a weekly drawdown limit that
// leaves only tier-A signals, one gold position at a time, a daily quota for
// the "S6" setup, a blackout around a built-in calendar of US releases, and a
// lot that risks a fixed share of equity per tier, capped in money by the bar
// length. An approved trade then leaves through a laddered exit plan.
//
// Time: every rule runs on the UTC instant its caller passes; the day and the
// ISO week (from Monday) are UTC. Only creation reads a clock, and that clock
// is a parameter.
//
// Threading: each bot owns one GoldRisk. Every operation holds its mutex for
// its own body only, so a check and the later register_open are separate
// steps. GoldExitPlan belongs to one bot task and has no lock.

#include "qz_core/symbol.hpp"
#include "qz_core/time.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qz::engine {

// The quality tier of a gold signal.
enum class GoldTier : std::uint8_t { A = 0, B = 1, C = 2 };

// A scheduled release that blocks entries near it.
struct GoldEvent {
  std::string name;  // "US NFP", "US CPI", "US FOMC"
  std::chrono::sys_seconds time{};
  bool operator==(const GoldEvent&) const = default;
};

struct IsoWeek {
  std::int32_t year = 0;
  std::uint32_t week = 0;  // 1..53
  bool operator==(const IsoWeek&) const = default;
};

// The ISO week of a UTC date: weeks start on Monday and belong to the year
// of their Thursday.
IsoWeek iso_week(std::chrono::sys_days day);

struct GoldRiskState {
  std::vector<GoldEvent> events{};
  double equity = 0.0;
  double peak_equity = 0.0;
  double day_pnl = 0.0;   // realised gold result of `day`
  double week_pnl = 0.0;  // realised gold result of `week`
  IsoWeek week{};
  double daily_loss_cap_pct = 0.01;   // of peak equity
  double weekly_drawdown_pct = 0.03;  // of peak equity
  std::int64_t news_window_minutes = 30;  // half-width around each event
  double contract_size = 100.0;           // ounces per lot
  double min_lot = 0.01;
  double max_lot = 10.0;
  std::chrono::sys_days day{};
  std::uint32_t open_gold = 0;
  std::uint32_t s6_today = 0;  // "S6" approvals, not fills
  std::uint32_t s6_daily_cap = 1;
  bool daily_halt = false;     // until the next UTC day
  bool weekly_a_only = false;  // until the next ISO week
};

struct GoldApproval {
  std::vector<double> tp_levels;  // as passed in
  double lot = 0.0;
  double sl = 0.0;  // as passed in
  GoldTier tier = GoldTier::A;
  bool operator==(const GoldApproval&) const = default;
};

struct GoldRejection {
  std::string reason;
  bool operator==(const GoldRejection&) const = default;
};

using GoldEntryDecision = std::variant<GoldApproval, GoldRejection>;

class GoldRisk {
public:
  using Clock = std::function<core::Timestamp()>;

  // Equity and peak start at `equity`; today, this week and the calendar are
  // taken from the clock.
  static std::shared_ptr<GoldRisk> create(double equity, const Clock& clock = core::now_utc);
  GoldRisk(double equity, core::Timestamp now);

  GoldRisk(const GoldRisk&) = delete;
  GoldRisk& operator=(const GoldRisk&) = delete;

  // Raises the peak when the equity is a new high.
  void update_equity(double equity);

  // bucket: the bar length's class, 0 (under 2 min) to 3 (16 min and more);
  // it sets the money one trade may risk. Larger values count as 3.
  GoldEntryDecision evaluate_entry(core::Timestamp now, std::vector<double> tp_levels, GoldTier tier,
                                   std::uint32_t bucket, std::string_view setup, double entry, double sl);

  void register_open();
  // pnl in account money, negative for a loss (partial closes included).
  void record_close(double pnl, core::Timestamp closed_at);

  // "XAUUSD", "xauusd.m": begins "XAU" once upper-cased.
  static bool is_gold_symbol(std::string_view symbol);
  static bool is_gold_symbol(const core::SymbolClass& symbol);

  // A copy, for status views and tests.
  GoldRiskState state() const;

private:
  mutable std::mutex mutex_;
  GoldRiskState s_;

  void roll_periods(core::Timestamp now);
};

// The releases that block gold entries: NFP on the Fridays up to the 7th and
// CPI on the 13th of the 120 days from `now`'s UTC date (today's even when
// 12:30 UTC has passed), then the FOMC decisions at 18:30 UTC not before now.
std::vector<GoldEvent> gold_calendar(core::Timestamp now);

// What the ladder of one trade has done so far.
struct GoldLadderState {
  double remaining = 1.0;  // share of the opening volume still open
  bool tp1_hit = false;
  bool tp2_hit = false;
  bool finished = false;  // TP3 closed the trade
  bool operator==(const GoldLadderState&) const = default;
};

struct GoldHold {
  bool operator==(const GoldHold&) const = default;
};
struct GoldMoveStop {
  double new_sl = 0.0;
  bool operator==(const GoldMoveStop&) const = default;
};
// fraction: a share of the opening volume; the cycle turns it into lots.
struct GoldPartialClose {
  double fraction = 0.0;
  double new_sl = 0.0;
  bool operator==(const GoldPartialClose&) const = default;
};
struct GoldClose {
  std::string reason;  // "gold_sl", "gold_tp3", "gold_early_exit"
  bool operator==(const GoldClose&) const = default;
};

using GoldExitAction = std::variant<GoldHold, GoldMoveStop, GoldPartialClose, GoldClose>;

// A third off at TP1 with the stop to break-even plus a buffer; another third
// at TP2 with the stop trailing half a risk unit behind the best price; then
// out on a 30 % giveback of the best excursion or at TP3. Fewer targets
// switch the later steps off.
struct GoldExitPlan {
  std::vector<double> tp_levels{};  // TP1, TP2, TP3
  std::vector<double> fractions{0.33, 0.33, 0.34};
  double entry = 0.0;
  double initial_sl = 0.0;
  double r = 0.0;       // one risk unit in price
  double buffer = 0.0;  // beyond entry, where the break-even stop sits
  double trail_r = 0.5;
  double early_exit_r = 0.3;
  std::int8_t direction = 1;  // +1 buy, -1 sell

  GoldExitPlan(std::vector<double> tp_levels, bool is_buy, double entry, double sl);

  // One step on the newest prices: `stop` is the position's current stop,
  // `best` the best price since entry (highest for a buy, lowest for a
  // sell). The stop is tested first, in every state.
  GoldExitAction update(GoldLadderState& state, double high, double low, double price, double stop,
                        double best) const;

  bool operator==(const GoldExitPlan&) const = default;
};

}  // namespace qz::engine
