/*
 * Tests steer the fake through its public fields, run the code under test, then read back what was
 * recorded. Methods first append to the shared call list and only then look at the configured
 * error, so a failed call still shows up in the order. EventLog works alongside it: it replaces
 * the installed log sink while it lives, and its queries search a copy of the captured events.
 */
#pragma once

// An in-memory broker for the bot cycle's tests: serves a fixed candle list,
// records every call in order, and fails or refuses on request. Also a log
// capture, since most outcomes of the cycle are log events.

#include "qz_core/log.hpp"
#include "qz_engine/trading/interfaces.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qz::engine::test_support {

// One object plays all three interfaces, so calls holds a single order across broker, news and
// chart. Its fields have no lock: set and read them while no other thread is using the fake.
class FakeBroker final : public BrokerBridge, public NewsSource, public ChartMarkerSink {
public:
  // Oldest first, because get_candles serves the tail as the most recent bars.
  std::vector<core::Candle> candles;
  // An error set in one of these optional fields stays in force for every later call until the
  // test resets it; only record_errors is used up.
  std::optional<core::CoreError> candles_error;
  // Reset it to make get_account report no account.
  std::optional<AccountSnapshot> account = AccountSnapshot{10000.0, 0.0, 100, 10000.0};
  std::optional<core::CoreError> order_error;
  std::optional<core::CoreError> insert_error;
  std::optional<core::CoreError> close_error;
  double close_pnl = 0.0;                     // what a successful close realises
  std::vector<std::int64_t> terminal_tickets;  // what get_positions lists
  std::optional<core::CoreError> positions_error;
  std::optional<core::CoreError> partial_error;
  double partial_pnl = 0.0;
  // What each partial close leaves open, in call order; none left: all of it closed.
  std::deque<double> partial_remaining;
  std::optional<core::CoreError> modify_error;
  std::deque<core::CoreError> record_errors;  // the next record_trade calls fail with these, in turn
  StrategyWeights weights;
  std::vector<NewsEvent> events;
  bool news_allows = true;
  // The first accepted order gets 1001; a failed send_order does not use up a number.
  std::int64_t next_ticket = 1001;

  // Calls on a ticket and get_candles append their argument after a space, as in "close_position
  // 1001"; the others store the bare name.
  std::vector<std::string> calls;
  // The counts as requested, even when fewer candles are available.
  std::vector<std::uint32_t> candle_counts;
  struct Order {
    core::SignalAction action;
    double volume, stop_loss, take_profit;
  };
  // Holds attempts, including those refused by order_error; inserted and recorded hold successes
  // only.
  std::vector<Order> orders;
  std::vector<OpenedTrade> inserted;
  struct Recorded {
    std::string trade_id, reason;
    double exit_price, pnl, pnl_pct;
  };
  std::vector<Recorded> recorded;
  std::vector<double> partial_volumes;
  std::vector<double> modified_stops;
  std::vector<TradeMarkers> drawn;

