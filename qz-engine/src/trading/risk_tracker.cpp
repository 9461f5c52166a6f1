/*
 * Gates new trades by money limits and by position counts, and tracks the equity, halts and
 * cooldowns behind those limits. The public methods take the mutex and the State methods expect it
 * to be held already, which lets them call each other without locking again. Holding a position
 * adds its risk and its symbol, currency and group counts in one step, and releasing it takes the
 * same amounts back. Trade results move the daily loss, loss streak, targets and drawdown, which
 * later approvals read. To sync with the terminal, take a mark first, then fetch its list, then
 * reconcile with both.
 */
#include "qz_engine/trading/risk_tracker.hpp"

#include "qz_core/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace qz::engine {

using core::Timestamp;

namespace {

std::chrono::sys_days utc_day(Timestamp t) { return std::chrono::floor<std::chrono::days>(t); }

// now + minutes, held at the ends of the clock's range instead of overflowing.
Timestamp plus_minutes(Timestamp now, std::int64_t minutes) {
  using std::chrono::nanoseconds;
  // Nanoseconds in a minute; the clock's own count is added to it directly, so it must be in
  // nanoseconds too.
  constexpr std::int64_t per_minute = 60'000'000'000;
  const std::int64_t base = now.time_since_epoch().count();
  std::int64_t delta = 0;
  std::int64_t sum = 0;
  // If the addition overflows, base and delta have the same sign, so the sign of minutes is enough
  // to tell which end was passed.
  if (__builtin_mul_overflow(minutes, per_minute, &delta) || __builtin_add_overflow(base, delta, &sum)) {
    return minutes > 0 ? Timestamp::max() : Timestamp::min();
  }
  return Timestamp{nanoseconds{sum}};
}

// Stops at zero: an unsigned count that wrapped would become huge and block its key in
// can_open_position.
void decrement(std::map<std::string, std::uint32_t, std::less<>>& counts, std::string_view key) {
  auto it = counts.find(key);
  if (it != counts.end() && it->second > 0) --it->second;
}

std::uint32_t count_of(const std::map<std::string, std::uint32_t, std::less<>>& counts, std::string_view key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

void increment(std::map<std::string, std::uint32_t, std::less<>>& counts, std::string_view key) {
  auto it = counts.find(key);
  if (it == counts.end()) it = counts.emplace(std::string(key), 0).first;
  ++it->second;
}

struct Group {
  std::string_view name;
  std::array<std::string_view, 5> texts;
};

// Texts are matched anywhere in the symbol and the rows are tried from the top, so the first row
// that matches decides the group. XAUUSD falls under METALS through XAU.
constexpr std::array<Group, 6> kGroups{{
    {"METALS", {"XAU", "XAG", "XPT", "XPD"}},
    {"US_INDICES", {"US30", "US500", "NAS100", "US2000"}},
    {"EU_INDICES", {"UK100", "DE40", "GER40", "FR40", "EU50"}},
    {"ASIA_INDICES", {"JP225", "JPN225", "HK50", "AU200"}},
    {"CRYPTO", {"BTC", "ETH", "LTC", "XRP"}},
    {"ENERGY", {"XTI", "XBR", "USOIL", "UKOIL"}},
}};

}  // namespace

// The needle comes first. Both arguments have the same type, so swapping them would still compile.
bool contains_str(std::string_view needle, std::string_view haystack) {
  return haystack.find(needle) != std::string_view::npos;
}

// Separators are dropped before splitting, so "eur/usd" gives EUR and USD. A gold or silver symbol
// gives one leg, so XAUUSD does not use up the USD limit. A name shorter than six characters, such
// as US30, is a single leg as a whole.
std::vector<std::string> currency_legs(std::string_view symbol) {
  std::string clean;
  for (char c : core::upper_case(symbol)) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) clean.push_back(c);
  }
  if (contains_str("XAU", clean) || contains_str("XAG", clean)) return {clean.substr(0, 3)};
  if (clean.size() < 6) return {clean};
  return {clean.substr(0, 3), clean.substr(3, 3)};
}

