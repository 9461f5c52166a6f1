#pragma once

// The economic calendar of the last fetch, serving every later request whose
// window it covers for five minutes, and the trade server's offset from GMT.
// A reply that could not be read is kept as its failure for as long.

#include "qz_core/error.hpp"
#include "qz_core/mt5_records.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace qz::bridge {

class CalendarCache {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kDefaultTtl{300};
  // A fetch asks at least this much, so the usual short windows fall inside it.
  static constexpr std::uint32_t kMinHoursAhead = 6;
  static constexpr std::uint32_t kMinHoursBack = 1;

  explicit CalendarCache(std::chrono::steady_clock::duration ttl = kDefaultTtl, Clock clock = {});

  // The cached events when a fetch less than ttl ago covered the window.
  std::optional<std::vector<core::CalendarEvent>> lookup(std::uint32_t hours_ahead, std::uint32_t hours_back) const;
  // The failure of a fetch less than ttl ago that covered the window.
  std::optional<core::CoreError> failure(std::uint32_t hours_ahead, std::uint32_t hours_back) const;
  // Replaces the events, the time and the window; the offset only when given.
  void store(std::vector<core::CalendarEvent> events, std::optional<std::int64_t> gmt_offset,
             std::uint32_t hours_ahead, std::uint32_t hours_back);
  // Replaces them with the failure of a fetch whose reply could not be read;
  // the offset stays.
  void store_failure(core::CoreError error, std::uint32_t hours_ahead, std::uint32_t hours_back);
  std::optional<std::int64_t> gmt_offset() const;

  void set_clock(Clock clock);

private:
  bool covers(std::uint32_t hours_ahead, std::uint32_t hours_back) const;  // with the mutex held

  mutable std::mutex mutex_;
  std::vector<core::CalendarEvent> events_;
  std::optional<core::CoreError> failure_;
  std::optional<std::int64_t> gmt_offset_;
  std::chrono::steady_clock::duration ttl_;
  std::optional<std::chrono::steady_clock::time_point> fetched_at_;
  std::uint32_t hours_ahead_ = 0;
  std::uint32_t hours_back_ = 0;
  Clock clock_;
};

}  // namespace qz::bridge
