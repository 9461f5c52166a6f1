#pragma once

// Broker symbol names. Brokers name symbols their own way (XAUUSDm,
// EURUSD.pro); the application names them as the user wrote them (eur/usd).
// The cache keeps the expert advisor's Market Watch list, so a name can be
// mapped to the broker's without a round trip.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::bridge {

// White space trimmed (Unicode), every '/' and '\' removed, upper-cased
// (full Unicode mapping): " eur/usd " gives "EURUSD", "xauusd.m" "XAUUSD.M".
std::string normalize_symbol(std::string_view text);

struct SymbolEntry {
  std::string broker;      // as the expert advisor reported it
  std::string normalized;  // normalize_symbol(broker)
  bool operator==(const SymbolEntry&) const = default;
};

std::vector<SymbolEntry> make_symbol_entries(std::span<const std::string> names);

// The broker name for `input`: the first entry equal to it byte for byte,
// else the first whose normalized name equals the normalized input, else the
// first whose normalized name contains it; none when nothing matches.
std::optional<std::string> match_symbol(std::string_view input, std::span<const SymbolEntry> entries);

// The broker's symbol list, fresh for `ttl` after each store. Thread-safe;
// the lock is held only for bookkeeping.
class SymbolCache {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kDefaultTtl{3600};

  explicit SymbolCache(std::chrono::steady_clock::duration ttl = kDefaultTtl, Clock clock = {});

  bool is_fresh() const;
  // The broker names in reported order, when the cache is fresh.
  std::optional<std::vector<std::string>> fresh_names() const;
  // match_symbol over the entries (or the input unchanged), when the cache is
  // fresh; none when it is stale.
  std::optional<std::string> resolve_if_fresh(std::string_view input) const;
  // match_symbol over whatever entries are held, or the input unchanged.
  std::string resolve(std::string_view input) const;
  std::vector<SymbolEntry> entries() const;

  // Replaces the entries, makes the cache fresh and ends any refresh.
  void store(std::vector<SymbolEntry> entries);
  // True when the caller must start a background refresh: the cache is stale
  // and none is running. Test and set under one lock.
  bool try_begin_refresh();
  // A refresh ended without storing anything.
  void end_refresh();
  bool refreshing() const;

  void set_clock(Clock clock);

private:
  bool fresh_locked() const;

  mutable std::mutex mutex_;
  std::vector<SymbolEntry> entries_;
  std::optional<std::chrono::steady_clock::time_point> refreshed_at_;
  std::chrono::steady_clock::duration ttl_;
  bool refreshing_ = false;
  Clock clock_;
};

}  // namespace qz::bridge
