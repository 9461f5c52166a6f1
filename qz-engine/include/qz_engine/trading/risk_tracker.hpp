#pragma once

// The account-wide risk state shared by every bot.

#include <chrono>

namespace qz::engine {

class RiskTracker {
public:
  // A fresh tracker whose trading day is today's local date.
  static RiskTracker create();
  explicit RiskTracker(std::chrono::year_month_day day) : day_(day) {}

  // The local date the daily figures belong to.
  std::chrono::year_month_day day() const { return day_; }

private:
  std::chrono::year_month_day day_;
};

}  // namespace qz::engine
