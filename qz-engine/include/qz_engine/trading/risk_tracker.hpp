#pragma once

// The account-wide risk state that every running bot shares.
//
// One tracker lives for the whole application run; nothing is persisted. It
// has no timer: every rule that depends on time is evaluated against the
// `now` its caller passes, and expired states are cleared lazily when an
// operation looks at them. The trading day is the UTC date.
//
// Threading: bot tasks and commands call it from many threads. Each operation
// holds the tracker's one mutex for its own body only and calls no other
// operation, so checks and registrations of different bots interleave: the
// caps are checks at the moment of asking, not reservations.

#include "qz_core/time.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {

struct RiskSnapshot {
  double session_pnl = 0.0;
  double daily_loss = 0.0;
  double daily_loss_limit = 0.0;
  std::uint32_t consecutive_losses = 0;
  bool is_halted = false;
  std::optional<std::string> halt_until{};  // RFC 3339 with "+00:00"
  bool is_killed = false;
  bool target_hit = false;
  std::optional<double> profit_target{};
  std::optional<double> loss_target{};
  double current_equity = 0.0;
  double peak_equity = 0.0;
  double drawdown_pct = 0.0;
  std::uint32_t total_open_positions = 0;
  std::uint32_t max_global_positions = 0;
  double current_risk = 0.0;
  double budget = 0.0;
  bool operator==(const RiskSnapshot&) const = default;
};

// The limits and targets the first bot on a symbol seeds, applied together.
struct RiskSettings {
  double budget = 1000.0;
  double max_trade_risk_fraction = 0.015;
  std::uint32_t max_global_positions = 5;
  std::uint32_t max_per_symbol = 3;
  std::uint32_t max_per_currency = 3;
  double daily_loss_limit = 30.0;
  std::uint32_t loss_streak = 5;
  std::int64_t loss_streak_halt_minutes = 30;
  double max_drawdown_pct = 15.0;
  std::optional<double> profit_target{};  // absent: the current one stays
  std::optional<double> loss_target{};    // the same
};

// An open position as the tracker counts it: its place in the counts and the
// risk added for it. Two are the same position when their tickets are equal,
// or, where one has no ticket, their trade ids.
struct HeldPosition {
  std::string trade_id{};  // empty for a terminal position with no trade of ours
  std::optional<std::int64_t> ticket{};
  std::string symbol{};
  double risk = 0.0;
  bool operator==(const HeldPosition&) const = default;
};

class RiskTracker {
public:
  using Clock = std::function<core::Timestamp()>;

  // A fresh tracker whose trading day is the UTC date the clock reads.
  static std::shared_ptr<RiskTracker> create(const Clock& clock = core::now_utc);
  // A fresh tracker whose trading day is the UTC date of `today`.
  explicit RiskTracker(core::Timestamp today);

  RiskTracker(const RiskTracker&) = delete;
  RiskTracker& operator=(const RiskTracker&) = delete;

  // Entry admission.
  bool approve_trade_risk(core::Timestamp now, double trade_risk);
  bool is_halted(core::Timestamp now);
  bool target_hit() const;
  bool is_killed() const;
  bool can_open_position(std::string_view symbol, core::Timestamp now) const;
  double drawdown_lot_multiplier() const;

  // Money at risk in the open positions.
  double current_risk() const;
  double budget() const;
  void add_risk(double amount);
  void release_risk(double amount);  // floored at 0

  // Open-position counts by symbol, currency leg and correlation group.
  void register_open(std::string_view symbol);
  void register_close(std::string_view symbol);
  void start_symbol_cooldown(std::string_view symbol, core::Timestamp now);

  // Positions counted once, whoever closes them. Every path that opens,
  // restores or closes a position goes through these, so that a close by
  // the page, a bot and the terminal together releases it exactly once.
  // hold: register_open and add_risk, unless the position is held already
  // (then only a missing ticket or trade id is filled in); true when counted.
  bool hold(HeldPosition position);
  // register_close and release_risk of what was held; false when not held.
  bool release(std::string_view trade_id, std::optional<std::int64_t> ticket);
  // Taken before asking the terminal for its positions: a reconciliation
  // leaves alone what was held or released after its mark, since the
  // terminal's answer may predate it.
  std::uint64_t mark() const;
  // The terminal's tickets: every position held before the mark whose ticket
  // is missing is released. A position without a ticket stays. Gives the
  // number released.
  std::size_t release_vanished(std::span<const std::int64_t> terminal_tickets, std::uint64_t mark);
  // The terminal's positions: release_vanished, then every one not held, nor
  // released since the mark, is held.
  void reconcile(std::span<const HeldPosition> terminal, std::uint64_t mark);