std::optional<std::string_view> correlation_group(std::string_view symbol) {
  const std::string upper = core::upper_case(symbol);
  for (const Group& g : kGroups) {
    for (std::string_view text : g.texts) {
      // Rows with fewer than five texts leave empty slots, and an empty text would be found in
      // every symbol.
      if (!text.empty() && contains_str(text, upper)) return g.name;
    }
  }
  return std::nullopt;
}

// The day only moves forward. A late timestamp from an earlier day neither clears the loss nor
// sets the day back.
void RiskTracker::State::roll_day(Timestamp now) {
  const auto day = utc_day(now);
  if (day > current_day) {
    daily_loss = 0.0;
    current_day = day;
  }
}

// daily_loss sums losing results and so is zero or below; -120 against a limit of 100 is reached.
// A limit of 0 is reached before any loss.
bool RiskTracker::State::daily_limit_reached() const { return std::fabs(daily_loss) >= daily_loss_limit; }

// A peak of 10000 and equity of 9200 give 8 percent. Without a positive peak the result is 0,
// which avoids the division.
double RiskTracker::State::drawdown_pct() const {
  return peak_equity > 0.0 ? (peak_equity - current_equity) / peak_equity * 100.0 : 0.0;
}

std::shared_ptr<RiskTracker> RiskTracker::create(const Clock& clock) { return std::make_shared<RiskTracker>(clock()); }

RiskTracker::RiskTracker(Timestamp today) { s_.current_day = utc_day(today); }

// Approval reserves nothing: the risk counts against the budget only once add_risk or hold records
// it. Target and kill flags refuse first, whatever the time, while a halt that has run out is
// cleared on the way.
bool RiskTracker::approve_trade_risk(Timestamp now, double trade_risk) {
  std::lock_guard lock(mutex_);
  s_.roll_day(now);
  if (s_.target_hit || s_.is_killed) return false;
  if (s_.halt_until) {
    if (now < *s_.halt_until) return false;
    s_.halt_until.reset();
  }
  if (s_.daily_limit_reached()) return false;
  // With a budget of 10000 and a fraction of 0.02 one trade may risk 200. A cap of zero or less
  // switches this check off, but the total must still fit the budget.
  const double cap = s_.budget * s_.max_trade_risk_fraction;
  if (trade_risk > cap && cap > 0.0) return false;
  return trade_risk + s_.current_risk <= s_.budget;
}

// Not const, because asking also rolls the day and clears a halt whose time has passed.
bool RiskTracker::is_halted(Timestamp now) {
  std::lock_guard lock(mutex_);
  s_.roll_day(now);
  if (s_.daily_limit_reached()) return true;
  if (!s_.halt_until) return false;
  if (now < *s_.halt_until) return true;
  s_.halt_until.reset();
  return false;
}

bool RiskTracker::target_hit() const {
  std::lock_guard lock(mutex_);
  return s_.target_hit;
}

bool RiskTracker::is_killed() const {
  std::lock_guard lock(mutex_);
  return s_.is_killed;
}

double RiskTracker::current_risk() const {
  std::lock_guard lock(mutex_);
  return s_.current_risk;
}

double RiskTracker::budget() const {
  std::lock_guard lock(mutex_);
  return s_.budget;
}

void RiskTracker::add_risk(double amount) {
  std::lock_guard lock(mutex_);
  s_.current_risk += amount;
}

// Held at zero, so releasing more than was added cannot create spare budget.
void RiskTracker::release_risk(double amount) {
  std::lock_guard lock(mutex_);
  s_.current_risk = std::max(s_.current_risk - amount, 0.0);
}

// Opening EURUSD raises the counts for EURUSD, EUR and USD. close() works out the same keys from
// the symbol, so both must be given the same spelling to cancel out.
void RiskTracker::State::open(std::string_view symbol) {
  increment(open_by_symbol, symbol);
  ++total_open_positions;
  for (const auto& leg : currency_legs(symbol)) increment(open_by_currency, leg);
  if (const auto group = correlation_group(symbol)) increment(open_by_group, *group);
}

void RiskTracker::State::close(std::string_view symbol) {
  decrement(open_by_symbol, symbol);
  if (total_open_positions > 0) --total_open_positions;
  for (const auto& leg : currency_legs(symbol)) decrement(open_by_currency, leg);
  if (const auto group = correlation_group(symbol)) decrement(open_by_group, *group);
}

