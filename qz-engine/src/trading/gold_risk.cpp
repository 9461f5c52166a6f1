/*
 * Decides whether a gold trade may open, how large it is, and later how it is closed.
 * evaluate_entry rolls the day and week, applies its refusals in order and sizes the lot;
 * register_open and record_close then update the counts, equity and loss totals that the next
 * evaluation reads. That state lives in s_ behind mutex_, and roll_periods relies on its caller's
 * lock. GoldExitPlan::update needs no lock: it turns one candle and the caller's ladder state into
 * one action.
 */
#include "qz_engine/trading/gold_risk.hpp"

#include "qz_core/num_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace qz::engine {

using core::num;
using core::Timestamp;
using namespace std::chrono;

namespace {

constexpr int kCalendarDays = 120;

constexpr std::array<year_month_day, 16> kFomcDates{{
    2026y / January / 28, 2026y / March / 18,   2026y / April / 29,   2026y / June / 17,
    2026y / July / 29,    2026y / September / 16, 2026y / October / 28, 2026y / December / 9,
    2027y / January / 27, 2027y / March / 17,   2027y / April / 28,   2027y / June / 16,
    2027y / July / 28,    2027y / September / 15, 2027y / October / 27, 2027y / December / 8,
}};

// Money one trade may risk, by bar-length bucket.
constexpr std::array<double, 4> kTimeframeCap{4.0, 7.0, 23.0, 37.0};

sys_days utc_day(Timestamp t) { return floor<days>(t); }

// Stays at the maximum instead of wrapping to 0, which would read as no open position or an unused
// S6 allowance.
std::uint32_t saturating_inc(std::uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

}  // namespace

// The week belongs to the year that holds its Thursday. Friday 2027-01-01 moves back to Thursday
// 2026-12-31, 364 days into 2026, so it is week 364 / 7 + 1 = 53 of 2026.
IsoWeek iso_week(sys_days date) {
  const unsigned iso_weekday = weekday{date}.iso_encoding();  // Monday 1 .. Sunday 7
  const sys_days thursday = date + days{4 - static_cast<int>(iso_weekday)};
  const year y = year_month_day{thursday}.year();
  const auto into_year = (thursday - sys_days{y / January / 1}).count();
  return IsoWeek{static_cast<int>(y), static_cast<std::uint32_t>(into_year / 7 + 1)};
}

// Computes payroll releases as the first Friday (day 7 or earlier) and CPI as the 13th, while FOMC
// days come from the table and are not bound by kCalendarDays. The result is not sorted by time,
// so a reader has to scan it whole.
std::vector<GoldEvent> gold_calendar(Timestamp now) {
  std::vector<GoldEvent> events;
  const sys_days today = utc_day(now);
  for (int i = 0; i < kCalendarDays; ++i) {
    const sys_days d = today + days{i};
    const year_month_day ymd{d};
    const sys_seconds release = d + 12h + 30min;
    if (weekday{d} == Friday && ymd.day() <= day{7}) events.push_back({"US NFP", release});
    if (ymd.day() == day{13}) events.push_back({"US CPI", release});
  }
  for (const year_month_day& date : kFomcDates) {
    const sys_seconds t = sys_days{date} + 18h + 30min;
    if (t >= now) events.push_back({"US FOMC", t});
  }
  return events;
}

std::shared_ptr<GoldRisk> GoldRisk::create(double equity, const Clock& clock) {
  return std::make_shared<GoldRisk>(equity, clock());
}

GoldRisk::GoldRisk(double equity, Timestamp now) {
  s_.events = gold_calendar(now);
  s_.equity = equity;
  s_.peak_equity = equity;
  s_.day = utc_day(now);
  s_.week = iso_week(s_.day);
}

// Expects mutex_ to be held and takes no lock itself. Both evaluate_entry and record_close call it
// first, so a new day or week clears the old losses and halts before they are tested or added to.
void GoldRisk::roll_periods(Timestamp now) {
  const sys_days today = utc_day(now);
  if (today > s_.day) {
    s_.day_pnl = 0.0;
    s_.day = today;
    s_.daily_halt = false;
    s_.s6_today = 0;
  }
  const IsoWeek week = iso_week(today);
  if (week != s_.week) {
    s_.week_pnl = 0.0;
    s_.week = week;
    s_.weekly_a_only = false;
  }
}

void GoldRisk::update_equity(double equity) {
  std::lock_guard lock(mutex_);
  s_.equity = equity;
  if (equity > s_.peak_equity) s_.peak_equity = equity;
}

GoldEntryDecision GoldRisk::evaluate_entry(Timestamp now, std::vector<double> tp_levels, GoldTier tier,
                                           std::uint32_t bucket, std::string_view setup, double entry, double sl) {
  std::lock_guard lock(mutex_);
  roll_periods(now);
  auto reject = [](std::string reason) { return GoldEntryDecision{GoldRejection{std::move(reason)}}; };

  if (s_.daily_halt) return reject("Gold: daily loss cap hit; trading halted until UTC midnight");
  if (tier != GoldTier::A && s_.weekly_a_only) {
    return reject("Gold: weekly 3% drawdown hit; Tier-A-only until next Monday");
  }
  if (s_.open_gold != 0) return reject("Gold: max_concurrent_gold=1; a gold position is already open");
  const bool s6 = setup == "S6";
  if (s6 && s_.s6_today >= s_.s6_daily_cap) {
    return reject(fmt::format("Gold: S6 daily cap reached ({}/{} for UTC day); next slot resets at UTC midnight",
                              s_.s6_today, s_.s6_daily_cap));
  }
  for (const GoldEvent& e : s_.events) {
    // Whole seconds, truncated toward zero: 30 min minus a fraction still blocks.
    const std::int64_t apart = std::llabs(duration_cast<seconds>(Timestamp{e.time} - now).count());
    // The limit is inclusive: with a 30 minute window, 1800 seconds before or after the release
    // blocks and 1801 does not.
    if (apart <= s_.news_window_minutes * 60) {
      return reject(fmt::format("Gold: news window blocks entry ({}, ±{} min)", e.name, s_.news_window_minutes));
    }
  }
  if (tier == GoldTier::C) return reject("Gold: Tier-C signals are not traded");

  const double distance = std::fabs(entry - sl);
  if (distance < 0.000001) return reject("Gold: SL distance is zero");
  const double risk = (tier == GoldTier::A ? 0.0025 : 0.00125) * s_.equity;
  // A bucket above 3 uses the last cap, so the index stays inside the table.
  const double cap = kTimeframeCap[bucket < 3 ? bucket : 3];
  const double per_lot = distance * s_.contract_size;
  if (per_lot < 0.000001) return reject("Gold: contract-size math degenerated");
  const double at_min = per_lot * s_.min_lot;
  if (at_min > cap) {
    return reject(fmt::format("Gold: structural SL ${:.2} exceeds TF cap ${:.2} at min lot {:.2}", num(at_min),
                              num(cap), num(s_.min_lot)));
  }

  // With equity 10000, tier A, bucket 2, a stop 5.0 away and a contract size of 100, risk is 25,
  // the cap 23 and per_lot 500. That gives 0.046, rounded down to 0.04 so that rounding adds no
  // risk.
  double lot = std::min(risk, cap) / per_lot;
  lot = std::max(lot, s_.min_lot);
  lot = std::min(lot, s_.max_lot);
  lot = std::floor(lot * 100.0) / 100.0;
  // Rounding down to hundredths can drop below a min_lot that is not a whole hundredth, so the
  // floor is applied again.
  lot = std::max(lot, s_.min_lot);

  // Counted under the same lock as the cap test above, so two callers cannot both take the last
  // slot.
  if (s6) s_.s6_today = saturating_inc(s_.s6_today);
  return GoldApproval{std::move(tp_levels), lot, sl, tier};
}

void GoldRisk::register_open() {
  std::lock_guard lock(mutex_);
  s_.open_gold = saturating_inc(s_.open_gold);
}

void GoldRisk::record_close(double pnl, Timestamp closed_at) {
  std::lock_guard lock(mutex_);
  roll_periods(closed_at);
  if (s_.open_gold > 0) --s_.open_gold;
  s_.equity += pnl;
  if (s_.equity > s_.peak_equity) s_.peak_equity = s_.equity;
  s_.day_pnl += pnl;
  s_.week_pnl += pnl;
  // The losses are net totals measured against peak equity, after this result has been added. With
  // a daily cap of 0.02 and a peak of 10000, a day at -200 sets the halt; later wins do not lift
  // it, only roll_periods does.
  const double base = std::max(s_.peak_equity, s_.equity);
  if (std::max(-s_.day_pnl, 0.0) >= s_.daily_loss_cap_pct * base) s_.daily_halt = true;
  if (std::max(-s_.week_pnl, 0.0) >= s_.weekly_drawdown_pct * base) s_.weekly_a_only = true;
}

bool GoldRisk::is_gold_symbol(std::string_view symbol) { return is_gold_symbol(core::classify_symbol(symbol)); }

bool GoldRisk::is_gold_symbol(const core::SymbolClass& symbol) {
  return symbol.upper.size() >= 3 && symbol.upper.starts_with("XAU");
}

GoldRiskState GoldRisk::state() const {
  std::lock_guard lock(mutex_);
  return s_;
}

// ---- exit plan ----

namespace {

// Higher is better for a buy, lower for a sell.
double better(double a, double b, int d) { return d > 0 ? std::max(a, b) : std::min(a, b); }

bool reached(double level, double high, double low, int d) { return d > 0 ? high >= level : low <= level; }

double fraction_at(const std::vector<double>& fractions, std::size_t i) {
  return i < fractions.size() ? fractions[i] : 0.33;
}

}  // namespace

// buffer is computed from the member r, so r must be declared before it in the class. An r of 4
// gives a buffer of 0.2; anything below 1 gives 0.05.
GoldExitPlan::GoldExitPlan(std::vector<double> levels, bool is_buy, double entry_price, double sl)
    : tp_levels(std::move(levels)),
      entry(entry_price),
      initial_sl(sl),
      r(std::fabs(entry_price - sl)),
      buffer(std::max(r, 1.0) * 0.05),
      direction(is_buy ? 1 : -1) {}

GoldExitAction GoldExitPlan::update(GoldLadderState& state, double high, double low, double price, double stop,
                                    double best) const {
  const int d = direction;
  // Tested before the targets, so a candle that touches both the stop and a target counts as
  // stopped.
  const bool stop_touched = d > 0 ? low <= stop : high >= stop;
  if (stop_touched) return GoldClose{"gold_sl"};

  const double break_even = entry + d * buffer;
  const double trail = best - d * trail_r * r;

  if (!state.tp1_hit) {
    if (tp_levels.empty() || !reached(tp_levels[0], high, low, d)) return GoldHold{};
    const double f = fraction_at(fractions, 0);
    // The step is marked in the caller's state as the action is returned, so the same target is
    // not handed out twice.
    state.tp1_hit = true;
    state.remaining = std::max(state.remaining - f, 0.0);
    return GoldPartialClose{f, break_even};
  }

  if (!state.tp2_hit) {
    if (tp_levels.size() < 2 || !reached(tp_levels[1], high, low, d)) return GoldHold{};
    const double f = fraction_at(fractions, 1);
    state.tp2_hit = true;
    state.remaining = std::max(state.remaining - f, 0.0);
    // Takes the best of trail, break-even and current stop, so the stop cannot loosen. For a buy
    // at 2000 with r 4, trail_r 1, best 2010 and stop 2000.2, the trail of 2006 wins.
    return GoldPartialClose{f, better(better(trail, break_even, d), stop, d)};
  }

  if (state.finished) return GoldHold{};

  const double excursion = std::fabs(best - entry);
  const double giveback = d > 0 ? best - price : price - best;
  // Share of the best move given back: entry 2000, best 2010 and price 2006 give 4 / 10 = 0.4. The
  // excursion test keeps the division away from zero.
  if (excursion >= 0.000001 && giveback / excursion >= early_exit_r) return GoldClose{"gold_early_exit"};

  if (tp_levels.size() >= 3 && reached(tp_levels[2], high, low, d)) {
    state.finished = true;
    return GoldClose{"gold_tp3"};
  }

  const double new_sl = better(better(trail, break_even, d), stop, d);
  // An equal stop yields a hold, which spares the terminal a pointless change.
  const bool strictly_better = d > 0 ? new_sl > stop : new_sl < stop;
  if (strictly_better) return GoldMoveStop{new_sl};
  return GoldHold{};
}

}  // namespace qz::engine
