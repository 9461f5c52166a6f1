/*
 * Keeps the outcome of the last calendar fetch, events or error, and serves it while it is younger
 * than ttl_ and its window spans the one asked for. store and store_failure replace each other's
 * outcome, so lookup and failure never both have an answer for one entry. A miss in both means a
 * new fetch is due.
 */
#include "qz_bridge/calendar_cache.hpp"

namespace qz::bridge {

namespace {
CalendarCache::Clock steady_now() {
  return [] { return std::chrono::steady_clock::now(); };
}
}  // namespace

CalendarCache::CalendarCache(std::chrono::steady_clock::duration ttl, Clock clock)
    : ttl_(ttl), clock_(clock ? std::move(clock) : steady_now()) {}

// Callers hold mutex_. An entry for 24 hours ahead and 12 back covers a request for 24 and 0, not
// one for 48 and 0; at exactly ttl_ it has expired.
bool CalendarCache::covers(std::uint32_t hours_ahead, std::uint32_t hours_back) const {
  if (!fetched_at_ || clock_() - *fetched_at_ >= ttl_) return false;
  return hours_ahead_ >= hours_ahead && hours_back_ >= hours_back;
}

std::optional<std::vector<core::CalendarEvent>> CalendarCache::lookup(std::uint32_t hours_ahead,
                                                                      std::uint32_t hours_back) const {
  std::lock_guard lock(mutex_);
  if (failure_ || !covers(hours_ahead, hours_back)) return std::nullopt;
  return events_;
}

std::optional<core::CoreError> CalendarCache::failure(std::uint32_t hours_ahead, std::uint32_t hours_back) const {
  std::lock_guard lock(mutex_);
  if (!failure_ || !covers(hours_ahead, hours_back)) return std::nullopt;
  return failure_;
}

void CalendarCache::store(std::vector<core::CalendarEvent> events, std::optional<std::int64_t> gmt_offset,
                          std::uint32_t hours_ahead, std::uint32_t hours_back) {
  std::lock_guard lock(mutex_);
  events_ = std::move(events);
  failure_.reset();
  fetched_at_ = clock_();
  hours_ahead_ = hours_ahead;
  hours_back_ = hours_back;
  // A fetch without an offset keeps the last known one, which gmt_offset returns at any age.
  if (gmt_offset) gmt_offset_ = gmt_offset;
}

void CalendarCache::store_failure(core::CoreError error, std::uint32_t hours_ahead, std::uint32_t hours_back) {
  std::lock_guard lock(mutex_);
  events_.clear();
  failure_ = std::move(error);
  fetched_at_ = clock_();
  hours_ahead_ = hours_ahead;
  hours_back_ = hours_back;
}

std::optional<std::int64_t> CalendarCache::gmt_offset() const {
  std::lock_guard lock(mutex_);
  return gmt_offset_;
}

// fetched_at_ stays, so the new clock measures the age of an entry the old one stamped.
void CalendarCache::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock ? std::move(clock) : steady_now();
}

}  // namespace qz::bridge