void RiskTracker::register_open(std::string_view symbol) {
  std::lock_guard lock(mutex_);
  s_.open(symbol);
}

void RiskTracker::register_close(std::string_view symbol) {
  std::lock_guard lock(mutex_);
  s_.close(symbol);
}

namespace {

// When both sides have a ticket, the tickets alone decide, even if the trade ids agree. Otherwise
// the trade ids must match and not be empty, or all positions without an id would look like one.
bool same_position(const HeldPosition& p, std::string_view trade_id, std::optional<std::int64_t> ticket) {
  if (p.ticket && ticket) return *p.ticket == *ticket;
  return !trade_id.empty() && p.trade_id == trade_id;
}

}  // namespace

// Counts a position once however often it is reported. A repeat returns false and only fills in a
// missing trade id or ticket; the risk first recorded stays.
bool RiskTracker::State::hold(HeldPosition position) {
  auto it = std::ranges::find_if(held, [&](const Held& h) {
    return same_position(h.position, position.trade_id, position.ticket);
  });
  if (it != held.end()) {
    if (it->position.trade_id.empty()) it->position.trade_id = std::move(position.trade_id);
    if (!it->position.ticket) it->position.ticket = position.ticket;
    return false;
  }
  // The symbol and risk are read before the position is moved into the list below.
  open(position.symbol);
  current_risk += position.risk;
  held.push_back(Held{std::move(position), sequence++});
  return true;
}

// Undoes hold() and remembers the position with a fresh sequence stamp, so reconcile can tell that
// it closed after a given mark. Returns false and changes nothing when no held position matches.
bool RiskTracker::State::release(std::string_view trade_id, std::optional<std::int64_t> ticket) {
  auto it = std::ranges::find_if(held, [&](const Held& h) { return same_position(h.position, trade_id, ticket); });
  if (it == held.end()) return false;
  close(it->position.symbol);
  current_risk = std::max(current_risk - it->position.risk, 0.0);
  released.push_back(Held{std::move(it->position), sequence++});
  // Only the newest kReleasedKept entries stay, which bounds the list.
  if (released.size() > kReleasedKept) released.pop_front();
  held.erase(it);
  return true;
}

// Tickets are gathered first and released afterwards, because release() erases from the list this
// loop walks.
std::size_t RiskTracker::State::release_vanished(std::span<const std::int64_t> terminal_tickets, std::uint64_t mark) {
  std::vector<std::int64_t> gone;
  for (const Held& h : held) {
    // A position held at or after the mark may be too new for the terminal's list, so its absence
    // proves nothing. With a mark of 7, stamps up to 6 are checked and 7 onwards are left alone.
    // Positions without a ticket are left alone too.
    if (h.since < mark && h.position.ticket && std::ranges::find(terminal_tickets, *h.position.ticket) == terminal_tickets.end()) {
      gone.push_back(*h.position.ticket);
    }
  }
  for (std::int64_t ticket : gone) release({}, ticket);
  return gone.size();
}

bool RiskTracker::hold(HeldPosition position) {
  std::lock_guard lock(mutex_);
  return s_.hold(std::move(position));
}

bool RiskTracker::release(std::string_view trade_id, std::optional<std::int64_t> ticket) {
  std::lock_guard lock(mutex_);
  return s_.release(trade_id, ticket);
}

// Returns the stamp the next hold or release will get, so everything already recorded compares
// below it.
std::uint64_t RiskTracker::mark() const {
  std::lock_guard lock(mutex_);
  return s_.sequence;
}

std::size_t RiskTracker::release_vanished(std::span<const std::int64_t> terminal_tickets, std::uint64_t mark) {
  std::lock_guard lock(mutex_);
  return s_.release_vanished(terminal_tickets, mark);
}

// Brings the held positions in line with the terminal's list: drops those that vanished, then
// takes in those not yet held. Both steps run under one lock, so no other call sees the state half
// synced.
void RiskTracker::reconcile(std::span<const HeldPosition> terminal, std::uint64_t mark) {
  std::vector<std::int64_t> tickets;
  for (const HeldPosition& p : terminal) {
    if (p.ticket) tickets.push_back(*p.ticket);
  }
  std::lock_guard lock(mutex_);
  s_.release_vanished(tickets, mark);
  for (const HeldPosition& p : terminal) {
    // The list may still show a position released after the mark was taken. Holding it again would
    // bring a closed trade back and count its risk a second time.
    const bool closed_since = std::ranges::any_of(s_.released, [&](const Held& r) {
      return r.since >= mark && same_position(r.position, p.trade_id, p.ticket);
    });
    if (!closed_since) s_.hold(p);
  }
}