  // A realised result: negative for a loss.
  void record_trade_result(core::Timestamp now, double pnl);

  // Limits and targets, seeded by bot start.
  void set_profit_target(double value);
  void set_loss_target(double value);  // a positive amount
  // Moves the equity curve with the budget, so that drawdown is measured on
  // the budget's scale and realised money results carry over.
  void set_budget(double amount);
  void set_max_trade_risk_fraction(double fraction);
  void set_max_global_positions(std::uint32_t n);
  void set_max_per_symbol(std::uint32_t n);
  void set_max_per_currency(std::uint32_t n);
  void set_daily_loss_limit(double amount);
  void set_loss_streak_halt(std::uint32_t count, std::int64_t minutes);
  void set_max_drawdown_pct(double percent);
  // Every setting at once, so that no reader sees half of them.
  void configure(const RiskSettings& settings);

  // A copy for the risk status; rolls no day over and clears nothing.
  RiskSnapshot snapshot(core::Timestamp now) const;

private:
  // Ordered maps with transparent lookup, so string_view keys find entries.
  using Counts = std::map<std::string, std::uint32_t, std::less<>>;

  struct Held {
    HeldPosition position;
    std::uint64_t since = 0;  // the sequence number it was held or released at
  };
  // Enough released positions to recognise in a terminal answer that was
  // on its way while they closed.
  static constexpr std::size_t kReleasedKept = 256;

  struct State {
    std::optional<double> profit_target{};
    std::optional<double> loss_target{};
    Counts open_by_symbol{};
    std::map<std::string, core::Timestamp, std::less<>> cooldown_until{};
    Counts open_by_currency{};
    Counts open_by_group{};
    double current_risk = 0.0;
    double budget = 1000.0;
    double session_pnl = 0.0;
    double daily_loss = 0.0;
    double daily_loss_limit = 30.0;
    std::int64_t halt_minutes = 30;
    double peak_equity = 1000.0;
    double current_equity = 1000.0;
    double max_drawdown_pct = 15.0;
    double max_trade_risk_fraction = 0.015;
    std::int64_t cooldown_minutes = 3;
    std::chrono::sys_days current_day{};
    std::uint32_t consecutive_losses = 0;
    std::uint32_t max_consecutive_losses = 5;
    std::optional<core::Timestamp> halt_until{};
    std::uint32_t max_global_positions = 5;
    std::uint32_t max_per_symbol = 3;
    std::uint32_t total_open_positions = 0;
    std::uint32_t max_per_currency = 3;
    std::uint32_t max_per_group = 3;
    bool target_hit = false;
    bool is_killed = false;
    std::vector<Held> held{};
    std::deque<Held> released{};  // newest last
    std::uint64_t sequence = 0;

    void roll_day(core::Timestamp now);
    void open(std::string_view symbol);
    void close(std::string_view symbol);
    bool hold(HeldPosition position);
    bool release(std::string_view trade_id, std::optional<std::int64_t> ticket);
    std::size_t release_vanished(std::span<const std::int64_t> terminal_tickets, std::uint64_t mark);
    void move_budget(double amount);
    bool daily_limit_reached() const;
    double drawdown_pct() const;
  };

  mutable std::mutex mutex_;
  State s_;
};

// The currency legs a symbol counts against: "EURUSD.pro" gives EUR and USD,
// "XAUUSD" gives XAU alone, "US30" gives US30.
std::vector<std::string> currency_legs(std::string_view symbol);

// The correlation group of a symbol ("METALS", "US_INDICES", ...), if any.
std::optional<std::string_view> correlation_group(std::string_view symbol);

// Plain substring test.
bool contains_str(std::string_view needle, std::string_view haystack);

}  // namespace qz::engine
