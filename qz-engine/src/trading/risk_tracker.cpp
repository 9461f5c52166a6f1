#include "qz_engine/trading/risk_tracker.hpp"

#include <ctime>

namespace qz::engine {

RiskTracker RiskTracker::create() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return RiskTracker(std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                                 std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                                 std::chrono::day{static_cast<unsigned>(local.tm_mday)}});
}

}  // namespace qz::engine