  core::Result<std::vector<core::Candle>> get_candles(std::string_view, std::string_view tf,
                                                      std::uint32_t count) override {
    calls.push_back("get_candles " + std::string(tf));
    candle_counts.push_back(count);
    if (candles_error) return std::unexpected(*candles_error);
    // Limits the request to what exists, so the iterator below cannot step before begin: 200
    // requested of 19 stored returns 19.
    const std::size_t n = std::min<std::size_t>(count, candles.size());
    return std::vector<core::Candle>(candles.end() - static_cast<std::ptrdiff_t>(n), candles.end());
  }
  core::Result<std::int64_t> send_order(core::SignalAction action, std::string_view, double volume, double sl,
                                        double tp) override {
    calls.push_back("send_order");
    orders.push_back({action, volume, sl, tp});
    if (order_error) return std::unexpected(*order_error);
    return next_ticket++;
  }
  core::Result<double> close_position(std::string_view, std::int64_t ticket) override {
    calls.push_back("close_position " + std::to_string(ticket));
    if (close_error) return std::unexpected(*close_error);
    return close_pnl;
  }
  core::Result<PartialCloseResult> close_partial(std::string_view, std::int64_t ticket, double volume) override {
    calls.push_back("close_partial " + std::to_string(ticket));
    partial_volumes.push_back(volume);
    if (partial_error) return std::unexpected(*partial_error);
    // With 0.67 and 0.34 queued, the first two successful calls leave those volumes open and the
    // third leaves 0.0. A call that fails returns earlier and does not consume an entry.
    double remaining = 0.0;
    if (!partial_remaining.empty()) {
      remaining = partial_remaining.front();
      partial_remaining.pop_front();
    }
    return PartialCloseResult{partial_pnl, remaining};
  }
  core::Result<void> modify_position_sl(std::int64_t ticket, double stop) override {
    calls.push_back("modify_position_sl " + std::to_string(ticket));
    // Stored before the error check, so a test can see which stop was attempted even when the
    // change fails.
    modified_stops.push_back(stop);
    if (modify_error) return std::unexpected(*modify_error);
    return {};
  }
  std::optional<AccountSnapshot> get_account() override {
    calls.push_back("get_account");
    return account;
  }
  core::Result<std::vector<std::int64_t>> get_positions() override {
    calls.push_back("get_positions");
    if (positions_error) return std::unexpected(*positions_error);
    return terminal_tickets;
  }
  core::Result<void> insert_trade(const OpenedTrade& trade) override {
    calls.push_back("insert_trade");
    if (insert_error) return std::unexpected(*insert_error);
    inserted.push_back(trade);
    return {};
  }
  core::Result<void> record_trade(std::string_view trade_id, std::string_view reason, double exit_price, double pnl,
                                  double pnl_pct) override {
    calls.push_back("record_trade");
    if (!record_errors.empty()) {
      // Moved out before pop_front, which destroys the element.
      core::CoreError e = std::move(record_errors.front());
      record_errors.pop_front();
      return std::unexpected(std::move(e));
    }
    recorded.push_back({std::string(trade_id), std::string(reason), exit_price, pnl, pnl_pct});
    return {};
  }
  StrategyWeights best_strategies_for(std::string_view, std::uint32_t, std::uint32_t) override {
    calls.push_back("best_strategies_for");
    return weights;
  }
  core::Result<void> draw_waves(const WaveOverlay&) override {
    calls.push_back("draw_waves");
    return {};
  }
  core::Result<void> clear_waves() override {
    calls.push_back("clear_waves");
    return {};
  }
  core::Result<bool> news_block_check(std::string_view, std::uint32_t, std::string_view) override {
    calls.push_back("news_block_check");
    return news_allows;
  }
  core::Result<std::vector<NewsEvent>> calendar_events_for(std::string_view, std::uint32_t, std::uint32_t) override {
    calls.push_back("calendar_events_for");
    return events;
  }
  core::Result<void> draw_trades(TradeMarkers markers) override {
    calls.push_back("draw_trades");
    drawn.push_back(std::move(markers));
    return {};
  }
  // Leaves no entry in calls, unlike clear_waves, so a test cannot count it.
  core::Result<void> clear_trades() override { return {}; }

  // Compares whole entries: count("close_position") is 0 when the entry reads "close_position
  // 1001".
  std::size_t count(std::string_view call) const { return std::ranges::count(calls, std::string(call)); }
};

// Owns copies of its text, so it remains valid after the logging call has returned.
struct LoggedEvent {
  core::log::Level level;
  std::string message;
  std::vector<core::log::Field> fields;
  std::string field(std::string_view name) const {
    for (const auto& f : fields) {
      if (f.name == name) return f.value;
    }
    // A visible marker makes a failed comparison distinguish a missing field from an empty one. If
    // a name occurs twice, the first value wins.
    return "<absent>";
  }
};

// Installs a capturing sink for its lifetime.
class EventLog {
public:
  // Members are initialised in declaration order, so sink_ must stay declared before previous_,
  // whose initialiser installs it.
  EventLog() : sink_(std::make_shared<Sink>()), previous_(core::log::set_sink(sink_)) {}
  // Puts back the sink found at construction. Nested captures must therefore end in reverse order,
  // or an older one would be reinstalled too late.
  ~EventLog() { core::log::set_sink(previous_); }
  // A copy would restore the previous sink a second time, while the other capture may still be in
  // use.
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Copies under the lock, so callers can iterate while other threads go on logging.
  std::vector<LoggedEvent> events() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->events;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.message);
    return out;
  }
  // Returns the first event whose message matches exactly; later ones with the same text are
  // reached through events().
  std::optional<LoggedEvent> find(std::string_view message) const {
    for (const auto& e : events()) {
      if (e.message == message) return e;
    }
    return std::nullopt;
  }
  std::size_t count(std::string_view message) const {
    std::size_t n = 0;
    for (const auto& e : events()) n += e.message == message;
    return n;
  }

private:
  struct Sink final : core::log::Sink {
    // Accepts every level, so tests can also check events that a normal sink might filter out.
    bool enabled(core::log::Level, std::string_view) const override { return true; }
    void write(const core::log::Event& e) override {
      std::lock_guard lock(mutex);
      events.push_back({e.level, std::string(e.message), e.fields});
    }
    mutable std::mutex mutex;
    std::vector<LoggedEvent> events;
  };
  // Shared with the logger, which may hold the sink while this object reads from it.
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<core::log::Sink> previous_;
};

}  // namespace qz::engine::test_support