// A new call replaces the earlier end time instead of adding to it.
void RiskTracker::start_symbol_cooldown(std::string_view symbol, Timestamp now) {
  std::lock_guard lock(mutex_);
  const Timestamp until = plus_minutes(now, s_.cooldown_minutes);
  auto it = s_.cooldown_until.find(symbol);
  if (it == s_.cooldown_until.end()) {
    s_.cooldown_until.emplace(std::string(symbol), until);
  } else {
    it->second = until;
  }
}

// Checks cooldown and counts only; halts, targets and money limits belong to approve_trade_risk.
// With a limit of 2 per currency, open EURUSD and GBPUSD positions refuse USDJPY, since USD
// already stands at 2. Expired cooldowns stay in the map and are ignored.
bool RiskTracker::can_open_position(std::string_view symbol, Timestamp now) const {
  // Legs and group depend on the symbol alone, so they are worked out before the lock is taken.
  const auto legs = currency_legs(symbol);
  const auto group = correlation_group(symbol);
  std::lock_guard lock(mutex_);
  if (auto it = s_.cooldown_until.find(symbol); it != s_.cooldown_until.end() && now < it->second) return false;
  for (const auto& leg : legs) {
    if (count_of(s_.open_by_currency, leg) >= s_.max_per_currency) return false;
  }
  if (group && count_of(s_.open_by_group, *group) >= s_.max_per_group) return false;
  if (count_of(s_.open_by_symbol, symbol) >= s_.max_per_symbol) return false;
  return s_.total_open_positions < s_.max_global_positions;
}

// Shrinks lots in steps as the drawdown grows: a peak of 10000 and equity of 9400 is 6 percent,
// which gives 0.5. Each bound belongs to the deeper step, so exactly 3 percent gives 0.75. Zero
// means no size at all, after a kill or without a positive peak.
double RiskTracker::drawdown_lot_multiplier() const {
  std::lock_guard lock(mutex_);
  if (s_.is_killed || s_.peak_equity <= 0.0) return 0.0;
  const double dd = s_.drawdown_pct();
  if (dd < 3.0) return 1.0;
  if (dd < 5.0) return 0.75;
  if (dd < 8.0) return 0.5;
  if (dd < 12.0) return 0.25;
  return 0.1;
}

void RiskTracker::record_trade_result(Timestamp now, double pnl) {
  std::lock_guard lock(mutex_);
  // The day rolls first, so that the first loss of a new day starts from zero and not from the
  // previous day's sum.
  s_.roll_day(now);
  s_.session_pnl += pnl;
  s_.current_equity += pnl;
  if (pnl < 0.0) {
    s_.daily_loss += pnl;
    ++s_.consecutive_losses;
    if (s_.consecutive_losses >= s_.max_consecutive_losses) {
      s_.halt_until = plus_minutes(now, s_.halt_minutes);
      // The streak restarts with the halt, so after it ends a full run of losses is needed to
      // trigger another.
      s_.consecutive_losses = 0;
    }
  } else {
    // A result of exactly zero also ends the streak.
    s_.consecutive_losses = 0;
    if (s_.current_equity > s_.peak_equity) s_.peak_equity = s_.current_equity;
  }
  if (!s_.target_hit) {
    if (s_.profit_target && s_.session_pnl >= *s_.profit_target) s_.target_hit = true;
    // The loss target is given as a positive amount: 500 is hit once the session stands at -500 or
    // lower.
    if (s_.loss_target && s_.session_pnl <= -*s_.loss_target) s_.target_hit = true;
  }
  // Runs after the equity and peak are updated, so this result counts. The flag is only ever set
  // here; a later win that shrinks the drawdown does not clear it.
  if (!s_.is_killed && s_.peak_equity > 0.0 && s_.drawdown_pct() >= s_.max_drawdown_pct) s_.is_killed = true;
}

void RiskTracker::set_profit_target(double value) {
  std::lock_guard lock(mutex_);
  s_.profit_target = value;
}

void RiskTracker::set_loss_target(double value) {
  std::lock_guard lock(mutex_);
  s_.loss_target = value;
}

void RiskTracker::State::move_budget(double amount) {
  // The curve starts at the budget: a re-seed shifts it, keeping the money
  // already won or lost and so the drawdown in money.
  const double shift = amount - budget;
  budget = amount;
  // With a budget of 10000, equity of 9500 and a peak of 10200, a new budget of 12000 gives 11500
  // and 12200. The gap stays 700, though its percentage changes.
  current_equity += shift;
  peak_equity += shift;
}

void RiskTracker::set_budget(double amount) {
  std::lock_guard lock(mutex_);
  s_.move_budget(amount);
}

// Everything changes under one lock, so no check sees a mix of old and new limits. The two targets
// are replaced only when given; otherwise earlier ones stay.
void RiskTracker::configure(const RiskSettings& settings) {
  std::lock_guard lock(mutex_);
  s_.move_budget(settings.budget);
  s_.max_trade_risk_fraction = settings.max_trade_risk_fraction;
  s_.max_global_positions = settings.max_global_positions;
  s_.max_per_symbol = settings.max_per_symbol;
  s_.max_per_currency = settings.max_per_currency;
  s_.daily_loss_limit = settings.daily_loss_limit;
  s_.max_consecutive_losses = settings.loss_streak;
  s_.halt_minutes = settings.loss_streak_halt_minutes;
  s_.max_drawdown_pct = settings.max_drawdown_pct;
  if (settings.profit_target) s_.profit_target = settings.profit_target;
  if (settings.loss_target) s_.loss_target = settings.loss_target;
}

void RiskTracker::set_max_trade_risk_fraction(double fraction) {
  std::lock_guard lock(mutex_);
  s_.max_trade_risk_fraction = fraction;
}

void RiskTracker::set_max_global_positions(std::uint32_t n) {
  std::lock_guard lock(mutex_);
  s_.max_global_positions = n;
}

void RiskTracker::set_max_per_symbol(std::uint32_t n) {
  std::lock_guard lock(mutex_);
  s_.max_per_symbol = n;
}

void RiskTracker::set_max_per_currency(std::uint32_t n) {
  std::lock_guard lock(mutex_);
  s_.max_per_currency = n;
}

void RiskTracker::set_daily_loss_limit(double amount) {
  std::lock_guard lock(mutex_);
  s_.daily_loss_limit = amount;
}

// Applies to the next halt; one already running keeps its end time.
void RiskTracker::set_loss_streak_halt(std::uint32_t count, std::int64_t minutes) {
  std::lock_guard lock(mutex_);
  s_.max_consecutive_losses = count;
  s_.halt_minutes = minutes;
}

void RiskTracker::set_max_drawdown_pct(double percent) {
  std::lock_guard lock(mutex_);
  s_.max_drawdown_pct = percent;
}

// Changes nothing, unlike is_halted. A halt that has run out no longer counts as halted here, yet
// its end time is still reported until another call clears or replaces it.
RiskSnapshot RiskTracker::snapshot(Timestamp now) const {
  std::lock_guard lock(mutex_);
  RiskSnapshot r;
  r.session_pnl = s_.session_pnl;
  r.daily_loss = s_.daily_loss;
  r.daily_loss_limit = s_.daily_loss_limit;
  r.consecutive_losses = s_.consecutive_losses;
  r.is_halted = (s_.halt_until && now < *s_.halt_until) || s_.daily_limit_reached();
  if (s_.halt_until) r.halt_until = core::format_db_time(*s_.halt_until);
  r.is_killed = s_.is_killed;
  r.target_hit = s_.target_hit;
  r.profit_target = s_.profit_target;
  r.loss_target = s_.loss_target;
  r.current_equity = s_.current_equity;
  r.peak_equity = s_.peak_equity;
  r.drawdown_pct = s_.drawdown_pct();
  r.total_open_positions = s_.total_open_positions;
  r.max_global_positions = s_.max_global_positions;
  r.current_risk = s_.current_risk;
  r.budget = s_.budget;
  return r;
}

}  // namespace qz::engine
